#pragma once
// Where the acknowledgements of one result file go: a text put as one
// message on a named queue. The queue manager's connection is the one real
// destination; the handlers take it through this seam so that the filing
// can be driven without a queue manager.

#include <functional>
#include <memory>
#include <string>

class CMQSupport;

class CAckQueue {
public:
    virtual ~CAckQueue() = default;
    // True when the queue took the message; callers may ignore it.
    virtual bool Put(const std::string& queue, const std::string& text) = 0;
};

// A connection of its own to the queue manager, made at construction; when
// none answers the process ends as the queue wrapper does.
class CMQAckQueue : public CAckQueue {
public:
    CMQAckQueue();
    ~CMQAckQueue() override;
    bool Put(const std::string& queue, const std::string& text) override;

private:
    std::unique_ptr<CMQSupport> m_queue;
};

// Makes the destination of one handler; called once per handler object.
using AckQueueMaker = std::function<std::unique_ptr<CAckQueue>()>;

// The default maker: a new queue-manager connection.
std::unique_ptr<CAckQueue> ConnectAckQueue();
