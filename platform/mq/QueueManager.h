#pragma once

#include "platform/mq/Channel.h"
#include "platform/mq/Message.h"
#include "platform/mq/MqConstants.h"
#include "platform/mq/MqResult.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::mq {

class CAmqpConnection;

// A connection to the queue manager (our broker). Without a channel
// reference it connects as MQSERVER says; with one, as the channel says.
// The broker account, virtual host and TLS come from the suite's broker
// settings (BrokerSettings.h): a broker off this machine is reached over
// TLS and only with an account from the settings.
// The connection is the manager's alone while it is connected; when it
// disconnects (or goes), a sound connection is kept for the next manager of
// the process that connects to the same broker as the same account
// (CConnectionPool), which saves that one the handshake.
//
// Every call returns its outcome and also keeps the completion and reason
// code, which completionCode() and reasonCode() report afterwards. A call
// that finds the connection broken leaves the manager disconnected; a later
// connect() makes a fresh connection.
class CQueueManager {
public:
    CQueueManager();
    ~CQueueManager();
    CQueueManager(const CQueueManager&) = delete;
    CQueueManager& operator=(const CQueueManager&) = delete;

    void setConnectOptions(MQLONG options) { m_connectOptions = options; }
    MQLONG connectOptions() const { return m_connectOptions; }
    // The channel is copied; the caller's object may go away.
    void setChannelReference(const CChannel& channel) { m_channel = channel; }
    void clearChannelReference() { m_channel.reset(); }
    bool hasChannelReference() const { return m_channel.has_value(); }
    // How long any one broker call may take (connect, each request, the
    // confirmation of a put). A get's own wait comes on top.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

    // Connects; on a live connection it does nothing and succeeds.
    MqResult connect();
    MqResult disconnect();
    bool connectionStatus() const;
    // The broker's name for itself once connected, else empty.
    std::string name() const;

    MQLONG completionCode() const { return m_completion; }
    MQLONG reasonCode() const { return m_reason; }

    // The unit of work: messages taken by gets with MQGMO_SYNCPOINT stay
    // the broker's until commit() takes them off their queues; backout()
    // returns them (or the one `message`) to the front of their queues,
    // where the next get finds them again. A connection that breaks, and a
    // disconnect, return them too; a commit then fails with
    // MQRC_BACKED_OUT.
    MqResult commit();
    MqResult backout();
    MqResult backout(const CMessage& message);
    // Sets the one `message` aside: no commit takes it off its queue, and
    // it is not handed back yet either, so no get finds it again while the
    // unit of work goes on; backout() of them all returns it (as does a
    // connection that ends, or a disconnect).
    MqResult setAside(const CMessage& message);

    // Puts made with deferConfirm are confirmed here, all at once: waits
    // for the broker's word on every one since the last call. The tickets
    // of those the broker did not take (refused, returned, or left
    // unconfirmed by a lost connection) go to `refused`; the first such
    // failure is the result. A disconnect waits for them too.
    MqResult confirmPuts(std::vector<std::uint64_t>& refused);
    // The ticket of the last deferred put (0 before any).
    std::uint64_t lastPutTicket() const { return m_tickets; }
    bool awaitsConfirms() const { return !m_deferred.empty(); }

    // Administration. A defined queue is durable; maxDepth >= 0 bounds it,
    // and puts beyond that depth fail with MQRC_Q_FULL.
    MqResult defineQueue(std::string_view queue, long maxDepth = -1);
    MqResult deleteQueue(std::string_view queue);

    // For CQueue: the live connection, or a failure saying why there is none.
    CAmqpConnection* live(MqResult& why);
    // Counts connections, so that a queue opened on an earlier one knows.
    std::uint64_t generation() const { return m_generation; }
    // Keeps a call's outcome and drops a connection that broke during it.
    MqResult record(MqResult result);
    // For CQueue: a get under syncpoint took a message on this connection.
    void holding();
    // For CQueue: a deferred put went out as the connection's put `id`.
    void deferredPut(std::uint64_t id);
    // Requests that waited for the broker's answer on the current
    // connection since it was made (for tests and benchmarks).
    std::uint64_t roundTrips() const;

private:
    MQLONG m_connectOptions = MQCNO_STANDARD_BINDING;
    std::optional<CChannel> m_channel;
    std::chrono::milliseconds m_timeout{10000};
    std::unique_ptr<CAmqpConnection> m_connection;
    std::uint64_t m_generation = 0;
    MQLONG m_completion = MQCC_OK;
    MQLONG m_reason = MQRC_NONE;
    bool m_holding = false;
    bool m_lostSome = false; // held messages went back with a lost connection
    std::uint64_t m_holdingGeneration = 0;
    struct Deferred {
        std::uint64_t ticket = 0;
        std::uint64_t generation = 0; // of the connection it went out on
        std::uint64_t id = 0;         // that connection's number for it
    };
    std::vector<Deferred> m_deferred;
    std::uint64_t m_tickets = 0;
};

} // namespace kv::mq
