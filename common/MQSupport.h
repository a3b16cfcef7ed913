#pragma once
// The client's queue wrapper: one connection to the queue manager per
// instance, made at construction through the default connection (MQSERVER),
// and operations that put a text, a buffer or a file as one message, take
// one message off a queue, browse the first one, or ask for a queue's depth.
//
// Buffers handed to the caller are malloc'd and belong to the caller, who
// releases them with free().

#include "platform/mq/Message.h"
#include "platform/mq/MqConstants.h"
#include "platform/mq/QueueManager.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDataFile;
namespace kv::mq {
class CQueue;
}

class CMQSupport {
public:
    // Connects; when no queue manager answers, prints the connection-lost
    // banner, logs it and ends the process with exit code 0.
    CMQSupport();
    virtual ~CMQSupport();
    CMQSupport(const CMQSupport&) = delete;
    CMQSupport& operator=(const CMQSupport&) = delete;

    // The puts. Each returns true only when the broker has confirmed that
    // the queue holds the message; callers that do not look may ignore it.
    bool String2Queue(const std::string& queue, const std::string& text);
    // Days 0 means no expiry; the expiry applies to this one message.
    bool String2Queue(const std::string& queue, const std::string& text, int days);
    bool Buffer2Queue(const char* queue, const void* data, long length);
    // False for an empty file and for a put that did not happen.
    bool DiskFile2Queue(const char* queue, CDataFile& file);
    bool DiskFile2Queue(const char* queue, const char* replyQueue, CDataFile& file);
    bool DiskFile2Queue(const char* queue, CDataFile& file, const char* name);

    // The gets: true when a message was taken (or, for the browses, copied).
    bool QueueToBuffer(const char* queue, unsigned char** buffer, uint32_t* length);
    // The buffer holds length + 1 bytes, the last one zero.
    bool FetchFromQueue(const std::string& queue, unsigned char** buffer, uint32_t* length);
    bool Queue2Buffer(const std::string& queue, unsigned char** buffer, uint32_t* length);
    bool Queue2DiskFile(const std::string& queue, CDataFile& file);
    bool BrowseQueue(const std::string& queue, unsigned char** buffer, uint32_t* length);
    bool Browse2DiskFile(const std::string& queue, CDataFile& file);

    // The collectors' unit of work. With syncpoint on, a message taken by
    // QueueToBuffer or Queue2DiskFile leaves its queue only at Commit();
    // Backout() returns every message taken since, BackoutLast() the last
    // one, to the front of its queue for the next run. What is neither
    // committed nor backed out when this object goes (or the connection
    // breaks) goes back too. With syncpoint off (the default) those gets
    // take the message for good once it is in the caller's hands.
    void setSyncpoint(bool on) { m_syncpoint = on; }
    bool Commit();
    bool Backout();
    bool BackoutLast();
    // One message taken under syncpoint, named by its token, goes back.
    bool Backout(std::uint64_t token);
    // One message taken under syncpoint, named by its token, is set aside:
    // no Commit() takes it off its queue, and it goes back only with the
    // next Backout() of them all (or when the connection ends), so that no
    // get of this object finds it again meanwhile.
    bool PutAside(std::uint64_t token);
    // The token of the last message taken under syncpoint (0: none).
    std::uint64_t lastToken() const { return m_lastToken; }

    // With deferred confirms on, a put returns once the message is sent,
    // without waiting for the broker's confirmation: WaitForConfirms()
    // collects every confirmation since its last call, and the tickets
    // (lastPutTicket() right after each put) of the puts the broker did not
    // take go to `refused`; true when it took them all. A put that could
    // not even be sent fails at once, as without.
    void setDeferredConfirms(bool on) { m_deferConfirms = on; }
    bool WaitForConfirms(std::vector<std::uint64_t>& refused);
    std::uint64_t lastPutTicket() const;

    long getQueueDepth(const std::string& queue);
    bool IsQueueEmpty(const std::string& queue);
    // -1 when not connected, else the reason code of opening the queue.
    long IsLocalQueue(const char* queue);
    std::string getLocalQueueManager();
    bool ClusterMover(const std::string& source, const std::string& target,
                      const std::string& targetManager);

    void setApplicationID(const char* id);
    std::string getAppID() const { return m_appID; }
    // True when the broker had handed the message last taken out before
    // (to a run that did not take it off its queue).
    bool redelivered() const { return m_redelivered; }
    std::string getApplicationID() const { return m_appID; }
    std::string getReplyQueue() const { return m_replyQueue; }
    unsigned char* getBuffer() const { return m_buffer; }
    uint32_t getByteCount() const { return m_byteCount; }
    void setAppID(const std::string& id) { m_appID = id; }
    void setReplyQueue(const std::string& queue) { m_replyQueue = queue; }
    void InitMessageObject();

    // The descriptor that the next put carries (expiry, application
    // identity, reply-to queue, report options, message flags).
    const kv::mq::CMessage& message() const { return m_message; }
    // The connection, for what tests and benchmarks count on it.
    const kv::mq::CQueueManager& queueManager() const { return *m_manager; }

private:
    void ResetForGet(kv::mq::CMessage& message);
    // The message's data as a malloc'd buffer, without a copy: a zero byte
    // follows it, and an empty message still gives a buffer (of that byte).
    // The message is left without data; null when memory runs out.
    static unsigned char* TakeOut(kv::mq::CMessage& message);
    // One message taken under syncpoint goes back, or is set aside.
    bool Settle(std::uint64_t token, bool aside);
    bool WriteToFile(CDataFile& file);
    bool UploadFile(const char* queue, CDataFile& file, const std::string& identity);
    // Keeps the application identity and byte count of a message taken.
    void Received(const kv::mq::CMessage& message, const char* identityLine);
    // Gives a buffer to the caller, who frees it.
    void HandOver(unsigned char* copy, unsigned char** buffer, uint32_t* length);
    // Opens a queue for a get; a failure is logged with the operation's name.
    bool OpenForGet(kv::mq::CQueue& queue, const std::string& name, const char* operation);
    // Asks the depth of an opened queue (and logs it when asked); true when
    // a message waits.
    bool HasMessages(kv::mq::CQueue& q, bool logDepth);
    // What getQueueDepth answers, asked through the caller's queue object,
    // which is left open when the queue is there.
    long DepthOf(kv::mq::CQueue& q, const std::string& queue);
    // The get itself; a failure is logged with the operation's name.
    bool Get(kv::mq::CQueue& queue, kv::mq::CMessage& message,
             const kv::mq::CGetMessageOptions& options, const char* operation);

    std::unique_ptr<kv::mq::CQueueManager> m_manager;
    kv::mq::CMessage m_message;
    std::string m_appID;
    std::string m_replyQueue;
    unsigned char* m_buffer = nullptr;
    uint32_t m_byteCount = 0;
    bool m_syncpoint = false;
    bool m_deferConfirms = false;
    bool m_redelivered = false;    // of the last message taken
    std::uint64_t m_lastToken = 0; // the last message taken under syncpoint
};
