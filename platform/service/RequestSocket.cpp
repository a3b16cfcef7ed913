/*
 * Implements both ends of the request socket. A listener either takes a socket that systemd passed
 * to this process or builds one under a temporary name, gives it its mode and group, and renames
 * it into place. Accept reads each asker's kernel credentials through ReadPeer and lets MayAsk
 * decide; as a friend it fills a CRequestConnection's descriptor and buffer directly. The asker's
 * Connect reads the listener's credentials the same way and checks its account. Both sides
 * exchange lines through the shared detail read and write helpers, and Escape and Unescape keep
 * each message on one line.
 */
#include "platform/service/RequestSocket.h"

#include "platform/fs/SuiteGroup.h"
#include "platform/service/Channel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif

namespace kv::service {

namespace {

// systemd hands its sockets over from descriptor 3 on.
constexpr int kFirstHandedOver = 3;
constexpr mode_t kSocketMode = 0660;

// Falls back to EIO when errno is 0, so the returned status never reads as success, since operator
// bool tests error == 0.
RequestStatus Failed(const std::string& what) {
    const int err = errno ? errno : EIO;
    return {err, what + ": " + std::strerror(err)};
}

// Doubles each backslash and writes LF and CR as backslash-n and backslash-r, so a text holding a
// line end still travels as one line.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Reverses Escape: backslash-n and backslash-r give LF and CR, and any other escaped character
// stands for itself (two backslashes give one, backslash-x gives x). A lone backslash at the very
// end is kept.
std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    // sun_path must hold the path and its closing NUL, so a path as long as the array, or longer,
    // is refused with ENAMETOOLONG for Failed to report.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The path a listening socket is bound to; empty for any other descriptor.
std::string BoundPath(int fd) {
    // Only a listening stream socket qualifies; any getsockopt failure, as on a descriptor that is
    // no socket, gives the empty string.
    int type = 0, listening = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
        return {};
    size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
        return {};
    sockaddr_un address{};
    size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        address.sun_family != AF_UNIX || size <= offsetof(sockaddr_un, sun_path))
        return {};
    // The returned name need not end in NUL, so its length is bounded by what getsockname reported
    // past the family field.
    return std::string(address.sun_path,
                       strnlen(address.sun_path, size - offsetof(sockaddr_un, sun_path)));
}

// The socket that systemd passed to this very process for `path`, if any.
// The variables go once read, so that nothing this process starts takes
// them for its own.
int TakeHandedOver(const std::string& path) {
    // When LISTEN_PID is not this process's pid, for example variables inherited from a parent,
    // nothing is taken and the variables are left set.
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    if (!pid || !count || std::strtol(pid, nullptr, 10) != ::getpid())
        return -1;
    const long n = std::strtol(count, nullptr, 10);
    int found = -1;
    // Handed-over descriptors count up from 3: LISTEN_FDS=2 means descriptors 3 and 4. Each one
    // gets close-on-exec, matched or not, and the first bound to `path` is kept.
    for (int fd = kFirstHandedOver; n > 0 && fd < kFirstHandedOver + n; ++fd) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (found < 0 && BoundPath(fd) == path)
            found = fd;
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return found;
}

bool SomebodyAnswers(const std::string& path) {
    // A connection, or EAGAIN from the attempt, counts as a live listener. Any other failure lets
    // Listen build a socket at the name.
    const detail::CFd probe = detail::Connect(path, 1000);
    return probe.Valid() || errno == EAGAIN;
}

bool ReadPeer(int fd, Peer& peer) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    peer.groups.assign(64, 0);
    size = static_cast<socklen_t>(peer.groups.size() * sizeof(gid_t));
    // 64 slots are tried first. When they are too few, the kernel answers ERANGE with the needed
    // byte count in `size`; the vector grows to that many entries plus one and is asked again.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer.groups.data(), &size) != 0) {
        if (errno != ERANGE)
            return false;
        peer.groups.assign(size / sizeof(gid_t) + 1, 0);
        size = static_cast<socklen_t>(peer.groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer.groups.data(), &size) != 0)
            return false;
    }
    // Trims to the groups actually returned: with a 4-byte gid_t, 12 bytes leave three entries.
    peer.groups.resize(size / sizeof(gid_t));
    return true;
}

} // namespace

std::string RequestSocketPath(std::string_view name) {
    // An unset or empty $KAVREN_RUNTIME falls back, so name "tray" gives /run/kavren/tray.sock.
    const char* runtime = std::getenv("KAVREN_RUNTIME");
    return std::string(runtime && *runtime ? runtime : "/run/kavren") + "/" + std::string(name) +
           ".sock";
}

RequestStatus CRequestConnection::Connect(const std::string& path, uid_t owner, int timeoutMs) {
    // Drops bytes left over from an earlier connection so they cannot prefix this one's first
    // line.
    m_buffer.clear();
    m_fd = detail::Connect(path, timeoutMs);
    if (!m_fd.Valid())
        return Failed("[" + path + "]");
    // The listener's credentials are those it had when it began to listen:
    // root's for a socket that systemd made.
    Peer listener;
    if (!ReadPeer(m_fd.Get(), listener)) {
        // The status is taken before Reset so that errno from the failed read, not from the close,
        // is reported.
        RequestStatus why = Failed("[" + path + "]");
        m_fd.Reset();
        return why;
    }
    if (listener.uid != 0 && listener.uid != owner) {
        m_fd.Reset();
        return {EPERM, "[" + path + "] is served by account " + std::to_string(listener.uid) +
                           ", not by the suite's account"};
    }
    return {};
}

