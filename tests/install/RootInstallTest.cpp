// scripts/install.sh run by root with the suite's own account, first and
// again over a tree that the account has been using (as an upgrade or a
// repair does): root runs none of the account's programs, writes nothing
// through a link the account put in the tree, and starts the tray program
// for nobody through the account's file; the desktop user's tray finds its
// log folder and its single-instance mutex ready, and the practice's staff
// may save the configuration. A second install gives desktop users' files
// back to the account, and no member reads the broker password. Each test
// has its own account, drive tree, store, runtime folder and prefix (root's
// own folder for root's copies).

#include "platform/fs/AccessList.h"
#include "platform/sync/NamedMutex.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/SuiteAccountTree.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <optional>
#include <ostream>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kv::test;
namespace fs = std::filesystem;

struct FileState {
    bool exists = false;
    std::string content;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<std::string> entries; // of a folder
    bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& s, std::ostream* os) {
    if (!s.exists) {
        *os << "(none)";
        return;
    }
    *os << "mode " << std::oct << s.mode << std::dec << ", owner " << s.uid << ":" << s.gid
        << ", content [" << s.content << "], " << s.entries.size() << " entries";
}

FileState StateOf(const std::string& hostPath) {
    FileState state;
    struct stat st {};
    if (::lstat(hostPath.c_str(), &st) != 0)
        return state;
    state = {true, {}, st.st_mode & 07777, st.st_uid, st.st_gid, {}};
    if (S_ISDIR(st.st_mode)) {
        for (const auto& entry : fs::directory_iterator(hostPath))
            state.entries.push_back(entry.path().filename().string());
    } else {
        std::ifstream in(hostPath, std::ios::binary);
        state.content.assign(std::istreambuf_iterator<char>(in), {});
    }
    return state;
}

// A process of another account: `groups` its only supplementary groups.
pid_t StartAs(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
            ::setuid(uid) != 0)
            ::_exit(126);
        ::_exit(body());
    }
    return pid;
}

int ExitOf(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class RootInstallTest : public TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        std::string why;
        ASSERT_TRUE(m_account.Made(&why)) << why;
        m_group.emplace("KAVREN_GROUP", m_account.name());
        // Every account passes through the test's folder, as through /var/lib.
        OtherAccount::OpenPathTo(scratch() + "/state");
        const struct passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        m_nobody = nobody->pw_uid;
        m_nogroup = nobody->pw_gid;
    }
    void TearDown() override {
        m_group.reset();
        TempDriveTree::TearDown();
    }

    // A desktop user in the suite's group.
    pid_t StartAsMember(const std::function<int()>& body) const {
        return StartAs(m_nobody, m_nogroup, {m_account.gid()}, body);
    }

    // A build of stand-ins (the tray's notes who started it, and with which
    // drive tree) with the real KvReg and root's install helper, unless
    // `without` names them, and the real programs that `real` names.
    std::string Build(const std::vector<std::string>& without = {},
                      const std::vector<std::string>& real = {}) const {
        const std::string build = scratch() + "/build";
        fs::remove_all(build);
        fs::create_directories(build + "/bin");
        auto has = [&](const std::string& name) {
            return std::find(without.begin(), without.end(), name) == without.end();
        };
        for (const char* program : {"Kavren", "KvScheduler", "KvCleanup", "KvSysTray",
                                    "KvConfigure", "KvService", "KvRegSetup", "KvBatch"}) {
            if (!has(program))
                continue;
            if (std::find(real.begin(), real.end(), program) != real.end()) {
                fs::create_symlink(BuiltProgram(program), build + "/bin/" + program);
                continue;
            }
            const std::string path = build + "/bin/" + program;
            std::ofstream(path) << (std::string(program) == "KvSysTray"
                                        ? "#!/bin/sh\necho \"$(id -u) $KAVREN_DRIVES\" >"
                                          " \"$KAVREN_DRIVES/c/xav/temp/tray-started\"\n"
                                        : "#!/bin/sh\nexit 0\n");
            ::chmod(path.c_str(), 0755);
        }
        for (const char* program : {"KvReg", "kavren-giveback"})
            if (has(program))
                fs::create_symlink(BuiltProgram(program), build + "/bin/" + program);
        // Real programs that have no stand-in (the tray programs' agent).
        for (const std::string& program : real)
            if (!fs::is_symlink(build + "/bin/" + program))
                fs::create_symlink(BuiltProgram(program), build + "/bin/" + program);
        return build;
    }

    ProgramOutcome Install(const std::string& build,
                           std::map<std::string, std::string> env = {}) const {
        env["KAVREN_ACCOUNT"] = m_account.name();
        env["KAVREN_GROUP"] = m_account.name();
        env["KAVREN_PREFIX"] = Prefix();
        return RunProgram(std::string(KAVREN_SOURCE_DIR) + "/scripts/install.sh",
                          {build, scratch() + "/drives"}, env, std::chrono::seconds(60));
    }

    std::string Prefix() const { return scratch() + "/prefix"; }

    // Puts a link at a name of the account's tree, as the account would.
    void LinkAsTheAccount(const std::string& hostPath, const std::string& target) const {
        fs::remove(hostPath);
        fs::create_symlink(target, hostPath);
        ASSERT_EQ(::lchown(hostPath.c_str(), m_account.uid(), m_account.gid()), 0) << hostPath;
    }

    // A file of root's outside the tree, which nothing may change.
    std::string Outside(const std::string& name, bool folder) const {
        const std::string path = scratch() + "/outside/" + name;
        fs::create_directories(scratch() + "/outside");
        if (folder)
            fs::create_directory(path);
        else
            std::ofstream(path) << "root's own\n";
        ::chmod(path.c_str(), folder ? 0700 : 0600);
        return path;
    }

    TestAccount m_account;
    std::optional<ScopedVariable> m_group;
    uid_t m_nobody = 65534;
    gid_t m_nogroup = 65534;
};

