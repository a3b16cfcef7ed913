#pragma once

#include "platform/mq/AmqpConnection.h"

#include <memory>

namespace kv::mq {

// Connections that queue managers of this process have let go, kept for the
// next queue manager that connects to the same broker, virtual host and
// account. A handshake takes several turn-arounds with the broker and much
// of its CPU; the client makes a queue manager for each small piece of work
// (every result file makes two), and would otherwise spend most of a
// collection there.
//
// A kept connection belongs to nobody. Whoever takes it has it alone, with
// its own channel, exactly as a connection just made: it breaks, fails and
// is replaced for that queue manager only. One is handed out only when it
// still looks sound (nothing arrived on it while it was idle: a broker that
// stops closes it, and that is seen here) and has not been idle long; any
// other is closed. Safe for use from several threads; a forked child never
// touches its parent's kept connections.
class CConnectionPool {
public:
    // A kept connection made with these settings, or null.
    static std::unique_ptr<CAmqpConnection> take(const AmqpSettings& settings);
    // Keeps a connection that is sound and idle; closes any other.
    static void give(std::unique_ptr<CAmqpConnection> connection);
    // How many connections are kept (for tests).
    static std::size_t kept();
};

} // namespace kv::mq
