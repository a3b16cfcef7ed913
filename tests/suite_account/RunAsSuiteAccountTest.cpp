// The suite's programs started by root on an installation that belongs to
// the suite's own account (an account the test makes, owner of the install
// root, the runtime and the state folder, as scripts/install.sh leaves a
// real installation) run as that account: the client, the scheduler service
// and every client it starts, also one that a laboratory's upgrade swapped
// in, the batch runner, and a service installed the way the laboratory
// installs one. Their ids are read from outside (/proc/<pid>/status), or by
// the started program from its own. A switch that cannot be made ends the
// program with an error before it does anything.

#include "tests/platform/service/ServiceFixture.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RootTerminal.h"
#include "tests/support/ScheduleFile.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/SuiteAccountTree.h"

#include "common/Configuration.h"
#include "common/DateStamp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace kv::test;

constexpr const char* kBin = "c:\\xav\\bin";

class RunAsSuiteAccountTest : public TempDriveTree, public ServiceEnvironment {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        std::string why;
        ASSERT_TRUE(m_account.Made(&why)) << why;
        Prepare(*this);
        m_group.emplace("KAVREN_GROUP", std::to_string(m_account.gid()));
        // The programs as the install lays them out; the account runs the
        // stand-in's supervisors from there too.
        for (const auto& [built, installed] : std::vector<std::pair<std::string, std::string>>{
                 {"KvService", "KvService"}, {"KvBatch", "KvBatch"}, {"KvReg", "KvReg"}})
            InstallProgram(BuildDir() + "/bin/" + built, std::string(kBin) + "\\" + installed);
        ::setenv("KAVREN_SERVICE_HOST", host("c:\\xav\\bin\\KvService").c_str(), 1);
        makeFolder("c:\\out"); // where started programs note their ids
    }
    void TearDown() override {
        Cleanup();
        m_group.reset();
        TempDriveTree::TearDown();
    }

    // Hands the tree to the account once the test has laid it out.
    void GiveTree() {
        GiveTreeTo(*this, m_account.uid(), m_account.gid());
        GiveTo(*this, "c:\\out", m_account.uid(), m_account.gid());
    }

    // A program (shell script) that copies its own ids into c:\out\<note>.
    void InstallNoter(const std::string& suitePath, const std::string& note, mode_t mode = 0755) {
        const std::string out = host("c:\\out") + "/" + note;
        writeFile(suitePath, "#!/bin/sh\ncat /proc/self/status > '" + out + ".tmp'\nmv '" + out +
                                 ".tmp' '" + out + "'\n");
        ASSERT_EQ(::chmod(host(suitePath).c_str(), mode), 0);
    }
    std::optional<ProcessIds> Noted(const std::string& note) const {
        return IdsFromStatus(readFile("c:\\out\\" + note));
    }

    // Every id of the process is the account's, and root's group is gone.
    void ExpectTheAccount(const std::optional<ProcessIds>& ids, const std::string& who) const {
        ASSERT_TRUE(ids) << who << ": no ids seen";
        const std::vector<uid_t> uids(4, m_account.uid());
        const std::vector<gid_t> gids(4, m_account.gid());
        EXPECT_EQ(ids->uids, uids) << who;
        EXPECT_EQ(ids->gids, gids) << who;
        EXPECT_EQ(ids->groups, std::vector<gid_t>{m_account.gid()}) << who;
    }

    ProgramOutcome Run(const std::string& program, const std::vector<std::string>& args) const {
        return RunProgram(host(std::string(kBin) + "\\" + program), args);
    }

    // Root starts the service through the stand-in; its supervisor and its
    // program run as the account.
    void StartAndExpectTheAccount(const std::string& name) const {
        const ProgramOutcome started = Run("KvService", {"start", name});
        ASSERT_EQ(started.exitCode, 0) << started.output;
        pid_t supervisor = 0, service = 0;
        std::ifstream(ServicesFolder() + "/" + name + ".pid") >> supervisor;
        ASSERT_GT(supervisor, 0);
        std::ifstream("/proc/" + std::to_string(supervisor) + "/task/" +
                      std::to_string(supervisor) + "/children") >>
            service;
        ASSERT_GT(service, 0);
        ExpectTheAccount(IdsOf(supervisor), name + "'s supervisor");
        ExpectTheAccount(IdsOf(service), name);
    }

    TestAccount m_account;
    std::optional<ScopedVariable> m_group;
};