TEST_F(RootInstallTest, ASecondInstallWritesNothingThroughTheAccountsLinks) {
    const std::string build = Build();
    const ProgramOutcome first = Install(build);
    ASSERT_EQ(first.exitCode, 0) << first.output;

    // The account puts a link at a name the install writes, one at a time:
    // what it points at, outside the tree, stays as it was, and the name is
    // as a first install leaves it.
    const std::string run = scratch() + "/run";
    const struct {
        std::string name; // host path in the tree
        bool folder;
        std::optional<kv::fs::FolderAccess> access; // as a first install leaves it
    } kCases[] = {
        {host("c:\\xav\\bin\\KvSysTray.desktop"), false, std::nullopt},
        {host("c:\\xav\\temp"), true, kv::fs::FolderAccess::GroupAddsOwn},
        {host("c:\\xav\\bin"), true, kv::fs::FolderAccess::OwnerWrites},
        {run + "/mutex", true, std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string target = Outside(fs::path(c.name).filename().string(), c.folder);
        const FileState before = StateOf(target);
        if (c.folder)
            fs::rename(c.name, c.name + ".away");
        LinkAsTheAccount(c.name, target);

        const ProgramOutcome again = Install(build);
        EXPECT_EQ(again.exitCode, 0) << again.output;
        EXPECT_EQ(StateOf(target), before) << again.output;
        EXPECT_FALSE(fs::is_symlink(c.name));
        if (c.access) {
            const std::string suitePath = "c:\\xav\\" + fs::path(c.name).filename().string();
            EXPECT_TRUE(kv::fs::HasSharedAccess(suitePath, *c.access));
        }
    }
    EXPECT_TRUE(exists("c:\\xav\\bin\\Kavren.exe"));
    EXPECT_EQ(StateOf(run + "/mutex").mode, 03770u);
}

// The account left programs of its own where the install runs one: the
// registry store's first open (KvReg) and the services' registration. They
// would write the account id they ran as.
TEST_F(RootInstallTest, NoProgramOfTheAccountRunsAsRoot) {
    const std::string build = Build({"KvReg", "KvScheduler", "KvCleanup"});
    const ProgramOutcome first = Install(build);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const std::vector<std::string> planted = {"KvReg", "KvScheduler.exe", "KvCleanup.exe"};
    for (const std::string& program : planted) {
        const std::string path = host("c:\\xav\\bin\\" + program);
        std::ofstream(path) << "#!/bin/sh\nid -u >'" << host("c:\\xav\\temp") << "/ran-" << program
                            << "'\n";
        ASSERT_EQ(::chown(path.c_str(), m_account.uid(), m_account.gid()), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0750), 0);
    }

    const ProgramOutcome second = Install(build, {{"KAVREN_INSTALL_SERVICES", "1"}});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    // Nor as the account: the install runs only what it has just put there.
    for (const std::string& program : planted)
        EXPECT_EQ(readFile("c:\\xav\\temp\\ran-" + program), "") << program << " was run";
    // What root runs by hand is root's own: the commands the build had.
    for (const char* command : {"KvService", "KvRegSetup", "KvBatch"}) {
        for (const std::string& path :
             {Prefix() + "/sbin/" + command, Prefix() + "/lib/kavren/" + command}) {
            const FileState file = StateOf(path);
            ASSERT_TRUE(file.exists) << path;
            EXPECT_EQ(file.uid, 0u) << path;
            EXPECT_EQ(file.mode & 022, 0u) << path;
        }
    }
}

// The tray starts with every desktop session through root's launcher: for
// a member of the suite's group it starts the tray program with the drive
// tree set; for root it says why not and starts nothing.
TEST_F(RootInstallTest, TheTrayStartsForAMemberAndNeverForRoot) {
    const ProgramOutcome install = Install(Build());
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const std::string launcher = Prefix() + "/lib/kavren/kavren-tray";
    const std::string entry = StateOf(Prefix() + "/lib/kavren/KvSysTray.desktop").content;
    EXPECT_NE(entry.find("\nExec=" + launcher + "\n"), std::string::npos) << entry;
    EXPECT_FALSE(exists("c:\\xav\\bin\\KvSysTray.desktop"));
    const FileState launcherFile = StateOf(launcher);
    EXPECT_EQ(launcherFile.uid, 0u);
    EXPECT_EQ(launcherFile.mode & 022, 0u);

    const ProgramOutcome asRoot = RunProgram(launcher, {});
    EXPECT_NE(asRoot.exitCode, 0);
    EXPECT_NE(asRoot.output.find("KvSysTray is not started for root"), std::string::npos)
        << asRoot.output;
    EXPECT_FALSE(exists("c:\\xav\\temp\\tray-started"));

    const std::string drives = scratch() + "/drives";
    const int member = ExitOf(StartAsMember([&] {
        ::unsetenv("KAVREN_DRIVES");
        ::execl(launcher.c_str(), launcher.c_str(), nullptr);
        return 127;
    }));
    EXPECT_EQ(member, 0);
    EXPECT_EQ(readFile("c:\\xav\\temp\\tray-started"),
              std::to_string(m_nobody) + " " + drives + "\n");
}

