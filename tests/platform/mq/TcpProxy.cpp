/*
 * Runs a loopback TCP relay on a thread of its own: a listening socket, one broker connection
 * opened for each accepted client, and a poll loop that copies bytes both ways and appends them to
 * one shared record. The test's thread steers it only through atomics (stop, cut, frozen) and a
 * wake pipe that interrupts poll. The pairs and the poll list are touched by the relay thread
 * alone, and the record is guarded by a mutex.
 */
#include "TcpProxy.h"

#include "platform/mq/Channel.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kv::test {

namespace {

int connectTo(unsigned port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Copies one read of up to 64 KiB from `from` to `to`, recording it first. Write is looped because
// it may take fewer bytes: for n = 10000 with 6000 written, the next write sends 4000 from buffer
// + 6000. It returns false on end of stream or any error, and run then drops the pair.
bool TcpProxy::relay(int from, int to) {
    char buffer[65536];
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_recordLock);
        m_recorded.append(buffer, static_cast<std::size_t>(n));
    }
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
        if (w <= 0)
            return false;
        done += w;
    }
    return true;
}

// Returns a copy taken under the lock, since the relay thread goes on appending.
std::string TcpProxy::recorded() const {
    std::lock_guard<std::mutex> lock(m_recordLock);
    return m_recorded;
}

// For example "remote.access/TCP/lab.example(1507)" gives 1507; a text that fails parse or
// endpoint gives 0.
unsigned BrokerPort(const std::string& server) {
    kv::mq::CChannel broker;
    std::string host;
    std::uint16_t port = 0;
    if (!kv::mq::CChannel::parse(server, broker).ok() || !broker.endpoint(host, port).ok())
        return 0;
    return port;
}

// Port 0 lets the system choose, and getsockname reads the choice into m_port before the thread
// starts, so port() is valid once the constructor returns.
TcpProxy::TcpProxy(unsigned targetPort) : m_targetPort(targetPort) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 8) != 0)
        throw std::runtime_error("proxy cannot listen");
    socklen_t len = sizeof a;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    start();
}

TcpProxy::TcpProxy(unsigned targetPort, int listening, unsigned port)
    : m_targetPort(targetPort), m_port(port), m_listen(listening) {
    if (m_listen < 0)
        throw std::runtime_error("proxy has no socket to listen on");
    start();
}

void TcpProxy::start() {
    if (pipe(m_wake) != 0)
        throw std::runtime_error("proxy cannot make a pipe");
    m_thread = std::thread([this] { run(); });
}

// The wake byte ends a poll in progress at once instead of after its 50 ms timeout. The pairs are
// closed only after join, since until then the thread owns them.
TcpProxy::~TcpProxy() {
    m_stop = true;
    (void)!write(m_wake[1], "x", 1);
    m_thread.join();
    for (auto [a, b] : m_pairs) {
        close(a);
        close(b);
    }
    close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
}

// Spins until the relay thread has closed every pair and cleared m_cut, so no relayed connection
// is left open when this returns.
void TcpProxy::cut() {
    m_cut = true;
    (void)!write(m_wake[1], "x", 1);
    while (m_cut)
        std::this_thread::yield();
}

void TcpProxy::run() {
    while (!m_stop) {
        if (m_cut) {
            for (auto [a, b] : m_pairs) {
                shutdown(a, SHUT_RDWR);
                close(a);
                close(b);
            }
            m_pairs.clear();
            m_cut = false;
        }
        // A member, not a local: a test may fork while the thread runs, and
        // the child must not find memory that only this thread knew of.
        std::vector<pollfd>& fds = m_polled;
        // Slot 0 is the wake pipe and slot 1 the listener; after them each pair takes two slots,
        // client before broker.
        fds.assign({{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}});
        // While frozen the pairs are not polled, so their bytes wait in kernel buffers and the
        // connections stay open.
        if (!m_frozen)
            for (auto [a, b] : m_pairs) {
                fds.push_back({a, POLLIN, 0});
                fds.push_back({b, POLLIN, 0});
            }
        if (poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        if (fds[0].revents) {
            char c[16];
            (void)!read(m_wake[0], c, sizeof c);
        }
        if (fds[1].revents & POLLIN) {
            const int client = accept(m_listen, nullptr, nullptr);
            if (client >= 0)
                ++m_accepted;
            const int broker = client >= 0 ? connectTo(m_targetPort) : -1;
            if (broker >= 0)
                m_pairs.emplace_back(client, broker);
            else if (client >= 0)
                close(client);
        }
        // Slots i and i + 1 belong to pair (i - 2) / 2, so slots 4 and 5 belong to pair 1. A pair
        // accepted in this pass has no slots yet and is polled from the next pass on.
        for (std::size_t i = 2; i + 1 < fds.size(); i += 2) {
            const std::size_t pair = (i - 2) / 2;
            if (pair >= m_pairs.size())
                break;
            auto [a, b] = m_pairs[pair];
            const bool ok = (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)) || relay(a, b)) &&
                            (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) || relay(b, a));
            if (!ok) {
                close(a);
                close(b);
                // Marking the pair rather than erasing it keeps later pairs aligned with their
                // slots until erase_if runs after the loop.
                m_pairs[pair] = {-1, -1};
            }
        }
        std::erase_if(m_pairs, [](auto p) { return p.first < 0; });
    }
}

} // namespace kv::test
