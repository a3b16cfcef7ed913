// The scheduler program as the service manager stand-in runs it: installed
// with -i, started and stopped through KvService, code 128, and the upgrade
// swap that stops it, puts the new program in place and starts it again,
// and starts the new tray program through KvExecProg.

#include "tests/scheduler_worker/WorkerFixture.h"

#include "tests/support/OtherAccount.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScheduleFile.h"
#include "tests/support/ScopedVariable.h"

#include "scheduler/UpgradeCode.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

constexpr const char* kProgram = "c:\\xav\\bin\\KvScheduler.exe";

using kv::test::ProgramOutcome;

using kv::test::ScopedVariable;

class SchedulerServiceTest : public kv::test::WorkerFixture {
protected:
    void SetUp() override {
        WorkerFixture::SetUp();
        InstallProgram(kv::test::BuildDir() + "/bin/KvScheduler", kProgram);
        InstallProgram(kv::test::BuildDir() + "/bin/KvExecProg", "c:\\xav\\bin\\KvExecProg.exe");
        InstallProgram(kv::test::BuildDir() + "/bin/KvService", "c:\\xav\\bin\\KvService");
        // A pass a second, a schedule check at each.
        SetParameter("SleepSeconds", 1);
        SetParameter("DelayFactor", 1);
    }

    ProgramOutcome Scheduler(const std::string& argument) {
        return kv::test::RunProgram(host(kProgram), {argument});
    }
    static ProgramOutcome KvService(const std::vector<std::string>& arguments) {
        return kv::test::RunProgram("KvService", arguments);
    }

    // The program the service's supervisor runs now; 0 when none.
    pid_t ServiceProcess() const {
        pid_t supervisor = 0;
        std::ifstream(ServicesFolder() + "/KvScheduler.pid") >> supervisor;
        if (supervisor <= 0)
            return 0;
        std::ifstream children("/proc/" + std::to_string(supervisor) + "/task/" +
                               std::to_string(supervisor) + "/children");
        pid_t child = 0;
        children >> child;
        return child;
    }

    void ScheduleEveryMinute() {
        writeFile("c:\\xav\\config\\schedule.xml", kv::test::EveryMinuteSchedule());
    }
};

TEST_F(SchedulerServiceTest, InstalledStartedRunsTheClientOnCode128AndRemoved) {
    ProgramOutcome version = Scheduler("-v");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.output.find("Build Date ["), std::string::npos) << version.output;
    EXPECT_NE(version.output.find("\n\nKvScheduler Version 1.0\nThe service is not installed\n"),
              std::string::npos)
        << version.output;
    EXPECT_NE(Scheduler("-i").output.find("\nKvScheduler installed\n"), std::string::npos);
    EXPECT_NE(Scheduler("-v").output.find("The service is currently installed\n"),
              std::string::npos);

    const ProgramOutcome started = KvService({"start", "KvScheduler"});
    ASSERT_EQ(started.exitCode, 0) << started.output;
    ASSERT_TRUE(WaitForState("KvScheduler", kv::service::SERVICE_RUNNING));

    const ProgramOutcome control = KvService({"control", "KvScheduler", "128"});
    EXPECT_EQ(control.exitCode, 0) << control.output;
    ASSERT_TRUE(WaitFor([&] { return ClientRuns().size() == 1; }));
    EXPECT_EQ(ClientRuns()[0].rfind("remote.access/TCP/localhost(15", 0), 0u);

    const ProgramOutcome stopped = KvService({"stop", "KvScheduler"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
    ASSERT_TRUE(WaitForState("KvScheduler", kv::service::SERVICE_STOPPED));
    EXPECT_NE(Scheduler("-u").output.find("KvScheduler removed. (You must delete the file "
                                          "(c:\\xav\\bin\\KvScheduler.exe) yourself.)\n"),
              std::string::npos);

    std::vector<std::uint32_t> ids;
    for (const auto& e : Events())
        ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{100, 105, 108, 101}));
    for (const char* line : {"VDebug|Build Date [", "Object|CThreadLogic()", "Func  |OnInit()",
                             "VDebug|Key Present [", "VDebug|Run()", "VDebug|USER CONTROL REQ 0",
                             "VDebug|Exiting Run() loop", "Object|~CThreadLogic()"})
        EXPECT_TRUE(LogHas(line)) << line;
}

