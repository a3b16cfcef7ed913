#include "platform/mq/ConnectionPool.h"

#include "platform/process/ProcessId.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace kv::mq {

namespace {

using Clock = std::chrono::steady_clock;

// Enough for the few queue managers that the client has at one time.
constexpr std::size_t kMaxKept = 4;
// A link that went away without a word (a router's idle time-out) looks
// sound until it is used, and then fails only after the full time-out: a
// connection idle for longer than this is not trusted any more.
constexpr std::chrono::seconds kMaxIdle{30};

// Set once the kept connections were closed at the end of the process; a
// queue manager that lets go later closes its connection itself. Trivially
// destructible, so it may be read while other statics are destroyed.
std::atomic<bool> g_closed{false};

bool SameBroker(const AmqpSettings& a, const AmqpSettings& b) {
    return a.host == b.host && a.port == b.port && a.user == b.user && a.password == b.password &&
           a.vhost == b.vhost && a.connectionName == b.connectionName && a.timeout == b.timeout &&
           a.tls == b.tls && a.loopbackOnly == b.loopbackOnly && a.localAccount == b.localAccount;
}

// Ends a connection without waiting for the broker's answer: a broker that
// hangs (stopped, frozen host, a link dropped without a word) must not hold
// up a process that is done with it, least of all one at its end.
void Close(std::unique_ptr<CAmqpConnection> connection) {
    if (connection)
        connection->closeQuickly();
}

struct Kept {
    std::unique_ptr<CAmqpConnection> connection;
    Clock::time_point since;
};

class Store {
public:
    ~Store() {
        std::lock_guard<std::mutex> lock(m_mutex);
        g_closed = true;
        adopt();
        for (Kept& k : m_kept)
            Close(std::move(k.connection));
    }

    std::unique_ptr<CAmqpConnection> take(const AmqpSettings& settings) {
        std::lock_guard<std::mutex> lock(m_mutex);
        adopt();
        dropStale();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (!SameBroker(it->connection->settings(), settings))
                continue;
            std::unique_ptr<CAmqpConnection> found = std::move(it->connection);
            m_kept.erase(it);
            if (found->sound())
                return found;
            Close(std::move(found));
            return nullptr;
        }
        return nullptr;
    }

    void give(std::unique_ptr<CAmqpConnection> connection) {
        std::lock_guard<std::mutex> lock(m_mutex);
        adopt();
        dropStale();
        if (m_kept.size() >= kMaxKept || !connection->sound()) {
            Close(std::move(connection));
            return;
        }
        m_kept.push_back({std::move(connection), Clock::now()});
    }

    std::size_t kept() {
        std::lock_guard<std::mutex> lock(m_mutex);
        adopt();
        return m_kept.size();
    }

private:
    // In a forked child the kept sockets are the parent's: a word on them
    // would end the parent's connection, so they are only let go.
    void adopt() {
        if (m_owner == kv::proc::ProcessId())
            return;
        for (Kept& k : m_kept)
            k.connection->abandon();
        m_kept.clear();
        m_owner = kv::proc::ProcessId();
    }

    void dropStale() {
        const Clock::time_point limit = Clock::now() - kMaxIdle;
        for (auto it = m_kept.begin(); it != m_kept.end();) {
            if (it->since >= limit) {
                ++it;
                continue;
            }
            Close(std::move(it->connection));
            it = m_kept.erase(it);
        }
    }

    std::mutex m_mutex;
    std::vector<Kept> m_kept;
    pid_t m_owner = kv::proc::ProcessId();
};

Store& TheStore() {
    static Store store;
    return store;
}

} // namespace

std::unique_ptr<CAmqpConnection> CConnectionPool::take(const AmqpSettings& settings) {
    if (g_closed)
        return nullptr;
    return TheStore().take(settings);
}

void CConnectionPool::give(std::unique_ptr<CAmqpConnection> connection) {
    if (!connection)
        return;
    if (g_closed || connection->broken()) {
        Close(std::move(connection));
        return;
    }
    TheStore().give(std::move(connection));
}

std::size_t CConnectionPool::kept() {
    if (g_closed)
        return 0;
    return TheStore().kept();
}

} // namespace kv::mq