TEST_F(RunAsSuiteAccountTest, TheClientStartedByRootRunsAsTheAccount) {
    InstallProgram(BuildDir() + "/bin/Kavren", "c:\\xav\\bin\\Kavren.exe");
    // Nothing listens on 127.0.0.2: the client lives through its five
    // connection passes, long enough to be looked at.
    {
        CConfiguration config(CConfiguration::Build::Client);
        config.setIP("127.0.0.2");
        config.setIP2("127.0.0.2");
        config.write();
    }
    GiveTree();

    const std::string program = host("c:\\xav\\bin\\Kavren.exe");
    // The day's log: the run may pass midnight.
    const std::string dayBefore = CDateStamp::GetInstance()->DateText();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing for root's side to pass on: the process root started is
        // the client itself.
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        ::execl(program.c_str(), program.c_str(), nullptr);
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    const std::optional<ProcessIds> ids = IdsOnceNotRoot(pid);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ExpectTheAccount(ids, "the client");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // What it wrote is the account's.
    struct stat log {};
    const auto logOf = [&](const std::string& day) {
        return ::stat(host("c:\\xav\\log\\Kavren." + day + ".txt").c_str(), &log) == 0;
    };
    ASSERT_TRUE(logOf(dayBefore) || logOf(CDateStamp::GetInstance()->DateText()));
    EXPECT_EQ(log.st_uid, m_account.uid());
}

