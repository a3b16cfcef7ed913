#pragma once

#include "platform/mq/Message.h"
#include "platform/mq/MqConstants.h"
#include "platform/mq/MqResult.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::mq {

class CQueueManager;

// One queue of a connected queue manager. Open checks that the queue
// exists; put, get and the depth open the queue implicitly when it is not
// open. The open options are kept and reported but do not restrict what
// the queue may then do: the queue manager's client classes reopen a queue
// with the options an operation needs, and the broker has no such modes.
//
// The queue manager must outlive the queue's use of it.
class CQueue {
public:
    CQueue() = default;
    explicit CQueue(std::string_view name) { setName(name); }
    ~CQueue() = default;

    void setName(std::string_view name) { m_name.assign(name); }
    const std::string& name() const { return m_name; }
    void setOpenOptions(MQLONG options) { m_openOptions = options; }
    MQLONG openOptions() const { return m_openOptions; }
    void setConnectionReference(CQueueManager& manager);
    // A remote queue manager's name. There is one broker, which holds every
    // queue, so the name is kept for the caller's sake only.
    void setQueueManagerName(std::string_view name) { m_queueManagerName.assign(name); }
    const std::string& queueManagerName() const { return m_queueManagerName; }

    MqResult open();
    MqResult close();
    bool openStatus() const;

    // Puts the message. MQPMO_NEW_MSG_ID (and MQPMO_NEW_CORREL_ID) give it
    // a new identifier, which the message then carries. The call succeeds
    // only when the broker has confirmed that the queue holds the message;
    // with the option deferConfirm, when the message was sent, and the
    // queue manager's confirmPuts() says later whether the queue took it.
    MqResult put(CMessage& message, const CPutMessageOptions& options = {});
    // Takes the first message into the message object (MQGMO_BROWSE_FIRST
    // or MQGMO_BROWSE_NEXT leave it on the queue). With MQGMO_WAIT it waits
    // up to the wait interval; without a message it fails with
    // MQRC_NO_MSG_AVAILABLE and leaves the message object as it was.
    // MQGMO_SYNCPOINT takes it within the queue manager's unit of work: it
    // leaves its queue only at the queue manager's commit.
    MqResult get(CMessage& message, const CGetMessageOptions& options = {});
    // The number of messages ready to be taken. Right after a get on this
    // connection that left some, the broker's answer to that get says it,
    // without asking again (once per get); else the broker is asked.
    MqResult currentDepth(long& depth);

    MQLONG completionCode() const { return m_completion; }
    MQLONG reasonCode() const { return m_reason; }

private:
    // Opens; the broker's answer also gives the depth when asked for.
    MqResult open(long* depth);
    MqResult ensureOpen();
    MqResult record(MqResult result);

    std::string m_name;
    std::string m_queueManagerName;
    MQLONG m_openOptions = 0;
    CQueueManager* m_manager = nullptr;
    std::uint64_t m_openGeneration = 0; // the connection it was opened on
    bool m_open = false;
    MQLONG m_completion = MQCC_OK;
    MQLONG m_reason = MQRC_NONE;
};

} // namespace kv::mq