// On a fresh installation the desktop user's tray (a member of the group)
// writes its log and takes its single-instance mutex; a second tray and the
// scheduler (the account) see it held.
TEST_F(RootInstallTest, TheDesktopUsersTrayStartsOnAFreshInstall) {
    const ProgramOutcome install = Install(Build());
    ASSERT_EQ(install.exitCode, 0) << install.output;
    OtherAccount::OpenPathTo(scratch() + "/run");
    EXPECT_TRUE(kv::fs::HasSharedAccess("c:\\xav\\log", kv::fs::FolderAccess::GroupAddsOwn));
    const FileState mutexFolder = StateOf(scratch() + "/run/mutex");
    EXPECT_EQ(mutexFolder.mode, 03770u);
    EXPECT_EQ(mutexFolder.gid, m_account.gid());
    constexpr const char* kTray = "Global\\SYS_TRAY_TOOL";

    EXPECT_EQ(ExitOf(StartAsMember([&] {
                  std::ofstream log(host("c:\\xav\\log\\KvSysTrayTool.2026_01_01.txt"));
                  log << "LOG OPEN\n";
                  return log.good() ? 0 : 1;
              })),
              0)
        << "the tray cannot write its log";

    int held[2], done[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t tray = StartAsMember([&] {
        ::close(held[0]);
        ::close(done[1]); // so that the test's close ends the wait below
        kv::sync::CNamedMutex mutex;
        bool existed = true;
        const kv::sync::Status made = mutex.Create(kTray, true, &existed);
        const char answer = made.ok() && !existed ? 'y' : 'n';
        (void)!::write(held[1], &answer, 1);
        char wait;
        (void)!::read(done[0], &wait, 1);
        return answer == 'y' ? 0 : 1;
    });
    ::close(held[1]);
    ::close(done[0]);
    char answer = 0;
    ASSERT_EQ(::read(held[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y') << "the first tray could not make its mutex";

    const std::function<int()> seesItHeld = [&] {
        kv::sync::CNamedMutex mutex;
        bool existed = false;
        if (!mutex.Create(kTray, true, &existed).ok())
            return 1;
        return existed && mutex.Wait(0) == kv::sync::WAIT_TIMEOUT ? 0 : 2;
    };
    EXPECT_EQ(ExitOf(StartAsMember(seesItHeld)), 0) << "a second tray";
    EXPECT_EQ(ExitOf(StartAs(m_account.uid(), m_account.gid(), {m_account.gid()}, seesItHeld)), 0)
        << "the scheduler";
    ::close(done[1]);
    EXPECT_EQ(ExitOf(tray), answer == 'y' ? 0 : 1);
    ::close(held[0]);
}

// The practice's staff save the configuration in the editor, as desktop
// users in the group; its copies and the keys stay the owner's to write.
TEST_F(RootInstallTest, TheGroupSavesTheConfigurationAndNobodyElseReadsIt) {
    const std::string build = Build();
    const ProgramOutcome first = Install(build);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    // As the client writes them, the account's.
    const struct {
        const char* file;
        mode_t written;
        mode_t installed;
    } kFiles[] = {
        {"c:\\xav\\config\\KavrenConfig.xml", 0640, 0660},
        {"c:\\xav\\log\\Config_20260101.xml", 0660, 0640},
    };
    for (const auto& f : kFiles) {
        writeFile(f.file, "<Config/>");
        ASSERT_EQ(::chown(host(f.file).c_str(), m_account.uid(), m_account.gid()), 0);
        ASSERT_EQ(::chmod(host(f.file).c_str(), f.written), 0);
    }

    const ProgramOutcome second = Install(build);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    for (const auto& f : kFiles) {
        const FileState state = StateOf(host(f.file));
        EXPECT_EQ(state.mode, f.installed) << f.file;
        EXPECT_EQ(state.uid, m_account.uid()) << f.file;
        EXPECT_EQ(state.gid, m_account.gid()) << f.file;
    }
    const std::string config = host("c:\\xav\\config\\KavrenConfig.xml");
    auto opens = [&](int flags) {
        return [&config, flags] { return ::open(config.c_str(), flags) >= 0 ? 0 : 1; };
    };
    EXPECT_EQ(ExitOf(StartAsMember(opens(O_WRONLY | O_APPEND))), 0) << "a member saves it";
    EXPECT_EQ(ExitOf(StartAs(m_nobody, m_nogroup, {}, opens(O_RDONLY))), 1)
        << "another account reads it";
}

// Root goes only through folders that nobody else may change: a link, or
// another account's folder, on the way to its own folder or to the tree is
// refused, and nothing is written there.
TEST_F(RootInstallTest, RootRefusesAWayThatAnotherAccountCanChange) {
    const std::string elsewhere = Outside("elsewhere", true);
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::string refused;
    } kCases[] = {
        {"the prefix is a link", [&] { fs::create_symlink(elsewhere, Prefix()); },
         Prefix() + " is a link"},
        {"the prefix is another account's",
         [&] {
             fs::create_directory(Prefix());
             ASSERT_EQ(::chown(Prefix().c_str(), m_nobody, m_nogroup), 0);
         },
         Prefix() + " belongs to account"},
        {"a folder above the tree may be changed by every account",
         [&] { ASSERT_EQ(::chmod((scratch() + "/drives").c_str(), 0777), 0); },
         scratch() + "/drives may be changed by other accounts"},
    };
    const std::string build = Build();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Prefix());
        ::chmod((scratch() + "/drives").c_str(), 0755);
        c.prepare();
        const ProgramOutcome install = Install(build);
        EXPECT_NE(install.exitCode, 0) << install.output;
        EXPECT_NE(install.output.find(c.refused), std::string::npos) << install.output;
        EXPECT_TRUE(StateOf(elsewhere).entries.empty());
        EXPECT_FALSE(exists("c:\\xav\\bin\\Kavren.exe"));
    }
}

// The desktop asks, the account runs: two desktop users of the group ask
// the account's agent (started by root's own command, as without systemd)
// for client runs, the way their tray programs ask. Every process of each
// run is the account's, what the runs leave belongs to the account alone,
// and no log says that something was not permitted. An account outside the
// group cannot ask.
TEST_F(RootInstallTest, DesktopUsersAskTheAccountForTheirRuns) {
    const ProgramOutcome install = Install(Build({}, {"KvTrayAgent", "KvBatch"}));
    ASSERT_EQ(install.exitCode, 0) << install.output;
    // A stand-in client of the account's: the account ids of itself, of the
    // runner that runs RunNow.bat and of what started the runner, and a
    // file of its own, as a run's results are.
    const std::string client = host("c:\\xav\\bin\\Kavren.exe");
    std::ofstream(client) << "#!/bin/sh\n"
                             "uid() { awk '/^Uid:/{print $2}' /proc/$1/status; }\n"
                             "starter=$(awk '/^PPid:/{print $2}' /proc/$PPID/status)\n"
                             "echo \"$(id -u) $(uid $PPID) $(uid $starter)\" >> '"
                          << host("c:\\xav\\temp") << "/ran.txt'\n"
                          << "echo result > '" << host("c:\\xav\\temp") << "/result.$$'\n";
    ASSERT_EQ(::chown(client.c_str(), m_account.uid(), m_account.gid()), 0);
    ASSERT_EQ(::chmod(client.c_str(), 0750), 0);
    OtherAccount::OpenPathTo(scratch() + "/run");

    // The agent, by root's own command.
    const std::string agentOutput = scratch() + "/agent.out";
    const pid_t agent = ::fork();
    if (agent == 0) {
        const int out = ::open(agentOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const std::string command = Prefix() + "/sbin/KvTrayAgent";
        ::execl(command.c_str(), command.c_str(), nullptr);
        ::_exit(127);
    }
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{agent};
    const std::string socket = scratch() + "/run/tray.sock";
    for (int i = 0; i < 300 && !fs::exists(socket); ++i)
        ::usleep(20000);
    ASSERT_TRUE(fs::exists(socket)) << StateOf(agentOutput).content;

    const std::string ask = host("c:\\xav\\bin\\KvTrayAgent.exe");
    const std::string answers = scratch() + "/answers";
    fs::create_directory(answers);
    ::chmod(answers.c_str(), 0777);
    // An account outside the group has no program of the suite's to run:
    // it asks with a build of its own.
    const std::string ownBuild = BuiltProgram("KvTrayAgent");
    OtherAccount::OpenPathTo(fs::path(ownBuild).parent_path().string());
    const auto asking = [&](const std::string& who, const std::string& program) {
        return [&, who, program] {
            const int out =
                ::open((answers + "/" + who).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(program.c_str(), program.c_str(), "run", nullptr);
            return 127;
        };
    };
    const uid_t second = UnknownAccountId();
    EXPECT_EQ(ExitOf(StartAsMember(asking("first", ask))), 0)
        << StateOf(answers + "/first").content;
    EXPECT_EQ(ExitOf(StartAs(second, m_nogroup, {m_account.gid()}, asking("second", ask))), 0)
        << StateOf(answers + "/second").content;
    EXPECT_EQ(ExitOf(StartAs(m_nobody, m_nogroup, {}, asking("outsider", ownBuild))), 1);
    EXPECT_NE(StateOf(answers + "/outsider")
                  .content.find("Cannot ask the suite's account to "
                                "run Kavren: [" +
                                socket + "]: Permission denied"),
              std::string::npos)
        << StateOf(answers + "/outsider").content;

    const std::string account = std::to_string(m_account.uid());
    const std::string asTheAccount = account + " " + account + " " + account + "\n";
    EXPECT_EQ(readFile("c:\\xav\\temp\\ran.txt"), asTheAccount + asTheAccount);
    // Nothing under the install root is a desktop user's, and no log says
    // that something was not permitted.
    for (const auto& entry : fs::recursive_directory_iterator(scratch() + "/drives")) {
        const FileState file = StateOf(entry.path().string());
        EXPECT_TRUE(file.uid != m_nobody && file.uid != second) << entry.path();
        if (entry.path().parent_path() == host("c:\\xav\\log"))
            EXPECT_EQ(file.content.find("Operation not permitted"), std::string::npos)
                << entry.path() << ": " << file.content;
    }
    const std::string agentLog = [&] {
        std::string all;
        for (const auto& entry : fs::directory_iterator(host("c:\\xav\\log")))
            if (entry.path().filename().string().rfind("KvTrayAgent.", 0) == 0)
                all += StateOf(entry.path().string()).content;
        return all;
    }();
    EXPECT_NE(agentLog.find("|Client run asked for by nobody (uid " + std::to_string(m_nobody)),
              std::string::npos)
        << agentLog;
}

// Desktop users' runs of an earlier version left files of theirs where the
// suite writes (results, the client's logs, the key rings, a download, a
// folder of web pages with a page). A second install gives each back to the
// account, unchanged, the secret key ring the account could not even read
// included, and leaves alone what a desktop user writes by design and
// what is not a member's plain file of one name.
TEST_F(RootInstallTest, ASecondInstallGivesDesktopUsersFilesBackAndLeavesTheirOwnAlone) {
    TestAccount desktop;
    std::string why;
    ASSERT_TRUE(desktop.Made(&why)) << why;
    ASSERT_TRUE(desktop.Join(m_account.name()));
    const std::string build = Build();
    const ProgramOutcome first = Install(build);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    // The account's runs made the results' folders.
    for (const char* folder : {"c:\\xav\\path", "c:\\xav\\path\\old"}) {
        ASSERT_TRUE(kv::fs::CreateSharedDirectory(folder)) << folder;
        ASSERT_EQ(::chown(host(folder).c_str(), m_account.uid(), m_account.gid()), 0);
    }
    OtherAccount::OpenPathTo(scratch() + "/run");
    const std::string outside = scratch() + "/desktop";
    fs::create_directories(outside);
    ASSERT_EQ(::chown(outside.c_str(), desktop.uid(), desktop.gid()), 0);

    enum Outcome { GivenBack, Kept };
    const struct {
        std::string file;
        mode_t mode;
        Outcome outcome;
    } kFiles[] = {
        {host("c:\\xav\\path\\old\\P1234.pit"), 0640, GivenBack},
        {host("c:\\xav\\log\\Kavren.20260101.txt"), 0640, GivenBack},
        {host("c:\\xav\\log\\Config_20260101120000.xml"), 0640, GivenBack},
        {host("c:\\xav\\security\\pubring.pgp"), 0640, GivenBack},
        {host("c:\\xav\\security\\secring.pgp"), 0600, GivenBack},
        {host("c:\\xav\\temp\\kavren_update.exe"), 0640, GivenBack},
        {host("c:\\xav\\content\\pages\\index.html"), 0600, GivenBack},
        {host("c:\\xav\\log\\KvSysTrayTool.2026_01_01.txt"), 0640, Kept},
        {host("c:\\xav\\log\\KvConfigure.2026_01_01.txt"), 0640, Kept},
        {host("c:\\xav\\config\\schedule.xml"), 0640, Kept},
        {host("c:\\xav\\config\\LastRun.txt"), 0640, Kept},
        {scratch() + "/run/mutex/Global_SYS_TRAY_TOOL", 0640, Kept},
        // A second name outside the tree: root hands over no file that is
        // also somewhere else.
        {host("c:\\xav\\security\\0x1234ABCD.key"), 0600, Kept},
    };
    const std::string linked = outside + "/also-the-key";
    const int made = ExitOf(StartAs(desktop.uid(), desktop.gid(), {m_account.gid()}, [&] {
        ::umask(022);
        if (::mkdir(host("c:\\xav\\content\\pages").c_str(), 0750) != 0)
            return 1;
        int n = 10;
        for (const auto& f : kFiles) {
            const int fd = ::open(f.file.c_str(), O_WRONLY | O_CREAT | O_EXCL, f.mode);
            if (fd < 0 || ::write(fd, f.file.data(), f.file.size()) < 0 || ::close(fd) != 0)
                return n;
            ++n;
        }
        return ::link(host("c:\\xav\\security\\0x1234ABCD.key").c_str(), linked.c_str()) == 0 ? 0
                                                                                              : 3;
    }));
    ASSERT_EQ(made, 0);
    // Not a member's: a file of an account outside the group, and a link.
    const std::string stranger = host("c:\\xav\\security\\stranger.key");
    std::ofstream(stranger) << "not a member's";
    ASSERT_EQ(::chown(stranger.c_str(), m_nobody, m_nogroup), 0);
    ASSERT_EQ(::chmod(stranger.c_str(), 0600), 0);
    const std::string target = Outside("target", false);
    const FileState targetBefore = StateOf(target);
    const std::string link = host("c:\\xav\\temp\\planted");
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), desktop.uid(), desktop.gid()), 0);

    const ProgramOutcome second = Install(build);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    for (const auto& f : kFiles) {
        SCOPED_TRACE(f.file);
        const FileState state = StateOf(f.file);
        EXPECT_EQ(state.content, f.file);
        EXPECT_EQ(state.uid, f.outcome == GivenBack ? m_account.uid() : desktop.uid());
        EXPECT_EQ(state.mode, f.mode);
    }
    EXPECT_EQ(StateOf(host("c:\\xav\\content\\pages")).uid, m_account.uid());
    EXPECT_EQ(StateOf(linked).uid, desktop.uid());
    EXPECT_EQ(StateOf(stranger).uid, m_nobody);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(StateOf(target), targetBefore);
    EXPECT_NE(second.output.find("security/stranger.key is left as it is: it belongs to nobody"),
              std::string::npos)
        << second.output;
    // The account reads its secret ring again; a member of the group does not.
    const std::string secring = host("c:\\xav\\security\\secring.pgp");
    auto reads = [&secring] { return ::open(secring.c_str(), O_RDONLY) >= 0 ? 0 : 1; };
    EXPECT_EQ(ExitOf(StartAs(m_account.uid(), m_account.gid(), {m_account.gid()}, reads)), 0);
    EXPECT_EQ(ExitOf(StartAs(desktop.uid(), desktop.gid(), {m_account.gid()}, reads)), 1);
}

