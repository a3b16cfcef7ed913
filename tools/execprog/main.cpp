// KvExecProg: starts the tray program again after the scheduler service has
// swapped its executable, so that the new tray program is started by a
// process of its own and not by the upgrade batch. Its command line is
// ignored; it does not wait for the tray program.
//
// The upgrade batch runs as the suite's account, from the scheduler
// service, with no display: a tray program started from there would die at
// once. So the launcher starts it in the desktop session of the practice's
// user (a member of the suite's group, found through the login manager) as
// that user, with that session's display, runtime folder and bus. With
// nobody of the group logged on, the tray program is left to its autostart
// entry at the next log-on. Run from inside a desktop session by its user,
// it starts the tray program there.
//
// Only root may start a program as another account, and the launcher runs
// as root only where root owns the install root: on an installation owned
// by the suite's account it becomes that account first, like every program
// of the suite, and leaves the desktop user's tray program to the next
// log-on.

#include "platform/fs/SuiteGroup.h"
#include "platform/process/DesktopSession.h"
#include "platform/process/Process.h"
#include "platform/process/SuiteAccount.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>
#include <unistd.h>

extern char** environ;

namespace {

bool InsideDesktopSession() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return ::geteuid() != 0 && ((display && *display) || (wayland && *wayland));
}

// The suite's own settings go along into the session; nothing else of the
// service's environment does.
void AddSuiteSettings(kv::process::StartInfo& info) {
    for (char** var = environ; var && *var; ++var) {
        const char* eq = std::strchr(*var, '=');
        if (eq && std::strncmp(*var, "KAVREN_", 7) == 0 && eq[1] != '\0')
            info.environment.emplace_back(std::string(*var, static_cast<std::size_t>(eq - *var)),
                                          std::string(eq + 1));
    }
}

// The launcher writes no log file: the line goes to the system log (the
// console when the system log cannot be reached) and to standard error,
// which the upgrade batch passes on to the scheduler.
void Note(const char* line) {
    ::openlog("KvExecProg", LOG_PID | LOG_CONS | LOG_PERROR, LOG_USER);
    ::syslog(LOG_NOTICE, "%s", line);
    ::closelog();
}

// Prepares `info` to start the tray program in the practice user's
// desktop session; false when there is none, or when it is another
// account's and this process is not root (`other` then names its user).
bool IntoDesktopSession(kv::process::StartInfo& info, std::string& other) {
    const std::optional<gid_t> group = kv::fs::SuiteGroupId();
    if (!group)
        return false;
    const std::optional<kv::process::LoginSession> session =
        kv::process::PickDesktopSession(kv::process::ReadLoginSessions(), *group);
    if (!session)
        return false;
    std::optional<kv::process::Account> account = kv::process::LookUpAccount(session->uid);
    if (!account)
        return false;
    if (account->uid != ::geteuid() && ::geteuid() != 0) {
        other = account->name;
        return false;
    }
    info.environment = kv::process::DesktopEnvironment(*session, *account);
    AddSuiteSettings(info);
    info.ownEnvironmentOnly = true;
    if (account->uid != ::geteuid())
        info.account = std::move(account);
    return true;
}

} // namespace

int main() {
    kv::process::EnterAsSuiteAccount();
    kv::process::StartInfo info;
    info.commandLine = "c:\\xav\\bin\\KvSysTray.exe";
    info.workingFolder = "c:\\xav\\bin";
    info.window = kv::process::WindowMode::Minimised;
    std::string other;
    if (!InsideDesktopSession() && !IntoDesktopSession(info, other)) {
        if (other.empty())
            Note("No desktop session of a member of the suite's group, "
                 "the tray program starts at the next log-on");
        else
            Note(("The tray program of " + other +
                  " starts at the next log-on: the suite's account starts no program in "
                  "another account's session")
                     .c_str());
        return 0;
    }
    // The login manager's files name no session of root's that reaches
    // here; should one, the tray program would refuse it anyway.
    if ((info.account ? info.account->uid : ::geteuid()) == 0) {
        Note("The tray program is not started as root: it starts at the next log-on of a "
             "member of the suite's group");
        return 0;
    }
    kv::process::CProcess tray;
    if (!tray.Start(info))
        std::printf("ERROR - Process startup failed!\n");
    return 0;
}
