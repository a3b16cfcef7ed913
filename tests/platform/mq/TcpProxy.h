#pragma once

#include <atomic>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kv::test {

// The port of the broker that an MQSERVER text names; 0 when it names none.
unsigned BrokerPort(const std::string& server);

// A loopback relay between the queue layer and the broker, so that a test
// can take the broker away from one connection (cut) or make it stop
// answering (freeze) without touching the broker that other tests share.
// It also records every byte that crosses it, both ways, as a listener on
// the network would.
class TcpProxy {
public:
    explicit TcpProxy(unsigned targetPort);
    // Relays what comes to a socket listening elsewhere (the proxy takes it
    // over), e.g. on an address of a test network.
    TcpProxy(unsigned targetPort, int listening, unsigned port);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    unsigned port() const { return m_port; }
    // Closes every relayed connection, as a broker that stops would; new
    // connections are still relayed.
    void cut();
    // Stops relaying while keeping the connections open.
    void freeze() { m_frozen = true; }
    void thaw() { m_frozen = false; }
    // How many connections it has accepted so far.
    int accepted() const { return m_accepted; }
    // Everything that crossed so far, both ways, in the order it came.
    std::string recorded() const;

private:
    void start();
    void run();
    bool relay(int from, int to);

    unsigned m_targetPort;
    unsigned m_port = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_frozen{false};
    std::atomic<bool> m_cut{false};
    std::atomic<int> m_accepted{0};
    std::vector<std::pair<int, int>> m_pairs; // client, broker; thread only
    std::vector<pollfd> m_polled;             // thread only
    mutable std::mutex m_recordLock;
    std::string m_recorded;
    std::thread m_thread;
};

} // namespace kv::test
