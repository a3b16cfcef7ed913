/*
 * Forks a child that listens on the given addresses, as "nobody" or as root, and counts the bytes
 * its connections deliver. On the result pipe the child writes a 32-bit status, then one 16-bit
 * port per address in the given order, and at the end a 64-bit byte count; the parent closes its
 * end of the control pipe to tell it to stop. The constructor reads status and ports before
 * marking itself ready, and finish reads the count and reaps the child, so the destructor's finish
 * does nothing after an explicit call.
 */
#include "tests/support/ForeignListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kv::test {

namespace {

// Moves all `size` bytes through `call` (read or write), however many
// calls that takes.
template <class Call, class Pointer> bool Whole(Call call, int fd, Pointer p, std::size_t size) {
    while (size > 0) {
        const ssize_t n = call(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 means end of file on a read, so the peer has closed and the transfer
        // cannot complete.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    return Whole(::write, fd, static_cast<const char*>(data), size);
}

bool ReadAll(int fd, void* data, std::size_t size) {
    return Whole(::read, fd, static_cast<char*>(data), size);
}

// A listening socket on the address, or -1 with errno.
int Listen(const ForeignListener::Address& a) {
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, a.ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(a.port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, a.ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(a.port));
        length = sizeof *v6;
    } else {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // "::" takes IPv4 connections too, whatever the machine's default.
    const int off = 0;
    if (address.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // errno is saved around close, which may change it, so the caller's status shows why bind or
    // listen failed.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Gives the bound port, which the system chose when port 0 was asked for.
std::uint16_t PortOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                              : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
}

// The child: listens, counts, reports. Never returns.
[[noreturn]] void Serve(const std::vector<ForeignListener::Address>& addresses, bool asRoot,
                        uid_t uid, gid_t gid, int control, int result) {
    std::int32_t status = 0;
    // Groups are cleared before setgid and setgid before setuid, since once the uid is no longer
    // root neither can be changed; the geteuid check catches a change that left root in place.
    if (!asRoot && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
                    ::geteuid() == 0))
        status = errno != 0 ? errno : EPERM;
    std::vector<int> listening;
    for (const auto& a : addresses) {
        if (status != 0)
            break;
        const int fd = Listen(a);
        if (fd < 0)
            status = errno;
        listening.push_back(fd);
    }
    // The status goes out even on failure so the parent's read does not wait; on success the ports
    // follow in address order, matching the parent's loop.
    WriteAll(result, &status, sizeof status);
    if (status != 0)
        ::_exit(1);
    for (int fd : listening) {
        const std::uint16_t port = PortOf(fd);
        WriteAll(result, &port, sizeof port);
    }
    std::vector<int> connections;
    std::int64_t count = 0;
    // Until the test closes its end of the control pipe; then whatever
    // still waits is taken in (the test's connections are closed by then,
    // so each read ends at once).
    for (bool stopping = false;;) {
        std::vector<pollfd> polled;
        for (int fd : listening)
            polled.push_back({fd, POLLIN, 0});
        for (int fd : connections)
            polled.push_back({fd, POLLIN, 0});
        if (!stopping)
            polled.push_back({control, POLLIN, 0});
        // While running, 30 seconds without any event ends the loop; once stopping, 200 ms of
        // quiet means every remaining connection has been drained.
        const int ready = ::poll(polled.data(), polled.size(), stopping ? 200 : 30000);
        if (ready <= 0)
            break;
        std::vector<int> open;
        for (std::size_t i = 0; i < listening.size(); ++i)
            if (polled[i].revents & POLLIN)
                if (const int c = ::accept4(listening[i], nullptr, nullptr, SOCK_CLOEXEC); c >= 0)
                    open.push_back(c);
        for (std::size_t i = 0; i < connections.size(); ++i) {
            // polled holds listeners first, then connections, then the control pipe, so connection
            // i sits at index listening.size() + i.
            if (polled[listening.size() + i].revents == 0) {
                open.push_back(connections[i]);
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::read(connections[i], chunk, sizeof chunk);
            if (n > 0) {
                count += n;
                open.push_back(connections[i]);
            } else {
                ::close(connections[i]);
            }
        }
        // Any event on the control pipe, including the hang-up when the parent closes its end,
        // switches to stopping; from then on the pipe is left out of the poll.
        if (!stopping && polled[listening.size() + connections.size()].revents != 0)
            stopping = true;
        connections = open;
    }
    WriteAll(result, &count, sizeof count);
    ::_exit(0);
}

} // namespace

ForeignListener::ForeignListener(const std::vector<Address>& addresses, bool asRoot) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!asRoot) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr) {
            m_why = "the machine has no account \"nobody\"";
            return;
        }
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    m_owner = uid;
    int control[2], result[2];
    if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(result, O_CLOEXEC) != 0) {
        m_why = std::strerror(errno);
        return;
    }
    m_child = ::fork();
    // Serve never returns, so the code below runs only in the parent, including after a failed
    // fork where m_child is negative.
    if (m_child == 0) {
        ::close(control[1]);
        ::close(result[0]);
        Serve(addresses, asRoot, uid, gid, control[0], result[1]);
    }
    ::close(control[0]);
    ::close(result[1]);
    m_control = control[1];
    m_result = result[0];
    std::int32_t status = -1;
    // status starts at -1 so a child that died before writing gives "the child failed" rather than
    // a strerror text.
    if (m_child < 0 || !ReadAll(m_result, &status, sizeof status) || status != 0) {
        m_why = std::string(asRoot ? "cannot listen: " : "cannot listen as \"nobody\": ") +
                (status > 0 ? std::strerror(status) : "the child failed") +
                (!asRoot && ::geteuid() != 0 ? " (playing another account needs root)" : "");
        return;
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::uint16_t port = 0;
        if (!ReadAll(m_result, &port, sizeof port)) {
            m_why = "the child did not say its ports";
            return;
        }
        m_ports.push_back(port);
    }
    m_ready = true;
}

long ForeignListener::finish() {
    if (m_control >= 0) {
        ::close(m_control);
        m_control = -1;
        std::int64_t count = -1;
        // Closing the control pipe first makes the child stop and write its count; the count is
        // read only when the constructor got through to ready.
        if (m_ready && ReadAll(m_result, &count, sizeof count))
            m_count = static_cast<long>(count);
    }
    if (m_child > 0) {
        ::waitpid(m_child, nullptr, 0);
        m_child = -1;
    }
    return m_count;
}

ForeignListener::~ForeignListener() {
    finish();
    if (m_result >= 0)
        ::close(m_result);
}

} // namespace kv::test
