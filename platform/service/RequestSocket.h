#pragma once
// Where the members of the suite's group ask the suite's account for work
// that writes the suite's files (the tray program's client runs and its
// self-upgrade): one Unix stream socket, $KAVREN_RUNTIME/<name>.sock. The
// desktop only asks; the account does the work, so every file of the suite
// keeps one owner whoever asked.
//
// Who may ask is decided by the kernel, twice. The socket is the account's
// and the suite's group's, mode 0660, in the account's runtime folder: only
// root, the account and the group's members may connect at all. And the
// listener takes the asker's credentials from the kernel (SO_PEERCRED,
// SO_PEERGROUPS: the groups the asking process holds, not what the group
// database says) and admits only root, its own account and processes that
// hold the suite's group. The asker checks in turn that the listener is the
// account's (or root's: systemd makes the socket of a socket unit).
//
//   account:  CRequestListener listener;  listener.Listen(path);
//             CRequestConnection c; Peer peer;
//             if (listener.Accept(c, peer, 1000) == Accepted::Connection) { c.Receive(...); ... }
//   member:   CRequestConnection c;  c.Connect(path, account, 5000);  c.Send("RUN");
//
// Messages are text lines "<word> <text>" with backslash, LF and CR of the
// text escaped, so a text may hold any byte but NUL. Nothing here throws.

#include "platform/fs/Descriptor.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kv::service {

// $KAVREN_RUNTIME/<name>.sock (default /run/kavren).
std::string RequestSocketPath(std::string_view name);

struct RequestStatus {
    int error = 0; // errno
    std::string text;
    explicit operator bool() const { return error == 0; }
};

// The asking process as the kernel saw it when it connected.
struct Peer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups
};

class CRequestConnection {
public:
    CRequestConnection() = default;
    CRequestConnection(CRequestConnection&&) = default;
    CRequestConnection& operator=(CRequestConnection&&) = default;

    // The asker's side: connects to the socket at `path` within
    // `timeoutMs`. The listener must be root's or `owner`'s; another
    // account's socket is left without a word.
    RequestStatus Connect(const std::string& path, uid_t owner, int timeoutMs);

    // One message; false when the other side has gone.
    bool Send(std::string_view word, std::string_view text = {});

    enum class Received { Message, Closed, TimedOut };
    // The next message, waiting at most `timeoutMs` (0: only what has come).
    Received Receive(std::string& word, std::string& text, int timeoutMs);

    bool IsOpen() const { return m_fd.Valid(); }
    void Close() { m_fd.Reset(); }

private:
    friend class CRequestListener;
    kv::fs::Descriptor m_fd;
    std::string m_buffer;
};

class CRequestListener {
public:
    CRequestListener() = default;
    // A socket this listener made is removed again.
    ~CRequestListener();
    CRequestListener(const CRequestListener&) = delete;
    CRequestListener& operator=(const CRequestListener&) = delete;

    // The socket systemd handed this process for `path` (a socket unit's
    // ListenStream), else a new one made there: 0660, the suite's group,
    // put in place under its name only once it has them. A socket at the
    // name that still answers is another listener's: that is an error
    // (EADDRINUSE); one that does not is a leftover and is replaced.
    RequestStatus Listen(const std::string& path);
    bool HandedOver() const { return m_handedOver; }

    enum class Accepted { Connection, Refused, TimedOut, Failed };
    // Waits up to `timeoutMs` for an asker. One that may not ask (MayAsk)
    // is closed at once: Refused, with its credentials in `peer`.
    Accepted Accept(CRequestConnection& connection, Peer& peer, int timeoutMs);

    // Root, this process's own account, or a process that holds the
    // suite's group (as its group or a supplementary one).
    static bool MayAsk(const Peer& peer);

private:
    kv::fs::Descriptor m_fd;
    std::string m_made; // the socket's path when this listener made it
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_handedOver = false;
};

} // namespace kv::service