TEST_F(SchedulerServiceTest, StopAndControlsAreAnsweredWhileARunHangs) {
    // A client that hangs until the test lets it go.
    const std::string release = host("c:\\") + "/release";
    writeFile("c:\\xav\\bin\\Kavren.exe",
              "#!/bin/sh\necho \"$MQSERVER\" >> '" + host("c:\\") +
                  "/runs.txt'\n"
                  "n=0; while [ ! -e '" +
                  release + "' ] && [ $n -lt 1200 ]; do sleep 0.1; n=$((n+1)); done\n");
    ASSERT_EQ(::chmod(host("c:\\xav\\bin\\Kavren.exe").c_str(), 0755), 0);
    ASSERT_NE(Scheduler("-i").output.find("\nKvScheduler installed\n"), std::string::npos);
    ASSERT_EQ(KvService({"start", "KvScheduler"}).exitCode, 0);
    ASSERT_TRUE(WaitForState("KvScheduler", kv::service::SERVICE_RUNNING));

    ASSERT_EQ(KvService({"control", "KvScheduler", "128"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return ClientRuns().size() == 1; }));
    // While the run hangs, a second request is taken and answered.
    const ProgramOutcome again = KvService({"control", "KvScheduler", "128"});
    EXPECT_EQ(again.exitCode, 0) << again.output;

    // The stop is taken at once, shows progress while the run lasts, and
    // ends once the client has ended; the queued request is not run.
    ProgramOutcome stopped;
    std::thread stopper([&] { stopped = KvService({"stop", "KvScheduler"}); });
    const bool pending = WaitForState("KvScheduler", kv::service::SERVICE_STOP_PENDING);
    kv::service::ServiceStatus status;
    const bool progressed = WaitFor([&] {
        kv::service::CServiceManager manager;
        kv::service::CServiceHandle service;
        return manager.Open().ok() &&
               manager.OpenService("KvScheduler", kv::service::SERVICE_QUERY_STATUS, service)
                   .ok() &&
               service.QueryStatus(status).ok() && status.checkPoint >= 2;
    });
    std::ofstream(release).put('x');
    stopper.join();
    EXPECT_TRUE(pending);
    EXPECT_TRUE(progressed) << "checkpoint " << status.checkPoint;
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
    EXPECT_TRUE(WaitForState("KvScheduler", kv::service::SERVICE_STOPPED));
    EXPECT_EQ(ClientRuns().size(), 1u);
    Scheduler("-u");
}

// A stop does not wait for a hung client for ever: after the grace period
// the batch and the client (with what it started) are ended, the log says
// so, and the service stops.
TEST_F(SchedulerServiceTest, AStopEndsARunThatHangsAfterTheGracePeriod) {
    SetParameter("StopGraceSeconds", 3);
    const std::string c = host("c:\\");
    writeFile("c:\\xav\\bin\\Kavren.exe",
              "#!/bin/sh\necho \"$MQSERVER\" >> '" + c + "/runs.txt'\nsleep 120 &\necho $! > '" +
                  c + "/sleeper.pid'\necho $$ > '" + c + "/client.tmp'\nmv '" + c +
                  "/client.tmp' '" + c + "/client.pid'\nwait\n");
    ASSERT_EQ(::chmod(host("c:\\xav\\bin\\Kavren.exe").c_str(), 0755), 0);
    ASSERT_NE(Scheduler("-i").output.find("\nKvScheduler installed\n"), std::string::npos);
    ASSERT_EQ(KvService({"start", "KvScheduler"}).exitCode, 0);
    ASSERT_TRUE(WaitForState("KvScheduler", kv::service::SERVICE_RUNNING));
    ASSERT_EQ(KvService({"control", "KvScheduler", "128"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return exists("c:\\client.pid"); })) << LogText();
    const auto pidIn = [&](const char* file) {
        return static_cast<pid_t>(std::stol(readFile(file)));
    };
    const pid_t client = pidIn("c:\\client.pid"), sleeper = pidIn("c:\\sleeper.pid");
    const auto ended = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // Gone, or a zombie that nobody has reaped yet.
        return !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
    };
    ASSERT_FALSE(ended(client));

    const ProgramOutcome stopped =
        kv::test::RunProgram("KvService", {"stop", "KvScheduler"}, {}, std::chrono::seconds(40));
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
    EXPECT_GE(stopped.took, std::chrono::milliseconds(2500)) << "the grace period is given";
    EXPECT_TRUE(WaitForState("KvScheduler", kv::service::SERVICE_STOPPED));
    EXPECT_TRUE(WaitFor([&] { return ended(client) && ended(sleeper); }, 10));
    EXPECT_TRUE(LogHas("|ERROR |The client run had not ended 3 seconds after the stop request - "
                       "batch and client ended"))
        << LogText();
    EXPECT_FALSE(LogHas("Kavren Completed")) << "an ended run is no completed one";
    EXPECT_TRUE(LogHas("VDebug|Exiting Run() loop"));
    EXPECT_EQ(ClientRuns().size(), 1u);
    Scheduler("-u");
}

