#include "platform/mq/Queue.h"

#include "platform/mq/AmqpConnection.h"
#include "platform/mq/QueueManager.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <unistd.h>

namespace kv::mq {

namespace {

// 24 bytes that no other put of any process repeats: a random per-process
// prefix, the process id and a counter.
std::string newIdentifier() {
    static const std::uint64_t prefix = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
               static_cast<std::uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t count = ++counter;
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    std::string id(MQ_MSG_ID_LENGTH, '\0');
    std::memcpy(id.data(), "KV", 2);
    std::memcpy(id.data() + 2, &pid, sizeof pid);
    std::memcpy(id.data() + 6, &prefix, sizeof prefix);
    std::memcpy(id.data() + 14, &count, sizeof count);
    return id;
}

} // namespace

void CQueue::setConnectionReference(CQueueManager& manager) {
    if (m_manager != &manager)
        m_open = false;
    m_manager = &manager;
}

MqResult CQueue::record(MqResult result) {
    m_completion = result.completion;
    m_reason = result.reason;
    if (m_manager != nullptr)
        m_manager->record(result);
    return result;
}

bool CQueue::openStatus() const {
    return m_open && m_manager != nullptr && m_manager->connectionStatus() &&
           m_manager->generation() == m_openGeneration;
}

MqResult CQueue::open() {
    return open(nullptr);
}

MqResult CQueue::open(long* depth) {
    m_open = false;
    if (m_manager == nullptr)
        return record(MqResult::failed(MQRC_HCONN_ERROR, "queue has no queue manager"));
    if (m_name.empty())
        return record(MqResult::failed(MQRC_UNKNOWN_OBJECT_NAME, "empty queue name"));
    MqResult r;
    CAmqpConnection* c = m_manager->live(r);
    if (c == nullptr)
        return record(r);
    // A get that has just left messages on the queue showed it is there;
    // asking the broker again would tell nothing new.
    if (depth != nullptr || !c->takeKnownQueue(m_name)) {
        if (r = c->declare(m_name, true, -1, depth); !r.ok())
            return record(r);
    }
    m_open = true;
    m_openGeneration = m_manager->generation();
    return record(r);
}

MqResult CQueue::close() {
    m_open = false;
    m_completion = MQCC_OK;
    m_reason = MQRC_NONE;
    return MqResult::success();
}

// A queue opened on a connection that has since been replaced is opened
// again on the current one.
MqResult CQueue::ensureOpen() {
    if (openStatus())
        return MqResult::success();
    return open();
}

MqResult CQueue::put(CMessage& message, const CPutMessageOptions& options) {
    if (MqResult r = ensureOpen(); !r.ok())
        return record(r);
    MqResult r;
    CAmqpConnection* c = m_manager->live(r);
    if (c == nullptr)
        return record(r);
    if (options.options & MQPMO_NEW_MSG_ID)
        message.setMessageId(newIdentifier());
    if (options.options & MQPMO_NEW_CORREL_ID)
        message.setCorrelationId(newIdentifier());
    if (!options.deferConfirm)
        return record(c->publish(m_name, message));
    std::uint64_t id = 0;
    r = c->publish(m_name, message, &id);
    if (r.ok())
        m_manager->deferredPut(id);
    return record(r);
}

MqResult CQueue::get(CMessage& message, const CGetMessageOptions& options) {
    if (MqResult r = ensureOpen(); !r.ok())
        return record(r);
    MqResult r;
    CAmqpConnection* c = m_manager->live(r);
    if (c == nullptr)
        return record(r);
    const bool browse = (options.options & (MQGMO_BROWSE_FIRST | MQGMO_BROWSE_NEXT)) != 0;
    const bool hold = !browse && (options.options & MQGMO_SYNCPOINT) != 0;
    const MQLONG wait = (options.options & MQGMO_WAIT) ? options.waitInterval : 0;
    // Fill a scratch message so that a failed get leaves the caller's as it was.
    CMessage received;
    r = c->fetch(m_name, browse, wait, received, hold, options.readAhead);
    if (r.ok()) {
        message = std::move(received);
        if (hold)
            m_manager->holding();
    }
    return record(r);
}

MqResult CQueue::currentDepth(long& depth) {
    depth = 0;
    // The broker's answer to the last get said how many were left: while
    // that is more than none, it is the answer, and the queue is there.
    if (m_manager != nullptr && !m_name.empty()) {
        MqResult r;
        CAmqpConnection* c = m_manager->live(r);
        if (c != nullptr && c->takeReadyCount(m_name, depth)) {
            m_open = true;
            m_openGeneration = m_manager->generation();
            return record(MqResult::success());
        }
    }
    if (openStatus()) {
        MqResult r;
        CAmqpConnection* c = m_manager->live(r);
        if (c == nullptr)
            return record(r);
        return record(c->declare(m_name, true, -1, &depth));
    }
    // Opening asks the broker the very question the depth is the answer
    // to: one request does both.
    return open(&depth);
}

} // namespace kv::mq