// The laboratory's upgrade: a shell script named Kavren.exe that the client
// fetched into c:\xav\upgrade. The scheduler started by root swaps it in
// after its scheduled run and runs it at the next one (code 128 here) as
// the suite's account, never as root.
TEST_F(RunAsSuiteAccountTest, TheSchedulerAndTheUpgradeItSwapsInRunAsTheAccount) {
    InstallProgram(BuildDir() + "/bin/KvScheduler", "c:\\xav\\bin\\KvScheduler.exe");
    InstallNoter("c:\\xav\\bin\\Kavren.exe", "installed-client");
    // As the client's file upgrade leaves it: the account's, not runnable yet.
    InstallNoter("c:\\xav\\upgrade\\Kavren.exe", "upgraded-client", 0640);
    writeFile("c:\\xav\\config\\schedule.xml", EveryMinuteSchedule());
    GiveTree();

    // Root installs the service and its settings, and starts it.
    for (const char* setting : {"SleepSeconds", "DelayFactor"}) {
        const ProgramOutcome set = Run(
            "KvReg", {"add", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\KvScheduler\\Parameters",
                      "/v", setting, "/t", "REG_DWORD", "/d", "1", "/f"});
        ASSERT_EQ(set.exitCode, 0) << set.output;
    }
    ASSERT_NE(Run("KvScheduler.exe", {"-i"}).output.find("KvScheduler installed"),
              std::string::npos);
    StartAndExpectTheAccount("KvScheduler");
    if (HasFatalFailure())
        return;

    // The scheduled run, then the swap.
    ASSERT_TRUE(WaitFor([&] { return exists("c:\\out\\installed-client"); }, 60));
    ExpectTheAccount(Noted("installed-client"), "the client the scheduler ran");
    ASSERT_TRUE(WaitFor([&] { return !exists("c:\\xav\\upgrade\\Kavren.exe"); }, 60));
    const ProgramOutcome now = Run("KvService", {"control", "KvScheduler", "128"});
    ASSERT_EQ(now.exitCode, 0) << now.output;
    ASSERT_TRUE(WaitFor([&] { return exists("c:\\out\\upgraded-client"); }, 60));
    ExpectTheAccount(Noted("upgraded-client"), "the laboratory's upgrade");

    const ProgramOutcome stopped = Run("KvService", {"stop", "KvScheduler"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
}

TEST_F(RunAsSuiteAccountTest, TheBatchRunnerStartedByRootRunsItsProgramsAsTheAccount) {
    InstallNoter("c:\\xav\\bin\\Probe.exe", "probe");
    writeFile("c:\\xav\\bin\\Probe.bat", "@echo off\r\nc:\\xav\\bin\\Probe.exe\r\n");
    ASSERT_EQ(::chmod(host("c:\\xav\\bin\\Probe.bat").c_str(), 0640), 0);
    GiveTree();
    const ProgramOutcome run = Run("KvBatch", {"c:\\xav\\bin\\Probe.bat"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ExpectTheAccount(Noted("probe"), "the batch's program");
}

// As ServiceControl installs one: its program c:\xav\bin\<name>, started
// through the stand-in by root.
TEST_F(RunAsSuiteAccountTest, AServiceTheLaboratoryInstallsRunsAsTheAccount) {
    InstallProgram(BuildDir() + "/tests/programs/KvTestService", "c:\\xav\\bin\\KvProbe.exe");
    GiveTree();
    const ProgramOutcome created =
        Run("KvService", {"create", "KvProbe.exe", "binPath=", "c:\\xav\\bin\\KvProbe.exe"});
    ASSERT_EQ(created.exitCode, 0) << created.output;
    StartAndExpectTheAccount("KvProbe.exe");
    const ProgramOutcome stopped = Run("KvService", {"stop", "KvProbe.exe"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
}

// After a tray upgrade the launcher runs as the suite's account, which may
// not start a program in the desktop user's session: the new tray program
// waits for the user's next log-on instead of being started by root.
TEST_F(RunAsSuiteAccountTest, TheTrayLauncherLeavesTheDesktopUsersTrayToTheNextLogOn) {
    InstallProgram(BuildDir() + "/bin/KvExecProg", "c:\\xav\\bin\\KvExecProg.exe");
    InstallNoter("c:\\xav\\bin\\KvSysTray.exe", "tray");
    // "nobody" (its group the suite's for this test) is at a desktop.
    writeFile("c:\\sessions\\4", "UID=65534\nUSER=nobody\nTYPE=x11\nDISPLAY=:7\nSTATE=active\n"
                                 "ACTIVE=1\nREMOTE=0\n");
    m_group.reset();
    m_group.emplace("KAVREN_GROUP", "65534");
    const ScopedVariable sessions("KAVREN_LOGIN_SESSIONS", host("c:\\sessions"));
    GiveTree();
    ASSERT_EQ(::chmod(host("c:\\out").c_str(), 0777), 0); // anyone could note there
    const ProgramOutcome run = Run("KvExecProg.exe", {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("The tray program of nobody starts at the next log-on: the suite's "
                              "account starts no program in another account's session"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(exists("c:\\out\\tray"));
}

// The fields of /proc/<pid>/stat after the program's name: [0] is the state,
// [4] the controlling terminal (0 for none).
std::vector<std::string> StatFields(const std::string& text) {
    std::vector<std::string> fields;
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

std::string ProcFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Root starts a program of the suite from the terminal of its shell, with
// its environment, its working folder and a descriptor of a file of its own
// left open. Once the program has become the suite's account, the account
// can neither trace it nor read its environment, and nothing of root's is
// left in it or in what it starts: no terminal to push input into, no
// variable of root's, no descriptor, not root's folder.
TEST_F(RunAsSuiteAccountTest, AProgramStartedByRootKeepsNothingOfRootsTheAccountCouldUse) {
    const std::string out = host("c:\\out");
    // The batch's program notes what it was given, then waits until the
    // test has looked at the batch runner.
    writeFile("c:\\xav\\bin\\Probe.exe",
              "#!/bin/sh\ncd '" + out +
                  "'\ncat /proc/self/stat > stat\nenv > env\n"
                  "echo $PPID > runner.tmp && mv runner.tmp runner\n"
                  "i=0; while [ ! -e go ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n");
    ASSERT_EQ(::chmod(host("c:\\xav\\bin\\Probe.exe").c_str(), 0755), 0);
    writeFile("c:\\xav\\bin\\Probe.bat", "@echo off\r\nc:\\xav\\bin\\Probe.exe\r\n");
    GiveTree();
    const ScopedVariable secret("ROOT_SHELL_SECRET", "root's own");
    writeFile("c:\\root-only.txt", "root's own");
    ASSERT_EQ(::chmod(host("c:\\root-only.txt").c_str(), 0600), 0);
    const int leaked = ::open(host("c:\\root-only.txt").c_str(), O_RDONLY); // no O_CLOEXEC
    ASSERT_GE(leaked, 0);

    // Root's terminal, as its shell has it: the shell leads the session,
    // the program runs as the terminal's foreground job.
    RootTerminal terminal;
    ASSERT_TRUE(terminal.Start(host(std::string(kBin) + "\\KvBatch"), {"c:\\xav\\bin\\Probe.bat"}));
    ::close(leaked);
    const bool noted = WaitFor([&] { return exists("c:\\out\\runner"); }, 60);
    const pid_t runner = noted ? std::stoi(readFile("c:\\out\\runner")) : 0;

    if (runner > 0) {
        ExpectTheAccount(IdsOf(runner), "the batch runner");
        // Root sees what is left in it.
        const std::vector<std::string> stat = StatFields(ProcFile(runner, "stat"));
        ASSERT_GT(stat.size(), 4u);
        EXPECT_EQ(stat[4], "0") << "the batch runner kept root's terminal";
        const std::string environment = ProcFile(runner, "environ");
        EXPECT_EQ(environment.find("ROOT_SHELL_SECRET"), std::string::npos);
        EXPECT_NE(environment.find(std::string("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:"
                                               "/usr/bin:/sbin:/bin") +
                                   '\0'),
                  std::string::npos);
        EXPECT_NE(environment.find("USER=" + m_account.name() + '\0'), std::string::npos);
        std::error_code ec;
        EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(runner) + "/cwd", ec),
                  "/");
        for (const auto& fd :
             std::filesystem::directory_iterator("/proc/" + std::to_string(runner) + "/fd", ec))
            EXPECT_NE(std::filesystem::read_symlink(fd.path(), ec).filename(), "root-only.txt")
                << "root's descriptor " << fd.path().filename();

        // The account tries.
        const uid_t uid = m_account.uid();
        const gid_t gid = m_account.gid();
        const int tried = [&] {
            const pid_t child = ::fork();
            if (child == 0) {
                if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                    ::_exit(126);
                int got = 0;
                if (::ptrace(PTRACE_ATTACH, runner, nullptr, nullptr) == 0) {
                    got |= 1;
                    // Let it go once it has stopped, or it would stay so.
                    ::waitpid(runner, nullptr, __WALL);
                    ::ptrace(PTRACE_DETACH, runner, nullptr, nullptr);
                } else if (errno != EPERM) {
                    got |= 4;
                }
                if (::open(("/proc/" + std::to_string(runner) + "/environ").c_str(), O_RDONLY) >= 0)
                    got |= 2;
                ::_exit(got);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }();
        EXPECT_EQ(tried & 1, 0) << "the account traced the batch runner";
        EXPECT_EQ(tried & 2, 0) << "the account read the batch runner's environment";
        EXPECT_EQ(tried & ~3, 0) << "tracing failed otherwise: " << tried;

        // What it started has no terminal and no variable of root's either.
        const std::vector<std::string> probe = StatFields(readFile("c:\\out\\stat"));
        ASSERT_GT(probe.size(), 4u);
        EXPECT_EQ(probe[4], "0") << "the batch's program got root's terminal";
        EXPECT_EQ(readFile("c:\\out\\env").find("ROOT_SHELL_SECRET"), std::string::npos);
    }
    writeFile("c:\\out\\go", "");
    const std::optional<int> status = terminal.WaitJob();
    ASSERT_TRUE(noted) << "the batch's program never ran";
    ASSERT_TRUE(status) << "the batch runner did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    // Its progress still reaches root's terminal.
    EXPECT_NE(terminal.Shown().find("WARNING - KvBatch was started as root from ["),
              std::string::npos)
        << terminal.Shown();
}

// Root's own copies of the administration programs are what root starts:
// a program in c:\xav\bin, which the account may change, says so when root
// starts it, names root's copy, and goes on as the account. One that only
// the suite's account writes is started by root without a word.
TEST_F(RunAsSuiteAccountTest, AProgramTheAccountCanChangeWarnsRootAndNamesRootsOwnCopy) {
    GiveTree();
    const ProgramOutcome installed =
        Run("KvReg", {"add", "HKLM\\SOFTWARE\\Kavren", "/v", "x", "/d", "y", "/f"});
    EXPECT_EQ(installed.exitCode, 0) << installed.output;
    const std::string bin = host(kBin);
    EXPECT_NE(installed.output.find("WARNING - KvReg was started as root from [" + bin +
                                    "/KvReg], which another account can change ([" + bin +
                                    "/KvReg] belongs to account " + m_account.name() + " (" +
                                    std::to_string(m_account.uid()) +
                                    ")): start /usr/local/sbin/KvReg, root's own copy, instead\n"),
              std::string::npos)
        << installed.output;
    // Root's own copy (the build's, here) says nothing.
    const ProgramOutcome own = RunProgram(
        BuildDir() + "/bin/KvReg", {"add", "HKLM\\SOFTWARE\\Kavren", "/v", "x", "/d", "z", "/f"});
    EXPECT_EQ(own.exitCode, 0) << own.output;
    EXPECT_EQ(own.output.find("WARNING"), std::string::npos) << own.output;
}

// The install root belongs to an account the machine does not know: every
// program started by root says so and ends without having done anything.
TEST_F(RunAsSuiteAccountTest, AFailedSwitchEndsEveryProgramBeforeItDoesAnything) {
    const struct {
        const char* built;
        const char* installed;
        std::vector<std::string> args;
    } kPrograms[] = {
        {"Kavren", "Kavren.exe", {}},
        {"KvScheduler", "KvScheduler.exe", {"-i"}},
        {"KvCleanup", "KvCleanup.exe", {"-i"}},
        {"KvRegSetup", "KvRegSetup.exe", {}},
        {"KvExecProg", "KvExecProg.exe", {}},
        {"KvBatch", "KvBatch", {"c:\\xav\\bin\\Probe.bat"}},
        {"KvService", "KvService", {"create", "KvProbe.exe", "binPath=", "c:\\xav\\bin\\x"}},
        {"KvReg", "KvReg", {"add", "HKLM\\SOFTWARE\\Kavren", "/v", "x", "/d", "y", "/f"}},
    };
    for (const auto& p : kPrograms)
        InstallProgram(BuildDir() + "/bin/" + p.built, std::string(kBin) + "\\" + p.installed);
    InstallNoter("c:\\xav\\bin\\Probe.exe", "probe");
    writeFile("c:\\xav\\bin\\Probe.bat", "@echo off\r\nc:\\xav\\bin\\Probe.exe\r\n");
    const uid_t unknown = UnknownAccountId();
    ASSERT_EQ(::chown(host("c:\\xav").c_str(), unknown, unknown), 0);

    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.installed);
        const ProgramOutcome run = Run(p.installed, p.args);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("ERROR - Cannot run as the suite's account: the install root "
                                  "c:\\xav belongs to account " +
                                  std::to_string(unknown) +
                                  ", which has no entry in the account database - "),
                  std::string::npos)
            << run.output;
        // Nothing read, nothing written, nothing started.
        EXPECT_FALSE(exists("c:\\xav\\log"));
        EXPECT_FALSE(exists("c:\\out\\probe"));
        EXPECT_FALSE(std::filesystem::exists(scratch() + "/state/registry.db"));
        EXPECT_FALSE(std::filesystem::exists(scratch() + "/run/services"));
    }
}

// Root runs a batch at its terminal, as the README has it. A program of the
// account that the batch leaves behind tries to read what root types once
// the batch runner has returned (root's next command lines, a password at
// a prompt), and to write escape sequences to root's screen: it gets
// neither root's input nor root's screen.
TEST_F(RunAsSuiteAccountTest, WhatRootTypesAfterItsCommandReachesNothingTheAccountLeftBehind) {
    const std::string out = host("c:\\out");
    writeFile("c:\\xav\\bin\\Leave.exe",
              "#!/bin/sh\n"
              "exec 3<&0\n"
              "(\n"
              "  if IFS= read -r line <&3; then got=\"input [$line]\"; else got='input ended'; fi\n"
              "  if { IFS= read -r typed </dev/tty; } 2>/dev/null; then\n"
              "    got=\"$got, terminal [$typed]\"\n"
              "  else\n"
              "    got=\"$got, no terminal\"\n"
              "  fi\n"
              "  echo \"$got\" > '" +
                  out + "/read.tmp' && mv '" + out + "/read.tmp' '" + out +
                  "/read'\n"
                  ") >/dev/null 2>&1 &\n"
                  "echo $! > '" +
                  out +
                  "/reader'\n"
                  "printf 'left \\033]0;owned\\007\\033[31mred \\302\\233 done\\n'\n");
    ASSERT_EQ(::chmod(host("c:\\xav\\bin\\Leave.exe").c_str(), 0755), 0);
    writeFile("c:\\xav\\bin\\Leave.bat", "@echo off\r\nc:\\xav\\bin\\Leave.exe\r\n");
    GiveTree();

    RootTerminal terminal;
    ASSERT_TRUE(terminal.Start(BuildDir() + "/bin/KvBatch", {"c:\\xav\\bin\\Leave.bat"}));
    const std::optional<int> status = terminal.WaitJob();
    ASSERT_TRUE(status) << "the batch runner did not end: " << terminal.Shown();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    ASSERT_TRUE(exists("c:\\out\\reader")) << terminal.Shown();
    const pid_t reader = std::stoi(readFile("c:\\out\\reader"));

    // Root at its prompt again.
    terminal.Type("secret\n");
    const bool read = WaitFor([&] { return exists("c:\\out\\read"); }, 30);
    if (!read)
        ::kill(reader, SIGKILL);
    ASSERT_TRUE(read) << "the program left behind still waits for root's input";
    EXPECT_EQ(readFile("c:\\out\\read"), "input ended, no terminal\n");
    const std::string& shown = terminal.Shown();
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\a'), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
    EXPECT_NE(shown.find("left \\x1B]0;owned\\x07\\x1B[31mred \\xC2\\x9B done"), std::string::npos)
        << shown;
}

// Through root's side the program still asks its question at root's
// terminal and gets root's answer, the interrupt key stops it, and root's
// shell sees its exit code.
TEST_F(RunAsSuiteAccountTest, RootAnswersTheProgramAndInterruptsItAtItsTerminal) {
    writeFile("c:\\xav\\bin\\Hold.bat", "@echo off\r\necho holding\r\nsleep 120\r\n");
    GiveTree();
    const std::string kvreg = BuildDir() + "/bin/KvReg";
    const ProgramOutcome set =
        RunProgram(kvreg, {"add", "HKLM\\SOFTWARE\\Kavren", "/v", "asked", "/d", "y", "/f"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    {
        RootTerminal terminal;
        ASSERT_TRUE(terminal.Start(kvreg, {"delete", "HKLM\\SOFTWARE\\Kavren", "/v", "asked"}));
        ASSERT_TRUE(terminal.WaitShown("(Yes/No)? ")) << terminal.Shown();
        terminal.Type("yes\n");
        const std::optional<int> status = terminal.WaitJob();
        ASSERT_TRUE(status) << terminal.Shown();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << terminal.Shown();
    }
    {
        RootTerminal terminal;
        ASSERT_TRUE(terminal.Start(kvreg, {"query", "HKLM\\SOFTWARE\\Kavren", "/v", "asked"}));
        const std::optional<int> status = terminal.WaitJob();
        ASSERT_TRUE(status) << terminal.Shown();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << terminal.Shown();
        EXPECT_NE(terminal.Shown().find("ERROR: The system was unable to find"), std::string::npos)
            << terminal.Shown();
    }
    {
        RootTerminal terminal;
        ASSERT_TRUE(terminal.Start(BuildDir() + "/bin/KvBatch", {"c:\\xav\\bin\\Hold.bat"}));
        ASSERT_TRUE(terminal.WaitShown("holding")) << terminal.Shown();
        terminal.Type("\x03");
        const std::optional<int> status = terminal.WaitJob(30);
        ASSERT_TRUE(status) << "the interrupt key did not stop the batch";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
    }
}

// Root's own programs (the build's here; $KAVREN_PREFIX/lib/kavren on a
// practice machine), started as root while the account has made
// c:\xav\log and c:\xav\temp links to folders only root may write: each
// refuses root or runs as the account, so none creates a file there, and
// none leaves anything of root's in the tree, the store or the runtime
// folder.
TEST_F(RunAsSuiteAccountTest, RootsOwnProgramsCreateNothingThroughTheAccountsLinks) {
    writeFile("c:\\xav\\bin\\Echo.bat", "@echo off\r\necho done\r\n");
    GiveTree();
    std::vector<std::string> rootOnly;
    for (const char* name : {"log", "temp"}) {
        const std::string folder = scratch() + "/root-only-" + name;
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        const std::string link = host(std::string("c:\\xav\\") + name);
        std::filesystem::remove_all(link);
        std::filesystem::create_symlink(folder, link);
        ASSERT_EQ(::lchown(link.c_str(), m_account.uid(), m_account.gid()), 0);
        rootOnly.push_back(folder);
    }
    const struct {
        const char* program;
        std::vector<std::string> args;
    } kPrograms[] = {
        {"Kavren", {"-exit"}},
        {"KvSysTray", {}},
        {"KvScheduler", {"-v"}},
        {"KvConfigure", {}},
        {"KvRegSetup", {}},
        {"KvCleanup", {"-v"}},
        {"KvExecProg", {}},
        {"KvReg", {"query", "HKLM\\SOFTWARE\\Kavren"}},
        {"kvqueue", {"--server", "KAVREN.ADMIN/TCP/127.0.0.1(9)", "depth", "q"}},
        {"KvService", {"query", "KvScheduler"}},
        {"KvBatch", {"c:\\xav\\bin\\Echo.bat"}},
    };
    for (const auto& p : kPrograms) {
        const ProgramOutcome run =
            RunProgram(BuildDir() + "/bin/" + p.program, p.args, {{"QT_QPA_PLATFORM", "offscreen"}},
                       std::chrono::seconds(30));
        EXPECT_NE(run.exitCode, -1) << p.program << " did not end";
        for (const std::string& folder : rootOnly)
            EXPECT_TRUE(std::filesystem::is_empty(folder))
                << p.program << " created " << std::filesystem::directory_iterator(folder)->path()
                << "\n"
                << run.output;
    }
    for (const std::string& top : {host("c:\\xav"), scratch() + "/state", scratch() + "/run"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
            struct stat st {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
            EXPECT_NE(st.st_uid, 0u) << entry.path() << " is root's";
        }
}

// A member of the group at a terminal starts the client, or the batch
// runner with the account's own batch: on a tree of the account's the work
// is the account's, asked for through the tray, so both refuse before they
// write a line (else the results, logs and keys would become the member's
// until the account's next run).
TEST_F(RunAsSuiteAccountTest, AMemberAtATerminalIsRefusedTheSuitesWork) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    InstallProgram(BuildDir() + "/bin/Kavren", "c:\\xav\\bin\\Kavren.exe");
    InstallNoter("c:\\xav\\bin\\Probe.exe", "probe");
    writeFile("c:\\xav\\bin\\Probe.bat", "@echo off\r\nc:\\xav\\bin\\Probe.exe\r\n");
    ASSERT_EQ(::chmod(host("c:\\xav\\bin\\Probe.bat").c_str(), 0640), 0);
    GiveTree();
    for (const char* folder : {"c:\\xav", "c:\\xav\\bin"})
        ASSERT_EQ(::chmod(host(folder).c_str(), 02750), 0);

    const struct {
        const char* program;
        std::vector<std::string> args;
    } kRuns[] = {{"Kavren.exe", {}}, {"KvBatch", {"c:\\xav\\bin\\Probe.bat"}}};
    for (const auto& r : kRuns) {
        SCOPED_TRACE(r.program);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const std::string program = host(std::string(kBin) + "\\" + r.program);
        const int exitCode = OtherAccount::Run(
            [&] {
                ::dup2(out[1], 1);
                ::dup2(out[1], 2);
                std::vector<char*> argv{const_cast<char*>(program.c_str())};
                for (const std::string& arg : r.args)
                    argv.push_back(const_cast<char*>(arg.c_str()));
                argv.push_back(nullptr);
                ::execv(program.c_str(), argv.data());
                return 127;
            },
            m_account.gid());
        ::close(out[1]);
        std::string output;
        char buffer[512];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
        EXPECT_EQ(exitCode, 1) << output;
        EXPECT_NE(output.find("ERROR - " + std::string(r.program) +
                              " runs as the suite's account " + m_account.name() + " (" +
                              std::to_string(m_account.uid()) +
                              ") only: a desktop user asks for a run from the tray program - "
                              "nothing done"),
                  std::string::npos)
            << output;
        EXPECT_FALSE(exists("c:\\xav\\log"));
        EXPECT_FALSE(exists("c:\\out\\probe"));
    }
}

} // namespace