bool CRequestConnection::Send(std::string_view word, std::string_view text) {
    if (!m_fd.Valid())
        return false;
    std::string line(word);
    // An empty text sends the word alone: Send("RUN") writes "RUN\n", and Send("RUN", "x y")
    // writes "RUN x y\n".
    if (!text.empty())
        line += " " + Escape(text);
    line += "\n";
    return detail::WriteAll(m_fd.Get(), line);
}

CRequestConnection::Received CRequestConnection::Receive(std::string& word, std::string& text,
                                                         int timeoutMs) {
    if (!m_fd.Valid())
        return Received::Closed;
    std::string line;
    switch (detail::ReadLine(m_fd.Get(), m_buffer, line, timeoutMs)) {
    case detail::ReadResult::TimedOut:
        return Received::TimedOut;
    case detail::ReadResult::Closed:
        // Resetting here makes IsOpen false, so later calls return Closed at once.
        m_fd.Reset();
        return Received::Closed;
    case detail::ReadResult::Line:
        break;
    }
    // The word ends at the first blank. A line without a blank is all word with an empty text, and
    // only the text is unescaped.
    const auto blank = line.find(' ');
    word = line.substr(0, blank);
    text = blank == std::string::npos ? std::string() : Unescape(line.substr(blank + 1));
    return Received::Message;
}

CRequestListener::~CRequestListener() {
    if (!m_made.empty()) {
        // Only our own socket: another listener may have taken the name.
        struct stat named {};
        // m_made is set only for a socket that Listen built itself, so a handed-over socket is
        // never removed. Device and inode must match those recorded after the rename.
        if (::lstat(m_made.c_str(), &named) == 0 && named.st_dev == m_device &&
            named.st_ino == m_inode)
            ::unlink(m_made.c_str());
    }
}

RequestStatus CRequestListener::Listen(const std::string& path) {
    // A handed-over socket is used as it came: no mode or group is applied and m_made stays empty.
    if (const int fd = TakeHandedOver(path); fd >= 0) {
        m_fd.Reset(fd);
        m_handedOver = true;
        return {};
    }
    std::error_code ec;
    // A failure here is not reported; a missing folder makes the bind below fail and report it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (SomebodyAnswers(path))
        return {EADDRINUSE, "[" + path + "] is served already"};

    // Made under a name of its own and given its mode and group there, so
    // that the socket is never reachable with other rights than these.
    const std::string made = path + "." + std::to_string(::getpid()) + ".new";
    // For example, /run/kavren/tray.sock in process 812 is built as /run/kavren/tray.sock.812.new.
    sockaddr_un address{};
    if (!FillAddress(made, address))
        return Failed("[" + path + "]");
    ::unlink(made.c_str());
    kv::fs::Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return Failed("socket");
    // umask 0177 keeps every bit but owner read and write, so bind makes the file at most 0600
    // until chmod sets 0660. The old umask comes back right after.
    const mode_t before = ::umask(0177);
    const int bound = ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(before);
    if (bound != 0)
        return Failed("[" + made + "]");
    // Without a suite group only the mode is set; lchown with uid -1 changes the group alone.
    bool placed = ::chmod(made.c_str(), kSocketMode) == 0;
    if (placed) {
        if (const auto group = kv::fs::SuiteGroupId(); group)
            placed = ::lchown(made.c_str(), static_cast<uid_t>(-1), *group) == 0;
    }
    // rename puts the finished socket over any leftover at `path` in one step. The status is taken
    // before the unlink so errno still belongs to the failing call.
    if (!placed || ::listen(fd.Get(), 16) != 0 || ::rename(made.c_str(), path.c_str()) != 0) {
        RequestStatus why = Failed("[" + path + "]");
        ::unlink(made.c_str());
        return why;
    }
    m_fd = std::move(fd);
    struct stat named {};
    // Records device and inode for the destructor; if lstat fails, m_made stays empty and the
    // socket is left in place.
    if (::lstat(path.c_str(), &named) == 0) {
        m_made = path;
        m_device = named.st_dev;
        m_inode = named.st_ino;
    }
    return {};
}

CRequestListener::Accepted CRequestListener::Accept(CRequestConnection& connection, Peer& peer,
                                                    int timeoutMs) {
    pollfd p{m_fd.Get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    // An interrupted poll counts as an empty wait, so the caller simply polls again.
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return Accepted::TimedOut;
    if (ready < 0)
        return Accepted::Failed;
    kv::fs::Descriptor fd(::accept4(m_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    // An asker gone between poll and accept (ECONNABORTED), or a wake with nothing to take, is
    // also TimedOut.
    if (!fd.Valid())
        return errno == EAGAIN || errno == EINTR || errno == ECONNABORTED ? Accepted::TimedOut
                                                                          : Accepted::Failed;
    peer = {};
    // A refused asker's descriptor closes when `fd` leaves scope; `peer` keeps whatever ReadPeer
    // filled in.
    if (!ReadPeer(fd.Get(), peer) || !MayAsk(peer))
        return Accepted::Refused;
    connection.m_fd = std::move(fd);
    connection.m_buffer.clear();
    return Accepted::Connection;
}

bool CRequestListener::MayAsk(const Peer& peer) {
    // When no suite group is found, only root and this process's effective uid pass.
    if (peer.uid == 0 || peer.uid == ::geteuid())
        return true;
    const auto group = kv::fs::SuiteGroupId();
    return group && (peer.gid == *group || std::find(peer.groups.begin(), peer.groups.end(),
                                                     *group) != peer.groups.end());
}

} // namespace kv::service
