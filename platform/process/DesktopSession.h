#pragma once
// The graphical sessions of the machine as the login manager (systemd-logind)
// records them: one file per session in /run/systemd/sessions, lines of
// KEY=VALUE (UID, USER, TYPE, STATE, ACTIVE, REMOTE, DISPLAY, ...). A
// program started by a service (no display of its own) uses this to find
// the desktop on which the practice's user works:
//
//   const auto sessions = kv::process::ReadLoginSessions();
//   if (auto s = kv::process::PickDesktopSession(sessions, *kv::fs::SuiteGroupId()))
//       start as s->uid with kv::process::DesktopEnvironment(*s) ...
//
// The folder is $KAVREN_LOGIN_SESSIONS when set (tests lay out sessions of
// their own there), else /run/systemd/sessions. Nothing here throws.

#include "platform/process/Process.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kv::process {

struct LoginSession {
    std::string id;
    uid_t uid = 0;
    std::string user;
    std::string type;  // "x11", "wayland", "tty", ...
    std::string state; // "active", "online", "closing"
    bool active = false;
    bool remote = false;
    std::string display; // X display of an x11 session (or of Xwayland)
};

// The sessions in the folder; none when it cannot be read.
std::vector<LoginSession> ReadLoginSessions();
std::vector<LoginSession> ReadLoginSessions(const std::string& folder);

// True when the account is in the group, as its primary group or a
// supplementary one.
bool AccountInGroup(uid_t uid, gid_t group);

// The session of a member of `group` that a desktop program belongs on: a
// graphical (x11 or wayland) session that is not closing, of an account in
// the group; an active one before one that is not, a local one before a
// remote one, else the first in the folder's order (session ids sort as
// they were made). None when there is no such session.
std::optional<LoginSession> PickDesktopSession(const std::vector<LoginSession>& sessions,
                                               gid_t group);

// The account of the id, with its supplementary groups.
std::optional<Account> LookUpAccount(uid_t uid);

// What a program needs to live in the session: its display (DISPLAY, or
// WAYLAND_DISPLAY for a wayland session without an X display),
// XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS of the user's runtime folder
// /run/user/<uid>, HOME, USER, LOGNAME, SHELL and a plain PATH.
std::vector<std::pair<std::string, std::string>> DesktopEnvironment(const LoginSession& session,
                                                                    const Account& account);

} // namespace kv::process
