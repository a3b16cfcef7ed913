#include "platform/mq/QueueManager.h"

#include "platform/mq/AmqpConnection.h"
#include "platform/mq/BrokerSettings.h"
#include "platform/mq/ConnectionPool.h"

#include <algorithm>

namespace kv::mq {

namespace {

MqResult checkQueueName(std::string_view queue) {
    if (queue.empty())
        return MqResult::failed(MQRC_UNKNOWN_OBJECT_NAME, "empty queue name");
    return MqResult::success();
}

} // namespace

CQueueManager::CQueueManager() = default;
CQueueManager::~CQueueManager() {
    disconnect();
}

MqResult CQueueManager::record(MqResult result) {
    m_completion = result.completion;
    m_reason = result.reason;
    if (m_connection && m_connection->broken())
        m_connection.reset();
    return result;
}

CAmqpConnection* CQueueManager::live(MqResult& why) {
    if (!m_connection) {
        why = MqResult::failed(MQRC_HCONN_ERROR, "not connected to the queue manager");
        return nullptr;
    }
    return m_connection.get();
}

MqResult CQueueManager::connect() {
    if (m_connection && !m_connection->broken())
        return record(MqResult::success());
    m_connection.reset();
    CChannel channel;
    if (m_channel) {
        channel = *m_channel;
    } else if (MqResult r = CChannel::fromEnvironment(channel); !r.ok()) {
        return record(r);
    }
    AmqpSettings settings;
    if (MqResult r = channel.endpoint(settings.host, settings.port); !r.ok())
        return record(r);
    // Account, virtual host and TLS as the suite's settings give them for
    // this host; a broker off this machine without an account is refused
    // here, before anything is sent.
    if (MqResult r = ApplyBrokerSettings(ReadBrokerSettings(), settings); !r.ok())
        return record(r);
    settings.connectionName = channel.channelName();
    settings.timeout = m_timeout;
    // A connection that another queue manager of this process let go is
    // as good as a new one, and saves the handshake.
    std::unique_ptr<CAmqpConnection> connection = CConnectionPool::take(settings);
    if (!connection) {
        if (MqResult r = CAmqpConnection::open(settings, connection); !r.ok())
            return record(r);
    }
    m_connection = std::move(connection);
    ++m_generation;
    return record(MqResult::success());
}

MqResult CQueueManager::disconnect() {
    // Puts nobody asked about are still waited for: the connection must
    // be idle for the next manager, and the messages on their queues.
    if (!m_deferred.empty()) {
        std::vector<std::uint64_t> refused;
        confirmPuts(refused);
    }
    // What was not committed goes back before another manager may take the
    // connection.
    if (m_connection && m_connection->holds())
        m_connection->backout();
    // Whoever takes the connection next counts afresh.
    if (m_connection)
        m_connection->forgetCounts();
    m_holding = false;
    CConnectionPool::give(std::move(m_connection));
    return record(MqResult::success());
}

void CQueueManager::holding() {
    if (m_holding && m_holdingGeneration != m_generation)
        m_lostSome = true;
    m_holding = true;
    m_holdingGeneration = m_generation;
}

MqResult CQueueManager::commit() {
    const bool holding = m_holding;
    const bool lostSome = m_lostSome;
    m_holding = false;
    m_lostSome = false;
    if (!holding)
        return record(MqResult::success());
    const MqResult lost = MqResult::failed(
        MQRC_BACKED_OUT, "commit: the connection was lost and the messages went back");
    if (!m_connection || m_generation != m_holdingGeneration)
        return record(lost);
    const MqResult r = m_connection->commit();
    return record(r.ok() && lostSome ? lost : r);
}

MqResult CQueueManager::backout() {
    m_holding = false;
    m_lostSome = false;
    if (!m_connection || m_generation != m_holdingGeneration)
        return record(MqResult::success()); // the broker returned them already
    return record(m_connection->backout());
}

MqResult CQueueManager::backout(const CMessage& message) {
    if (message.syncpointToken() == 0 || !m_connection || m_generation != m_holdingGeneration)
        return record(MqResult::success());
    return record(m_connection->backout(message.syncpointToken()));
}

MqResult CQueueManager::setAside(const CMessage& message) {
    if (message.syncpointToken() == 0 || !m_connection || m_generation != m_holdingGeneration)
        return record(MqResult::success()); // the broker returned it already
    return record(m_connection->setAside(message.syncpointToken()));
}

void CQueueManager::deferredPut(std::uint64_t id) {
    m_deferred.push_back(Deferred{++m_tickets, m_generation, id});
}

MqResult CQueueManager::confirmPuts(std::vector<std::uint64_t>& refused) {
    if (m_deferred.empty())
        return record(MqResult::success());
    std::vector<std::uint64_t> ids;
    MqResult r = m_connection ? m_connection->confirmDeferred(ids)
                              : MqResult::failed(MQRC_CONNECTION_BROKEN,
                                                 "confirmation of the puts: connection lost");
    for (const Deferred& d : m_deferred) {
        // One that went out on an earlier connection was never confirmed.
        const bool lost = !m_connection || d.generation != m_generation;
        if (lost || std::find(ids.begin(), ids.end(), d.id) != ids.end()) {
            refused.push_back(d.ticket);
            if (r.ok())
                r = MqResult::failed(MQRC_CONNECTION_BROKEN,
                                     "confirmation of the puts: connection lost");
        }
    }
    m_deferred.clear();
    return record(r);
}

std::uint64_t CQueueManager::roundTrips() const {
    return m_connection ? m_connection->roundTrips() : 0;
}

bool CQueueManager::connectionStatus() const {
    return m_connection && !m_connection->broken();
}

std::string CQueueManager::name() const {
    return m_connection ? m_connection->serverName() : std::string();
}

MqResult CQueueManager::defineQueue(std::string_view queue, long maxDepth) {
    MqResult r = checkQueueName(queue);
    CAmqpConnection* c = r.ok() ? live(r) : nullptr;
    if (c == nullptr)
        return record(r);
    return record(c->declare(std::string(queue), false, maxDepth, nullptr));
}

MqResult CQueueManager::deleteQueue(std::string_view queue) {
    MqResult r = checkQueueName(queue);
    CAmqpConnection* c = r.ok() ? live(r) : nullptr;
    if (c == nullptr)
        return record(r);
    // The broker deletes a missing queue without complaint; a queue
    // manager says it does not know the name.
    const std::string name(queue);
    if (r = c->declare(name, true, -1, nullptr); !r.ok())
        return record(r);
    return record(c->remove(name));
}

} // namespace kv::mq
