// scripts/install.sh run by root with the suite's own account, first and
// again over a tree that the account has been using (as an upgrade or a
// repair does): root runs none of the account's programs, writes nothing
// through a link the account put in the tree, and starts the tray program
// for nobody through the account's file; the desktop user's tray finds its
// log folder and its single-instance mutex ready, and the practice's staff
// may save the configuration. Each test has its own account, drive tree,
// store, runtime folder and prefix (root's own folder for root's copies).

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
#include <sys/stat.h>
#include <sys/wait.h>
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
    // drive tree) with the real KvReg, unless `without` names it.
    std::string Build(const std::vector<std::string>& without = {}) const {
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
            const std::string path = build + "/bin/" + program;
            std::ofstream(path) << (std::string(program) == "KvSysTray"
                                        ? "#!/bin/sh\necho \"$(id -u) $KAVREN_DRIVES\" >"
                                          " \"$KAVREN_DRIVES/c/xav/temp/tray-started\"\n"
                                        : "#!/bin/sh\nexit 0\n");
            ::chmod(path.c_str(), 0755);
        }
        if (has("KvReg"))
            fs::create_symlink(BuiltProgram("KvReg"), build + "/bin/KvReg");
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
