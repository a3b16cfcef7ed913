#include "platform/process/SuiteAccount.h"

#include "platform/fs/WinError.h"
#include "platform/process/DesktopSession.h"
#include "platform/process/ProgramFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sys/prctl.h>
#include <syslog.h>
#include <unistd.h>

namespace kv::process {

namespace {

Result Refused(std::string reason) {
    return Result{kv::win::ERROR_ACCESS_DENIED, std::move(reason)};
}

std::string Named(const Account& account) {
    return account.name + " (" + std::to_string(account.uid) + ")";
}

} // namespace

bool BecomeAccount(const Account& account) {
    return ::setgroups(account.groups.size(), account.groups.data()) == 0 &&
           ::setresgid(account.gid, account.gid, account.gid) == 0 &&
           ::setresuid(account.uid, account.uid, account.uid) == 0;
}

bool IsOnlyAccount(const Account& account) {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0)
        return false;
    if (ruid != account.uid || euid != account.uid || suid != account.uid || rgid != account.gid ||
        egid != account.gid || sgid != account.gid)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    if (::getgroups(static_cast<int>(groups.size()), groups.data()) !=
        static_cast<int>(groups.size()))
        return false;
    std::vector<gid_t> wanted = account.groups;
    std::sort(groups.begin(), groups.end());
    std::sort(wanted.begin(), wanted.end());
    if (groups != wanted)
        return false;
    // A process that can still take root's ids is root: the attempt must fail.
    const auto keep = static_cast<uid_t>(-1);
    return ::setresuid(keep, 0, keep) != 0 &&
           ::setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1)) != 0;
}

Result SwitchToSuiteAccount() {
    uid_t owner;
    if (::geteuid() != 0 || !InstallingAccount(owner) || owner == 0)
        return {};
    const std::optional<Account> account = LookUpAccount(owner);
    if (!account)
        return Refused("the install root c:\\xav belongs to account " + std::to_string(owner) +
                       ", which has no entry in the account database");
    if (account->gid == 0 ||
        std::find(account->groups.begin(), account->groups.end(), 0) != account->groups.end())
        return Refused("the account " + Named(*account) + " is in root's group");
    if (!BecomeAccount(*account))
        return Refused("the ids of the account " + Named(*account) +
                       " could not be taken: " + std::strerror(errno));
    if (!IsOnlyAccount(*account))
        return Refused("the process kept or could take back root's ids after the switch to " +
                       Named(*account));
    // The kernel makes a process that changed its ids undumpable: its own
    // account could then neither read its /proc entries nor trace it (the
    // sanitizers' leak check does). It holds nothing of root's.
    ::prctl(PR_SET_DUMPABLE, 1);
    ::setenv("HOME", account->home.c_str(), 1);
    ::setenv("USER", account->name.c_str(), 1);
    ::setenv("LOGNAME", account->name.c_str(), 1);
    return {};
}

void EnterAsSuiteAccount() {
    const Result switched = SwitchToSuiteAccount();
    if (switched)
        return;
    const std::string line = "ERROR - Cannot run as the suite's account: " + switched.text + " - " +
                             program_invocation_short_name + " does nothing";
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    ::openlog(program_invocation_short_name, LOG_PID, LOG_DAEMON);
    ::syslog(LOG_ERR, "%s", line.c_str());
    ::closelog();
    std::_Exit(kAccountSwitchFailed);
}

} // namespace kv::process
