/*
 * Puts TLS in front of a plain broker port. An accept thread waits on a loopback listener and
 * starts one thread per client. Each such thread completes the handshake with the given
 * certificate and key, relays decrypted bytes to a fresh broker connection, and sends the broker's
 * replies back over TLS. One wake byte, written by the destructor and never read, ends the accept
 * loop and every relay loop. The accept thread joins the connection threads before it returns.
 */
#include "TlsFront.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace kv::test {

namespace {

int ConnectLoopback(unsigned port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w <= 0)
            return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

TlsFront::TlsFront(const std::string& certificate, const std::string& key, unsigned brokerPort)
    : m_brokerPort(brokerPort) {
    // A client that gives up mid-handshake (it refused the certificate, or
    // spoke without TLS) must not end the test with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // A failure before this point leaves m_context null, and one after it leaves m_listen at -1;
    // ready() reports both, and the thread starts only when neither happened.
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr)
        return;
    if (SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context);
        return;
    }
    m_context = context;
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_listen, 16) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
        return;
    }
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { accept(); });
}

TlsFront::~TlsFront() {
    m_stop = true;
    // The thread is joinable only if the constructor got that far; otherwise there is nothing to
    // wake.
    if (m_thread.joinable()) {
        (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
    }
    if (m_listen >= 0)
        ::close(m_listen);
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

void TlsFront::accept() {
    while (!m_stop) {
        pollfd fds[] = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        // Once the wake byte is there, poll returns at once each time, and the loop goes back to
        // its m_stop test instead of accepting.
        if (::poll(fds, 2, -1) <= 0 || (fds[0].revents & POLLIN))
            continue;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            m_connections.emplace_back([this, client] { serve(client); });
    }
    // The relay loops end because the unread wake byte keeps m_wake[0] readable for each of their
    // polls.
    for (std::thread& t : m_connections)
        t.join();
}

void TlsFront::serve(int client) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_context));
    const int broker = ConnectLoopback(m_brokerPort);
    // The handshake is bounded: a client that refuses the certificate
    // stops talking.
    timeval limit{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The broker connection is made before the handshake, so when the broker is down the client is
    // closed without a handshake.
    if (ssl != nullptr && broker >= 0 && SSL_set_fd(ssl, client) == 1 && SSL_accept(ssl) == 1) {
        timeval none{0, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        char buffer[16384];
        bool open = true;
        while (open && !m_stop) {
            pollfd fds[] = {{client, POLLIN, 0}, {broker, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            // SSL can hold decrypted bytes that were already read off the socket and that poll
            // cannot see; poll is then skipped and they are read at once.
            if (SSL_pending(ssl) == 0 && ::poll(fds, 3, -1) <= 0)
                continue;
            if (fds[2].revents & POLLIN)
                break;
            if (SSL_pending(ssl) > 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                // A closed or failed TLS read, or a failed write to the broker, ends this
                // connection.
                open = n > 0 && WriteAll(broker, buffer, static_cast<std::size_t>(n));
            }
            if (open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::read(broker, buffer, sizeof buffer);
                // SSL_write must take the whole chunk, or the connection ends.
                open = n > 0 && SSL_write(ssl, buffer, static_cast<int>(n)) == n;
            }
        }
    }
    if (ssl != nullptr)
        SSL_free(ssl);
    if (broker >= 0)
        ::close(broker);
    ::close(client);
}

} // namespace kv::test