// Killed, it is started again, and the minute it ran is not run again: in
// a schedule of every minute its runs stay at least a minute apart.
TEST_F(SchedulerServiceTest, AKilledSchedulerComesBackAndKeepsItsSchedule) {
    ScheduleEveryMinute();
    ASSERT_NE(Scheduler("-i").output.find("KvScheduler installed"), std::string::npos);
    ASSERT_EQ(KvService({"start", "KvScheduler"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return ClientRuns().size() == 1; }, 90)) << LogText();
    const pid_t killed = ServiceProcess();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);

    ASSERT_TRUE(WaitFor([&] {
        const pid_t now = ServiceProcess();
        return now > 0 && now != killed;
    }));
    ASSERT_TRUE(WaitForState("KvScheduler", kv::service::SERVICE_RUNNING));
    bool reported = false;
    for (const auto& e : Events())
        reported = reported || (e.source == "KvService" &&
                                e.text == "The KvScheduler service terminated unexpectedly. It "
                                          "has done this 1 time(s). It is being restarted.");
    EXPECT_TRUE(reported);
    // The next scheduled run comes from the program that was started again,
    // two minutes after the first at the latest.
    ASSERT_TRUE(WaitFor([&] { return ClientRuns().size() >= 2; }, 150)) << LogText();
    const std::vector<long> times = ClientRunTimes();
    ASSERT_GE(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], 59) << LogText();
    ASSERT_EQ(KvService({"stop", "KvScheduler"}).exitCode, 0);
}

TEST_F(SchedulerServiceTest, UpgradeSwapsTheServiceTheTrayAndALibrary) {
    // The new scheduler: the same program with bytes of its own at the end.
    const std::string newProgram = host("c:\\xav\\upgrade") + "/KvScheduler.exe";
    makeFolder("c:\\xav\\upgrade");
    std::filesystem::copy_file(kv::test::BuildDir() + "/bin/KvScheduler", newProgram);
    std::ofstream(newProgram, std::ios::app) << "new build";
    ::chmod(newProgram.c_str(), 0644); // as the client's file upgrade leaves it
    // The practice's user ("nobody", in the suite's group for this test) is
    // logged on to a desktop; the new tray program is started there, as
    // that user, and notes where and as whom.
    makeFolder("c:\\out");
    makeFolder("c:\\sessions");
    writeFile("c:\\sessions\\4", "UID=65534\nUSER=nobody\nTYPE=x11\nDISPLAY=:7\nSTATE=active\n"
                                 "ACTIVE=1\nREMOTE=0\n");
    ASSERT_EQ(::chmod(host("c:\\out").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(host("c:\\xav\\bin").c_str(), 0755), 0);
    kv::test::OtherAccount::OpenPathTo(host("c:\\out"));
    kv::test::OtherAccount::OpenPathTo(host("c:\\xav\\bin"));
    const ScopedVariable sessions("KAVREN_LOGIN_SESSIONS", host("c:\\sessions"));
    const ScopedVariable group("KAVREN_GROUP", "65534");
    writeFile("c:\\xav\\upgrade\\KvSysTray.exe",
              "#!/bin/sh\n{ pwd; id -u; } > '" + host("c:\\out") + "/tray.tmp'\nmv '" +
                  host("c:\\out") + "/tray.tmp' '" + host("c:\\out") + "/tray.txt'\n");
    writeFile("c:\\xav\\bin\\KvSysTray.exe", "old tray");
    writeFile("c:\\xav\\bin\\KvSysTray.old.exe", "older tray");
    writeFile("c:\\xav\\upgrade\\kvlib.dll", "library");
    makeFolder("c:\\xav\\bin\\dll");
    ScheduleEveryMinute();

    ASSERT_NE(Scheduler("-i").output.find("KvScheduler installed"), std::string::npos);
    ASSERT_EQ(KvService({"start", "KvScheduler"}).exitCode, 0);
    const pid_t oldProcess = ServiceProcess();
    ASSERT_GT(oldProcess, 0);

    // One scheduled run, then the swaps.
    ASSERT_TRUE(WaitFor([&] { return exists("c:\\xav\\bin\\dll\\kvlib.dll"); })) << LogText();
    EXPECT_EQ(ClientRuns().size(), 1u);
    ASSERT_TRUE(WaitFor([&] { return exists("c:\\out\\tray.txt"); }, 60));
    EXPECT_EQ(readFile("c:\\xav\\bin\\KvSysTray.old.exe"), "old tray");
    const std::string tray = readFile("c:\\out\\tray.txt");
    const std::string trayFolder = tray.substr(0, tray.find('\n'));
    ASSERT_FALSE(trayFolder.empty());
    EXPECT_EQ(tray.substr(tray.find('\n') + 1), "65534\n") << "the desktop user";
    EXPECT_TRUE(std::filesystem::equivalent(trayFolder, host("c:\\xav\\bin"))) << trayFolder;

    // The service comes back running the new program.
    const std::string bin = host(kProgram);
    ASSERT_TRUE(WaitFor(
        [&] {
            const pid_t now = ServiceProcess();
            if (now <= 0 || now == oldProcess || !exists("c:\\xav\\bin\\KvScheduler.old.exe"))
                return false;
            struct stat running {
            }, installed{};
            return ::stat(("/proc/" + std::to_string(now) + "/exe").c_str(), &running) == 0 &&
                   ::stat(bin.c_str(), &installed) == 0 && running.st_ino == installed.st_ino;
        },
        60));
    ASSERT_TRUE(WaitForState("KvScheduler", kv::service::SERVICE_RUNNING));
    // The new program's first schedule checks do not run the minute (nor
    // the one after it) that the old one ran before the swap.
    const int checks = LogCount("VDebug|Ready to run!");
    ASSERT_TRUE(WaitFor([&] { return LogCount("VDebug|Ready to run!") >= checks + 2; }));
    const std::vector<long> times = ClientRunTimes();
    ASSERT_FALSE(times.empty());
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 59) << LogText();
    const std::string installed = readFile(kProgram);
    EXPECT_EQ(installed.substr(installed.size() - 9), "new build");
    EXPECT_FALSE(exists("c:\\xav\\upgrade\\KvScheduler.exe"));
    struct stat mode {};
    ASSERT_EQ(::stat(bin.c_str(), &mode), 0);
    // As the install leaves the suite's programs: nobody outside the
    // suite's group runs it.
    EXPECT_EQ(mode.st_mode & 07777, 0750u);
    const std::string old = readFile("c:\\xav\\bin\\KvScheduler.old.exe");
    EXPECT_NE(old.substr(old.size() - 9), "new build");

    // Both batch files as written, and still there after they ran.
    EXPECT_EQ(readFile("c:\\xav\\bin\\UpgradeSS.bat"), CUpgradeCode::SchedulerBatchText());
    EXPECT_EQ(readFile("c:\\xav\\bin\\UpgradeNow.bat"), CUpgradeCode::SysTrayBatchText());
    ASSERT_EQ(KvService({"stop", "KvScheduler"}).exitCode, 0);
}