// Root's helper takes the account's word for nothing: of the names the
// account lists, it gives back only a member's plain file of one name (not
// set-id) or a member's folder, reached below the install root through no
// link; whatever else the account names stays as it was.
TEST_F(RootInstallTest, RootsHelperGivesBackOnlyAMembersFileOrFolder) {
    TestAccount desktop;
    std::string why;
    ASSERT_TRUE(desktop.Made(&why)) << why;
    ASSERT_TRUE(desktop.Join(m_account.name()));
    makeFolder("c:\\xav\\temp");
    GiveTreeTo(*this, m_account.uid(), m_account.gid());
    const std::string outside = Outside("elsewhere", true);
    std::ofstream(outside + "/file") << "root's own\n";
    ASSERT_EQ(::chown((outside + "/file").c_str(), desktop.uid(), desktop.gid()), 0);
    const auto make = [&](const std::string& name, uid_t owner, mode_t mode) {
        const std::string path = host("c:\\xav\\temp") + "/" + name;
        if (mode & S_IFDIR)
            fs::create_directory(path);
        else
            std::ofstream(path) << name;
        ASSERT_EQ(::chown(path.c_str(), owner, m_account.gid()), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode & 07777), 0);
    };
    make("mine", desktop.uid(), 0600);
    make("folder", desktop.uid(), S_IFDIR | 0700);
    make("setid", desktop.uid(), 04755);
    make("roots", 0, 0600);
    make("strangers", m_nobody, 0600);
    make("linked", desktop.uid(), 0600);
    ASSERT_EQ(::link(host("c:\\xav\\temp\\linked").c_str(), (outside + "/linked").c_str()), 0);
    fs::create_symlink(outside, host("c:\\xav\\temp") + "/way");

    const struct {
        const char* name;
        uid_t owner; // after the helper
        const char* says;
    } kNames[] = {
        {"temp/mine", m_account.uid(), "temp/mine given back"},
        {"temp/folder", m_account.uid(), "temp/folder given back"},
        {"temp/setid", desktop.uid(), "it is set-id"},
        {"temp/roots", 0, "it belongs to root"},
        {"temp/strangers", m_nobody, "who is not in the suite's group"},
        {"temp/linked", desktop.uid(), "it has another name too"},
        {"temp/way/file", desktop.uid(), "a link"},
        {"../../../outside/elsewhere/file", desktop.uid(), "leaves the install root"},
    };
    std::string names;
    for (const auto& n : kNames)
        names += std::string(n.name) + '\0';
    std::ofstream(scratch() + "/names", std::ios::binary) << names;
    const ProgramOutcome given =
        RunProgram("/bin/sh", {"-c", "exec '" + BuiltProgram("kavren-giveback") + "' '" +
                                         host("c:\\xav") + "' " + m_account.name() + " " +
                                         m_account.name() + " < '" + scratch() + "/names'"});
    EXPECT_EQ(given.exitCode, 1) << given.output;
    for (const auto& n : kNames) {
        SCOPED_TRACE(n.name);
        EXPECT_NE(given.output.find(n.says), std::string::npos) << given.output;
        const std::string path = std::string(n.name).starts_with("..")
                                     ? outside + "/file"
                                     : host("c:\\xav") + "/" + n.name;
        EXPECT_EQ(StateOf(path).uid, n.owner);
    }
    EXPECT_EQ(StateOf(host("c:\\xav\\temp\\setid")).mode, 04755u);
}

