#include "platform/process/SuiteAccount.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/WinError.h"
#include "platform/process/DesktopSession.h"
#include "platform/process/ProgramFile.h"
#include "platform/process/RootsSide.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#define KV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_LEAK_CHECKED 1
#endif
#endif

#ifdef KV_LEAK_CHECKED
// The leak check at exit stops the process's threads by tracing them from
// a helper process, which an undumpable process of an account without
// privileges does not allow: it would end a switched program with an error
// of its own. Such a process is not checked for leaks.
extern "C" int __lsan_is_turned_off() {
    return ::prctl(PR_GET_DUMPABLE) == 1 ? 0 : 1;
}
#endif

namespace kv::process {

namespace {

// What systemd gives the unit's supervisor: the same programs are found
// whether the account's process was started by systemd or by root.
constexpr const char* kSafePath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The administration programs of which the install keeps root's own copy.
constexpr std::string_view kRootCopies[] = {"KvReg",     "KvService", "KvRegSetup", "KvScheduler",
                                            "KvCleanup", "KvBatch",   "KvTrayAgent"};

Result Refused(std::string reason) {
    return Result{kv::win::ERROR_ACCESS_DENIED, std::move(reason)};
}

std::string Named(const Account& account) {
    return account.name + " (" + std::to_string(account.uid) + ")";
}

std::string AccountName(uid_t uid) {
    const std::optional<Account> account = LookUpAccount(uid);
    return account ? Named(*account) : std::to_string(uid);
}

// The variables of root's environment that the suite reads: its own
// settings, the queue manager's connection, language and time zone (and,
// in a build with the sanitizers, their options, which the tests set for
// every program).
bool KeptVariable(std::string_view name) {
    if (name.starts_with("KAVREN_") || name.starts_with("LC_"))
        return true;
    for (std::string_view kept : {"MQSERVER", "LANG", "LANGUAGE", "TZ"})
        if (name == kept)
            return true;
#ifdef KV_LEAK_CHECKED
    for (std::string_view kept : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (name == kept)
            return true;
#endif
    return false;
}

// The strings of the environment the program was started with stay where
// the kernel put them, and /proc/<pid>/environ shows that block whatever
// the process's variables are now: the kept ones are written over it (when
// they fit) and the rest of it is cleared.
void OverwriteStartingEnvironment() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return;
    std::istringstream fields(text.substr(close + 1));
    // The block's start and end are the 50th and 51st fields, the state
    // (after the name) the 3rd.
    std::uintptr_t start = 0, end = 0;
    std::string field;
    for (int n = 3; n <= 51 && fields >> field; ++n) {
        if (n == 50)
            start = std::stoull(field);
        else if (n == 51)
            end = std::stoull(field);
    }
    if (start == 0 || end <= start)
        return;
    std::string block;
    for (char** var = environ; var && *var; ++var)
        block.append(*var).push_back('\0');
    char* area = reinterpret_cast<char*>(start);
    const std::size_t size = end - start;
    if (block.size() > size)
        block.clear();
    std::memcpy(area, block.data(), block.size());
    std::memset(area + block.size(), 0, size - block.size());
}

void KeepSuiteEnvironment(const Account& account) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (char** var = environ; var && *var; ++var) {
        const std::string_view entry(*var);
        const auto eq = entry.find('=');
        if (eq != std::string_view::npos && KeptVariable(entry.substr(0, eq)))
            kept.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    ::clearenv();
    for (const auto& [name, value] : kept)
        ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("PATH", kSafePath, 1);
    ::setenv("HOME", account.home.c_str(), 1);
    ::setenv("USER", account.name.c_str(), 1);
    ::setenv("LOGNAME", account.name.c_str(), 1);
    OverwriteStartingEnvironment();
}

// Gives up the controlling terminal, which is root's, where no standard
// descriptor needed root's side (all of them /dev/null): a process of the
// account that has it as its own could open it again through /dev/tty, or
// push input into it (TIOCSTI) that root's shell then reads. The process
// stays in its process group, so the terminal's interrupt key still
// reaches it. A session leader (started without a shell) hangs up its
// foreground when it lets go: that hang-up is its own and is ignored.
Result LeaveTerminal() {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (tty < 0)
        return {}; // none
    const bool leader = ::getsid(0) == ::getpid();
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    if (leader)
        ::sigaction(SIGHUP, &ignore, &before);
    const int done = ::ioctl(tty, TIOCNOTTY);
    const int error = errno;
    if (leader)
        ::sigaction(SIGHUP, &before, nullptr);
    ::close(tty);
    if (done != 0)
        return Refused(std::string("the process could not leave root's terminal: ") +
                       std::strerror(error));
    return {};
}

// Descriptors that root's process left open (a file of root's, a socket)
// must not become the account's.
void CloseInheritedDescriptors() {
    if (::close_range(3, ~0U, 0) == 0)
        return;
    const long most = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (long fd = 3; fd < most; ++fd)
        ::close(static_cast<int>(fd));
}

// Why another account could change `path` (a program file, or a folder
// on its way); empty when it cannot.
std::string ChangeableBecause(const std::string& path, bool folder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "[" + path + "] cannot be examined";
    if (st.st_uid != 0)
        return "[" + path + "] belongs to account " + AccountName(st.st_uid);
    // In a folder with the sticky bit only an entry's owner replaces it,
    // and the entry is examined too.
    if (folder && (st.st_mode & S_ISVTX))
        return {};
    if (st.st_mode & S_IWOTH)
        return "[" + path + "] is writable by every account";
    if (st.st_mode & S_IWGRP)
        return "[" + path + "] is writable by group " + std::to_string(st.st_gid);
    return {};
}

bool IsRootCopy(std::string_view name) {
    return std::find(std::begin(kRootCopies), std::end(kRootCopies), name) != std::end(kRootCopies);
}

void Announce(int priority, const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    ::openlog(program_invocation_short_name, LOG_PID, LOG_DAEMON);
    ::syslog(priority, "%s", line.c_str());
    ::closelog();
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
    // Before the account database is asked, which may keep a descriptor
    // of its own open.
    CloseInheritedDescriptors();
    const std::optional<Account> account = LookUpAccount(owner);
    if (!account)
        return Refused("the install root c:\\xav belongs to account " + std::to_string(owner) +
                       ", which has no entry in the account database");
    if (account->gid == 0 ||
        std::find(account->groups.begin(), account->groups.end(), 0) != account->groups.end())
        return Refused("the account " + Named(*account) + " is in root's group");
    // Root's terminal, environment, descriptors and folder are left while
    // the process is still root's: the account never sees them. Root's
    // standard descriptors stay with root's side, which passes the
    // program's output and root's input; without any to pass, the process
    // only lets go of root's terminal.
    bool split = false;
    if (Result handed = SplitOffRootsSide(split); !handed)
        return handed;
    if (Result left = split ? Result{} : LeaveTerminal(); !left)
        return left;
    KeepSuiteEnvironment(*account);
    if (::chdir("/") != 0)
        return Refused(std::string("the process could not leave root's folder: ") +
                       std::strerror(errno));
    if (!BecomeAccount(*account))
        return Refused("the ids of the account " + Named(*account) +
                       " could not be taken: " + std::strerror(errno));
    if (!IsOnlyAccount(*account))
        return Refused("the process kept or could take back root's ids after the switch to " +
                       Named(*account));
    // The kernel makes a process that changed its ids undumpable unless
    // fs.suid_dumpable says otherwise; it must stay so, whatever that says.
    if (::prctl(PR_SET_DUMPABLE, 0) != 0 || ::prctl(PR_GET_DUMPABLE) != 0)
        return Refused("the process could not be kept from the account's debuggers");
    return {};
}

bool RunsAsSuiteAccount() {
    uid_t owner;
    return InstallingAccount(owner) && owner == ::geteuid();
}

std::string RootStartWarning() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    const std::filesystem::path bin =
        std::filesystem::weakly_canonical(kv::fs::HostPath("c:\\xav\\bin"), ec);
    if (ec || self.parent_path() != bin)
        return {};
    std::string why = ChangeableBecause(self.string(), false);
    for (std::filesystem::path folder = self.parent_path(); why.empty();
         folder = folder.parent_path()) {
        why = ChangeableBecause(folder.string(), true);
        if (folder == folder.root_path())
            break;
    }
    if (why.empty())
        return {};
    std::string name = self.filename().string();
    if (name.size() > 4 && std::string_view(name).substr(name.size() - 4) == ".exe")
        name.resize(name.size() - 4);
    const std::string instead =
        IsRootCopy(name) ? std::string(kRootProgramFolder) + "/" + name + ", root's own copy,"
                         : std::string("it as the suite's account");
    return "WARNING - " + std::string(program_invocation_short_name) +
           " was started as root from [" + self.string() + "], which another account can change (" +
           why + "): start " + instead + " instead";
}

void EnterAsSuiteAccount() {
    // Looked at after the switch, which closes what root left open before
    // anything else is opened.
    const bool root = ::geteuid() == 0;
    const Result switched = SwitchToSuiteAccount();
    const std::string warning = root ? RootStartWarning() : std::string();
    if (!warning.empty())
        Announce(LOG_WARNING, warning);
    if (switched)
        return;
    Announce(LOG_ERR, "ERROR - Cannot run as the suite's account: " + switched.text + " - " +
                          program_invocation_short_name + " does nothing");
    std::_Exit(kAccountSwitchFailed);
}

void RefuseRoot() {
    if (::geteuid() != 0)
        return;
    Announce(LOG_ERR, "ERROR - " + std::string(program_invocation_short_name) +
                          " does not run as root: start it in the desktop session of a member "
                          "of the suite's group, as that member - nothing done");
    std::_Exit(kRootRefused);
}

void RefuseOtherAccounts() {
    uid_t owner;
    const uid_t self = ::geteuid();
    // A tree of root's (a test's, a developer's) has no account of its own
    // to keep the work.
    if (self == 0 || !InstallingAccount(owner) || owner == 0 || owner == self)
        return;
    Announce(LOG_ERR, "ERROR - " + std::string(program_invocation_short_name) +
                          " runs as the suite's account " + AccountName(owner) +
                          " only: a desktop user asks for a run from the tray program - "
                          "nothing done");
    std::_Exit(kOtherAccountRefused);
}

} // namespace kv::process
