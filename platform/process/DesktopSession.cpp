/*
 * Finds the graphical login session that a desktop program should join and builds that program's
 * environment. ReadLoginSessions lists the session files in name order and parses each one with
 * ReadSession. PickDesktopSession filters the sessions with Graphical and AccountInGroup and ranks
 * the rest. LookUpAccount supplies an id's groups and home, which DesktopEnvironment combines with
 * the session's display and type.
 */
#include "platform/process/DesktopSession.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>

namespace kv::process {

namespace {

const char* const kSessionsFolder = "/run/systemd/sessions";

// Parses one KEY=VALUE file into session, named after the file; unknown keys are ignored. Returns
// true only when a UID line held a complete decimal number, so ReadLoginSessions drops a file
// without one.
bool ReadSession(const std::filesystem::path& file, LoginSession& session) {
    std::ifstream in(file);
    if (!in)
        return false;
    session.id = file.filename().string();
    bool haveUid = false;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos || line.starts_with('#'))
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "UID") {
            char* end = nullptr;
            const unsigned long uid = std::strtoul(value.c_str(), &end, 10);
            // end must reach the end of the text: "1000" counts, while "10x" or an empty value
            // leaves haveUid false; a later UID line overrides an earlier one.
            haveUid = !value.empty() && end && *end == '\0';
            session.uid = static_cast<uid_t>(uid);
        } else if (key == "USER") {
            session.user = value;
        } else if (key == "TYPE") {
            session.type = value;
        } else if (key == "STATE") {
            session.state = value;
        } else if (key == "ACTIVE") {
            session.active = value == "1";
        } else if (key == "REMOTE") {
            session.remote = value == "1";
        } else if (key == "DISPLAY") {
            session.display = value;
        }
    }
    return haveUid;
}

bool Graphical(const LoginSession& s) {
    if (s.state == "closing")
        return false;
    // An x11 session without a DISPLAY value has nothing to connect to; any wayland session
    // counts, whatever its display.
    if (s.type == "x11")
        return !s.display.empty();
    return s.type == "wayland";
}

} // namespace

std::vector<LoginSession> ReadLoginSessions(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // Any error ends the listing quietly, so an unreadable folder gives an empty list rather than
    // an exception.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        if (it->is_regular_file(ec))
            files.push_back(it->path());
    // Sorted so that the picker's tie-break, where the first one seen wins, follows the file
    // names.
    std::sort(files.begin(), files.end());
    std::vector<LoginSession> sessions;
    for (const auto& file : files) {
        LoginSession s;
        if (ReadSession(file, s))
            sessions.push_back(std::move(s));
    }
    return sessions;
}

std::vector<LoginSession> ReadLoginSessions() {
    const char* folder = std::getenv("KAVREN_LOGIN_SESSIONS");
    return ReadLoginSessions(folder && *folder ? folder : kSessionsFolder);
}

std::optional<Account> LookUpAccount(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    Account account;
    account.uid = pw.pw_uid;
    account.gid = pw.pw_gid;
    account.name = pw.pw_name;
    account.home = pw.pw_dir ? pw.pw_dir : "/";
    // getgrouplist returns -1 and stores the needed count when the buffer is too small, so the
    // loop grows the vector and retries; the final resize trims it to the groups found.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    while (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0)
        groups.resize(static_cast<std::size_t>(count));
    groups.resize(static_cast<std::size_t>(count));
    account.groups = std::move(groups);
    return account;
}

bool AccountInGroup(uid_t uid, gid_t group) {
    const std::optional<Account> account = LookUpAccount(uid);
    return account &&
           (account->gid == group || std::find(account->groups.begin(), account->groups.end(),
                                               group) != account->groups.end());
}

std::optional<LoginSession> PickDesktopSession(const std::vector<LoginSession>& sessions,
                                               gid_t group) {
    std::optional<LoginSession> best;
    // Being active outweighs being local: active and remote scores 2, inactive and local 1, active
    // and local 3. The strict comparison keeps the earlier session when scores are equal.
    auto rank = [](const LoginSession& s) { return (s.active ? 2 : 0) + (s.remote ? 0 : 1); };
    for (const LoginSession& s : sessions) {
        // A session of uid 0 is never picked, even when that account is in the group.
        if (!Graphical(s) || s.uid == 0 || !AccountInGroup(s.uid, group))
            continue;
        if (!best || rank(s) > rank(*best))
            best = s;
    }
    return best;
}

std::vector<std::pair<std::string, std::string>> DesktopEnvironment(const LoginSession& session,
                                                                    const Account& account) {
    const std::string runtime = "/run/user/" + std::to_string(account.uid);
    std::vector<std::pair<std::string, std::string>> env;
    if (!session.display.empty())
        env.emplace_back("DISPLAY", session.display);
    if (session.type == "wayland")
        env.emplace_back("WAYLAND_DISPLAY", "wayland-0");
    env.emplace_back("XDG_RUNTIME_DIR", runtime);
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus");
    env.emplace_back("XDG_SESSION_TYPE", session.type);
    env.emplace_back("HOME", account.home);
    env.emplace_back("USER", account.name);
    env.emplace_back("LOGNAME", account.name);
    env.emplace_back("SHELL", "/bin/sh");
    env.emplace_back("PATH", "/usr/local/bin:/usr/bin:/bin");
    return env;
}

} // namespace kv::process