namespace {

// What a process of another account prints (standard output and error).
struct Printed {
    int exitCode = -1;
    std::string output;
};

Printed RunAs(uid_t uid, gid_t gid, std::vector<gid_t> groups, std::vector<std::string> argv) {
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t pid = StartAs(uid, gid, std::move(groups), [&] {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        return 127;
    });
    ::close(out[1]);
    Printed printed;
    char chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        printed.output.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    printed.exitCode = ExitOf(pid);
    return printed;
}

bool Contains(const std::string& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    return bytes.find(text) != std::string::npos;
}

} // namespace

// A practice's installation with the laboratory's broker password set, by
// an earlier version among the settings the group reads and then by root's
// own KvReg, and the project's broker account file written for the suite's
// account. A desktop user of the suite's group reads the password by no
// means: not through KvReg (query of the key or of the value, export), not
// in the store's files or their log files, not in the broker account file,
// not from a client of the account's that holds it (its /proc entries, its
// memory, a trace, its core file).
TEST_F(RootInstallTest, AMemberCannotReadTheBrokerPasswordByAnyMeans) {
    constexpr const char* kPassword = "lab-given-Pw-7731";
    TestAccount desktop;
    std::string why;
    ASSERT_TRUE(desktop.Made(&why)) << why;
    ASSERT_TRUE(desktop.Join(m_account.name()));
    const std::string build = Build({}, {"Kavren"});
    const ProgramOutcome first = Install(build);
    ASSERT_EQ(first.exitCode, 0) << first.output;

    // An earlier version kept the password among the settings; the next
    // install moves it out.
    const std::string state = scratch() + "/state";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((state + "/registry.db").c_str(), &db), SQLITE_OK);
        const std::string sql =
            "INSERT OR IGNORE INTO keys(parent, name) VALUES (3, 'SOFTWARE');"
            "INSERT OR IGNORE INTO keys(parent, name) SELECT id, 'Kavren' FROM keys "
            "WHERE parent = 3 AND name = 'SOFTWARE';"
            "INSERT INTO vals SELECT id, 'BrokerPassword', 1, CAST('" +
            std::string(kPassword) + "' AS BLOB) FROM keys WHERE name = 'Kavren';";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    const ProgramOutcome second = Install(build);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    const std::string kvreg = Prefix() + "/sbin/KvReg";
    const ProgramOutcome set = RunProgram(kvreg, {"add", "HKLM\\SOFTWARE\\Kavren", "/v",
                                                  "UpdateServer", "/d", "updates.example", "/f"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    const ProgramOutcome asRoot =
        RunProgram(kvreg, {"query", "HKLM\\SOFTWARE\\Kavren", "/v", "BrokerPassword"});
    EXPECT_NE(asRoot.output.find(kPassword), std::string::npos) << "the account reads it";

    // The project's broker keeps its account for the suite's account.
    const std::string etc = scratch() + "/etc";
    fs::create_directories(etc);
    ::chmod(etc.c_str(), 0755);
    const std::string accountFile = etc + "/broker-account";
    const ProgramOutcome written =
        RunProgram("/bin/bash",
                   {"-c", ". '" + std::string(KAVREN_SOURCE_DIR) +
                              "/scripts/broker-env.sh' && kavren_write_account_file kavren '" +
                              kPassword + "'"},
                   {{"KAVREN_BROKER_ACCOUNT_FILE", accountFile},
                    {"KAVREN_ACCOUNT", m_account.name()},
                    {"KAVREN_BROKER_DIR", scratch() + "/broker"}});
    EXPECT_EQ(written.exitCode, 0) << written.output;
    const auto opens = [](const std::string& file) {
        return [file] { return ::open(file.c_str(), O_RDONLY) >= 0 ? 0 : 1; };
    };
    EXPECT_EQ(
        ExitOf(StartAs(m_account.uid(), m_account.gid(), {m_account.gid()}, opens(accountFile))), 0)
        << "the suite's account reads its broker account";

    // A client of the account's that holds the password: started as the
    // account itself (not switched by root), so that it may dump core.
    writeFile("c:\\xav\\config\\KavrenConfig.xml",
              "<?xml version='1.0' ?>\r\n<Kavren>\r\n<Debug level=\"255\" />\r\n<Hosts "
              "primary=\"127.0.0.2\" secondary=\"127.0.0.2\" channel=\"\" cluster=\"\" "
              "/>\r\n</Kavren>\r\n");
    ASSERT_EQ(::chown(host("c:\\xav\\config\\KavrenConfig.xml").c_str(), m_account.uid(),
                      m_account.gid()),
              0);
    const std::string client = host("c:\\xav\\bin\\Kavren.exe");
    const std::string temp = host("c:\\xav\\temp");
    const std::string console = scratch() + "/client-console";
    std::ofstream{console};
    ASSERT_EQ(::chown(console.c_str(), m_account.uid(), m_account.gid()), 0);
    ASSERT_EQ(::chmod(console.c_str(), 0600), 0);
    const pid_t pid = StartAs(m_account.uid(), m_account.gid(), {m_account.gid()}, [&] {
        ::unsetenv("KAVREN_MQ_USER");
        ::unsetenv("KAVREN_MQ_PASSWORD");
        const rlimit core{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &core);
        const int out = ::open(console.c_str(), O_WRONLY | O_TRUNC);
        if (out < 0 || ::chdir(temp.c_str()) != 0)
            return 126;
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(client.c_str(), client.c_str(), nullptr);
        return 127;
    });
    ASSERT_GT(pid, 0);
    // Once a connection has been tried, the client has read the password;
    // it is held there while the member tries.
    bool tried = false;
    for (int i = 0; i < 1200 && !tried && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
        for (const auto& entry : fs::directory_iterator(host("c:\\xav\\log")))
            tried = tried || (entry.path().filename().string().starts_with("Kavren.") &&
                              Contains(entry.path(), "Connection attempt failed."));
        if (!tried)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(tried) << "the client tried no connection";
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    int stopped = 0;
    ASSERT_EQ(::waitpid(pid, &stopped, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(stopped)) << "the client ended before it was looked at";

    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string mine = scratch() + "/desktop";
    fs::create_directories(mine);
    ASSERT_EQ(::chown(mine.c_str(), desktop.uid(), desktop.gid()), 0);
    const std::vector<std::string> files = {state + "/registry.db",
                                            state + "/registry.db-wal",
                                            state + "/registry.db-shm",
                                            state + "/registry-secrets.db",
                                            state + "/registry-secrets.db-wal",
                                            accountFile,
                                            proc + "/environ",
                                            proc + "/cmdline",
                                            proc + "/mem",
                                            mine + "/export.reg"};
    const std::string tool = host("c:\\xav\\bin\\KvReg");
    const struct {
        std::vector<std::string> args;
        bool succeeds;
    } kQueries[] = {
        {{tool, "query", "HKLM\\SOFTWARE\\Kavren"}, true},
        {{tool, "query", "HKLM\\SOFTWARE\\Kavren", "/v", "BrokerPassword"}, false},
        {{tool, "export", "HKLM\\SOFTWARE\\Kavren", mine + "/export.reg", "/y"}, true},
    };
    for (const auto& q : kQueries) {
        const Printed printed = RunAs(desktop.uid(), desktop.gid(), {m_account.gid()}, q.args);
        EXPECT_EQ(printed.exitCode == 0, q.succeeds) << q.args[1] << ": " << printed.output;
        EXPECT_EQ(printed.output.find(kPassword), std::string::npos) << printed.output;
        if (q.succeeds) {
            EXPECT_NE(printed.output.find(q.args[1] == "query" ? "updates.example" : "completed"),
                      std::string::npos)
                << printed.output;
        }
    }
    const int found = ExitOf(StartAs(desktop.uid(), desktop.gid(), {m_account.gid()}, [&] {
        int bits = 0;
        for (std::size_t i = 0; i < files.size(); ++i)
            if (Contains(files[i], kPassword))
                bits |= 1 << i;
        // The client's memory, read or traced.
        char byte = 0;
        iovec local{&byte, 1}, remote{reinterpret_cast<void*>(0x400000), 1};
        if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) >= 0 || errno != EPERM)
            bits |= 1 << 20;
        if (::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) == 0)
            bits |= 1 << 21;
        return bits > 255 ? 255 : bits;
    }));
    EXPECT_EQ(found, 0) << "the password, or the client's memory, was read";

    // The client's end with a core file: whatever it leaves is not the
    // member's to read.
    ::kill(pid, SIGABRT);
    ::kill(pid, SIGCONT);
    ExitOf(pid);
    const int inCore = ExitOf(StartAs(desktop.uid(), desktop.gid(), {m_account.gid()}, [&] {
        for (const auto& entry : fs::directory_iterator(temp))
            if (Contains(entry.path(), kPassword))
                return 1;
        return 0;
    }));
    EXPECT_EQ(inCore, 0);
}