// Under the system unit the supervisor is the unit's main process
// ("KvService run"): the swap's "net stop" before its "net start" leaves it
// there, and the new program starts as its child, in the unit.
TEST_F(SchedulerServiceTest, UnderTheUnitTheSwapStartsTheNewProgramInPlace) {
    const std::string newProgram = host("c:\\xav\\upgrade") + "/KvScheduler.exe";
    makeFolder("c:\\xav\\upgrade");
    std::filesystem::copy_file(kv::test::BuildDir() + "/bin/KvScheduler", newProgram);
    std::ofstream(newProgram, std::ios::app) << "new build";
    ScheduleEveryMinute();
    ASSERT_NE(Scheduler("-i").output.find("KvScheduler installed"), std::string::npos);

    const std::string tool = host("c:\\xav\\bin\\KvService");
    std::vector<char*> argv{const_cast<char*>(tool.c_str()), const_cast<char*>("run"),
                            const_cast<char*>("KvScheduler"), nullptr};
    pid_t run = 0;
    ASSERT_EQ(::posix_spawn(&run, tool.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(WaitForState("KvScheduler", kv::service::SERVICE_RUNNING));
    const pid_t oldProcess = ServiceProcess();
    ASSERT_GT(oldProcess, 0);

    const std::string bin = host(kProgram);
    ASSERT_TRUE(WaitFor(
        [&] {
            const pid_t now = ServiceProcess();
            struct stat running {
            }, installed{};
            return now > 0 && now != oldProcess && !exists("c:\\xav\\upgrade\\KvScheduler.exe") &&
                   ::stat(("/proc/" + std::to_string(now) + "/exe").c_str(), &running) == 0 &&
                   ::stat(bin.c_str(), &installed) == 0 && running.st_ino == installed.st_ino;
        },
        60))
        << LogText();
    ASSERT_TRUE(WaitForState("KvScheduler", kv::service::SERVICE_RUNNING));
    // The same supervisor, still in the foreground, is the new program's.
    pid_t supervisor = 0;
    std::ifstream(ServicesFolder() + "/KvScheduler.pid") >> supervisor;
    EXPECT_EQ(supervisor, run);
    EXPECT_TRUE(Alive(run));

    // A stop by hand ends it with 0: the unit is inactive, not restarted.
    const ProgramOutcome stopped = KvService({"stop", "KvScheduler"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
    ASSERT_TRUE(WaitFor([&] { return !Alive(run); }));
    int exit = -1;
    ASSERT_EQ(::waitpid(run, &exit, 0), run);
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << exit;
}

} // namespace