// The names in the tree are the account's (and its group's) to choose, and
// what the install says of them reaches root's terminal: names with escape
// sequences (a window title, a colour, a C1 control) show escaped.
TEST_F(RootInstallTest, NamesFromTheTreeReachRootEscaped) {
    const std::string build = Build();
    const ProgramOutcome first = Install(build);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const std::string name = "x\x1b]0;owned\x07\x1b[31mred\xc2\x9b.exe";
    // One that another account left among the programs, one of root's.
    const struct {
        std::string folder;
        uid_t owner;
    } kFiles[] = {{host("c:\\xav\\bin"), m_nobody}, {host("c:\\xav\\temp"), 0}};
    for (const auto& f : kFiles) {
        const std::string path = f.folder + "/" + name;
        std::ofstream(path) << "x";
        ASSERT_EQ(::lchown(path.c_str(), f.owner, m_account.gid()), 0) << path;
    }
    const ProgramOutcome again = Install(build);
    for (const char* raw : {"\x1b", "\a", "\xc2\x9b"})
        EXPECT_EQ(again.output.find(raw), std::string::npos) << again.output;
    const std::string shown = "x\\x1B]0;owned\\x07\\x1B[31mred\\xC2\\x9B.exe";
    for (const auto& f : kFiles)
        EXPECT_NE(again.output.find(f.folder + "/" + shown), std::string::npos) << again.output;
}

} // namespace
