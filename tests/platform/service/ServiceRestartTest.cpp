// A service whose program dies without being stopped is started again by
// its supervisor, a few times in a row; a stop stays a stop.

#include "ServiceFixture.h"

#include "platform/service/ServiceManager.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

using namespace kv::service;

namespace {

constexpr const char* kProgram = "c:\\xav\\bin\\KvTestService.exe";

std::string RestartedLine(const std::string& name, int times) {
    return "The " + name + " service terminated unexpectedly. It has done this " +
           std::to_string(times) + " time(s). It is being restarted.";
}
std::string GivenUpLine(const std::string& name, int times) {
    return "The " + name + " service terminated unexpectedly. It has done this " +
           std::to_string(times) + " time(s). It will not be restarted again.";
}

class ServiceRestartTest : public kv::test::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        InstallProgram(kv::test::BuildDir() + "/tests/programs/KvTestService", kProgram);
        ASSERT_TRUE(m_manager.Open().ok());
    }

    CServiceHandle StartService(const std::string& name) {
        CServiceHandle service = CreateService(m_manager, name, kProgram);
        EXPECT_TRUE(service.Start().ok());
        EXPECT_TRUE(WaitForState(service, SERVICE_RUNNING));
        return service;
    }

    ServiceStatus Query(const CServiceHandle& service) {
        ServiceStatus status;
        EXPECT_TRUE(service.QueryStatus(status).ok());
        return status;
    }

    // The pids of the service's program runs, oldest first.
    std::vector<pid_t> Runs(const std::string& name) const {
        std::ifstream in(scratch() + "/run/" + name + ".pids");
        std::vector<pid_t> pids;
        for (pid_t pid = 0; in >> pid;)
            pids.push_back(pid);
        return pids;
    }

    pid_t Supervisor(const std::string& name) const {
        pid_t pid = 0;
        std::ifstream(ServicesFolder() + "/" + name + ".pid") >> pid;
        return pid;
    }

    std::vector<std::string> EventTexts() const {
        std::vector<std::string> texts;
        for (const auto& e : Events())
            if (e.source == "KvService")
                texts.push_back(e.text);
        return texts;
    }

    static bool WaitFor(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Kills the current run and waits until run number `runs + 1` is up.
    bool KillAndWaitForNextRun(const CServiceHandle& service) {
        const std::size_t before = Runs(service.Name()).size();
        if (before == 0 || ::kill(Runs(service.Name()).back(), SIGKILL) != 0)
            return false;
        return WaitFor([&] { return Runs(service.Name()).size() == before + 1; }) &&
               WaitForState(service, SERVICE_RUNNING);
    }

    // "KvService run <name>", as the system unit starts it; its standard
    // error goes to `errors` when given.
    static pid_t SpawnRun(const std::string& name, const std::string& errors = {}) {
        const std::string host = kv::test::BuildDir() + "/bin/KvService";
        std::vector<char*> argv{const_cast<char*>(host.c_str()), const_cast<char*>("run"),
                                const_cast<char*>(name.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!errors.empty())
            posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t run = 0;
        const int spawned =
            ::posix_spawn(&run, host.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? run : -1;
    }
    // Waits for the end of a run of "KvService run"; its exit code, -1
    // when it did not end by itself.
    static int ExitOf(pid_t run) {
        if (!WaitFor([&] { return !Alive(run); }))
            return -1;
        int exit = 0;
        if (::waitpid(run, &exit, 0) != run || !WIFEXITED(exit))
            return -1;
        return WEXITSTATUS(exit);
    }
    static pid_t ParentOf(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        pid_t parent = 0;
        std::istringstream(text.substr(text.rfind(')') + 2)) >> text >> parent;
        return parent;
    }

    CServiceManager m_manager;
};

TEST_F(ServiceRestartTest, ADeadProgramComesBack) {
    const struct {
        const char* name;
        std::function<void(const CServiceHandle&, pid_t)> kill;
    } cases[] = {
        {"KvKilled", [](const CServiceHandle&, pid_t pid) { ::kill(pid, SIGKILL); }},
        {"KvSegv", [](const CServiceHandle&, pid_t pid) { ::kill(pid, SIGSEGV); }},
        {"KvAborted",
         [](const CServiceHandle& s, pid_t) {
             ServiceStatus status;
             s.Control(201, status); // crashes in its handler
         }},
        {"KvQuits",
         [](const CServiceHandle& s, pid_t) {
             ServiceStatus status;
             s.Control(202, status); // ends without reporting its stop
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CServiceHandle service = StartService(c.name);
        ASSERT_EQ(Runs(c.name).size(), 1u);
        const pid_t first = Runs(c.name).front();
        const pid_t supervisor = Supervisor(c.name);
        c.kill(service, first);
        ASSERT_TRUE(WaitFor([&] { return Runs(c.name).size() == 2; }));
        ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
        EXPECT_NE(Runs(c.name).back(), first);
        EXPECT_TRUE(Alive(Runs(c.name).back()));
        EXPECT_EQ(Supervisor(c.name), supervisor);
        const auto texts = EventTexts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), RestartedLine(c.name, 1)), texts.end());
        // The run that came back obeys its controls.
        ServiceStatus status;
        EXPECT_TRUE(service.Control(SERVICE_CONTROL_STOP, status).ok());
        EXPECT_TRUE(WaitForState(service, SERVICE_STOPPED));
    }
}

TEST_F(ServiceRestartTest, DyingTooOftenLeavesItStopped) {
    CServiceHandle service = StartService("KvFlaky");
    for (int time = 1; time <= 3; ++time) {
        SCOPED_TRACE(time);
        ASSERT_TRUE(KillAndWaitForNextRun(service));
    }
    const pid_t supervisor = Supervisor("KvFlaky");
    ASSERT_EQ(::kill(Runs("KvFlaky").back(), SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return !Alive(supervisor); }));
    const ServiceStatus status = Query(service);
    EXPECT_EQ(status.currentState, SERVICE_STOPPED);
    EXPECT_EQ(status.win32ExitCode, static_cast<std::uint32_t>(ERROR_PROCESS_ABORTED));
    EXPECT_EQ(Runs("KvFlaky").size(), 4u);
    EXPECT_EQ(EventTexts(),
              (std::vector<std::string>{RestartedLine("KvFlaky", 1), RestartedLine("KvFlaky", 2),
                                        RestartedLine("KvFlaky", 3), GivenUpLine("KvFlaky", 4)}));
    // An administrator may start it again.
    ASSERT_TRUE(service.Start().ok());
    EXPECT_TRUE(WaitForState(service, SERVICE_RUNNING));
}

TEST_F(ServiceRestartTest, AStopStaysAStop) {
    const struct {
        const char* name;
        std::function<void(const CServiceHandle&)> end;
    } cases[] = {
        {"KvStopped",
         [](const CServiceHandle& s) {
             ServiceStatus status;
             EXPECT_TRUE(s.Control(SERVICE_CONTROL_STOP, status).ok());
         }},
        {"KvReportsStop",
         [](const CServiceHandle& s) {
             ServiceStatus status;
             s.Control(203, status); // reports stopped and ends at once
         }},
        {"KvDeleted",
         [this](const CServiceHandle& s) {
             EXPECT_TRUE(s.Delete().ok());
             ::kill(Runs(s.Name()).back(), SIGKILL);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CServiceHandle service = StartService(c.name);
        const pid_t supervisor = Supervisor(c.name);
        ASSERT_GT(supervisor, 0);
        c.end(service);
        // Once the supervisor has gone nothing can start the program again.
        ASSERT_TRUE(WaitFor([&] { return !Alive(supervisor); }));
        EXPECT_EQ(Query(service).currentState, SERVICE_STOPPED);
        EXPECT_EQ(Runs(c.name).size(), 1u);
    }
    EXPECT_EQ(EventTexts(), std::vector<std::string>{});
}

TEST_F(ServiceRestartTest, AStopWhileTheRestartWaitsCancelsIt) {
    ::setenv("KAVREN_SERVICE_RESTART_DELAY_MS", "60000", 1);
    CServiceHandle service = StartService("KvWaiting");
    const pid_t supervisor = Supervisor("KvWaiting");
    ASSERT_EQ(::kill(Runs("KvWaiting").back(), SIGKILL), 0);
    ASSERT_TRUE(WaitForState(service, SERVICE_START_PENDING));
    ServiceStatus status = Query(service);
    EXPECT_EQ(status.win32ExitCode, static_cast<std::uint32_t>(ERROR_PROCESS_ABORTED));
    // Other controls are refused meanwhile.
    EXPECT_EQ(service.Control(130, status).code, ERROR_SERVICE_CANNOT_ACCEPT_CTRL);

    FILE* pipe =
        ::popen((kv::test::BuildDir() + "/bin/KvService stop KvWaiting 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    const int exit = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << out;
    ASSERT_TRUE(WaitFor([&] { return !Alive(supervisor); }));
    EXPECT_EQ(Query(service).currentState, SERVICE_STOPPED);
    EXPECT_EQ(Runs("KvWaiting").size(), 1u);
}

// The system unit runs "KvService run" in the foreground and starts it
// again only when it ends with a failure.
TEST_F(ServiceRestartTest, RunEndsWithFailureOnlyWhenTheProgramDied) {
    const struct {
        const char* name;
        const char* restarts;
        int kills; // 0: stopped
        int exitCode;
    } cases[] = {
        {"KvRunStopped", "3", 0, 0},
        {"KvRunDied", "0", 1, 1},
        {"KvRunGivenUp", "1", 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("KAVREN_SERVICE_RESTARTS", c.restarts, 1);
        CServiceHandle service = CreateService(m_manager, c.name, kProgram);
        const pid_t run = SpawnRun(c.name);
        ASSERT_GT(run, 0);
        ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
        ServiceStatus status;
        if (c.kills == 0) {
            EXPECT_TRUE(service.Control(SERVICE_CONTROL_STOP, status).ok());
        }
        for (int kill = 1; kill < c.kills; ++kill)
            ASSERT_TRUE(KillAndWaitForNextRun(service));
        if (c.kills > 0) {
            ASSERT_EQ(::kill(Runs(c.name).back(), SIGKILL), 0);
        }
        EXPECT_EQ(ExitOf(run), c.exitCode);
    }
}

// Under the unit, a stop that a start follows (the upgrade batch's) leaves
// the supervisor, the unit's main process, there; the start runs the
// program again as its child, in the unit. Any other end of the hold, and
// any other stop, ends the supervisor with 0: the unit is inactive.
TEST_F(ServiceRestartTest, UnderTheUnitAStopThatAStartFollowsKeepsTheSupervisor) {
    ::setenv("KAVREN_SERVICE_HOLD_MS", "60000", 1);
    const struct {
        const char* name;
        std::function<void(pid_t run, const CServiceHandle&)> endHold; // null: a start
    } cases[] = {
        {"KvHeldStart", nullptr},
        {"KvHeldStop",
         [](pid_t, const CServiceHandle& service) {
             ServiceStatus status;
             EXPECT_EQ(service.Control(SERVICE_CONTROL_STOP, status).code,
                       ERROR_SERVICE_NOT_ACTIVE);
         }},
        {"KvHeldTerm", [](pid_t run, const CServiceHandle&) { ::kill(run, SIGTERM); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CServiceHandle service = CreateService(m_manager, c.name, kProgram);
        const pid_t run = SpawnRun(c.name);
        ASSERT_GT(run, 0);
        ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
        ServiceStatus status;
        ASSERT_TRUE(service.StopForRestart(status).ok());
        ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
        EXPECT_TRUE(Alive(run));
        EXPECT_EQ(Supervisor(c.name), run);
        if (!c.endHold) {
            ASSERT_TRUE(service.Start().ok());
            ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
            ASSERT_EQ(Runs(c.name).size(), 2u);
            EXPECT_EQ(ParentOf(Runs(c.name).back()), run);
            EXPECT_EQ(Supervisor(c.name), run);
            ASSERT_TRUE(service.Control(SERVICE_CONTROL_STOP, status).ok());
        } else {
            c.endHold(run, service);
        }
        EXPECT_EQ(ExitOf(run), 0);
        EXPECT_EQ(Query(service).currentState, SERVICE_STOPPED);
    }
    // Without one, nothing holds: a start starts a supervisor of its own.
    ::setenv("KAVREN_SERVICE_HOLD_MS", "200", 1);
    CServiceHandle service = CreateService(m_manager, "KvHoldOver", kProgram);
    const pid_t run = SpawnRun("KvHoldOver");
    ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
    ServiceStatus status;
    ASSERT_TRUE(service.StopForRestart(status).ok());
    EXPECT_EQ(ExitOf(run), 0);
    ASSERT_TRUE(service.Start().ok());
    EXPECT_NE(Supervisor("KvHoldOver"), run);
    ::unsetenv("KAVREN_SERVICE_HOLD_MS");
}

// systemctl stop sends SIGTERM to the supervisor: the program gets a stop
// and reports it, and the supervisor ends with 0.
TEST_F(ServiceRestartTest, UnderTheUnitSigtermStopsTheServiceCleanly) {
    CServiceHandle service = CreateService(m_manager, "KvTerm", kProgram);
    const pid_t run = SpawnRun("KvTerm");
    ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
    ASSERT_EQ(::kill(run, SIGTERM), 0);
    EXPECT_EQ(ExitOf(run), 0);
    const ServiceStatus last = Query(service);
    EXPECT_EQ(last.currentState, SERVICE_STOPPED);
    EXPECT_EQ(last.win32ExitCode, 0u); // reported, not 1067
    std::ifstream in(scratch() + "/run/KvTerm.controls");
    std::uint32_t control = 0;
    in >> control;
    EXPECT_EQ(control, SERVICE_CONTROL_STOP);
}

// The unit restarts a supervisor that ended with a failure; after five
// such ends within ten minutes the next one refuses (3, which the unit does
// not restart), and says why. A run for a service that runs already says
// why too.
TEST_F(ServiceRestartTest, UnderTheUnitOnlyASupervisorThatKeepsFailingIsRefused) {
    CServiceHandle service = CreateService(m_manager, "KvFailing", kProgram);
    const std::string errors = scratch() + "/errors.txt";
    for (int failure = 0; failure < 5; ++failure) {
        const pid_t run = SpawnRun("KvFailing");
        ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
        const pid_t program = Runs("KvFailing").back();
        ASSERT_EQ(::kill(run, SIGKILL), 0);
        ASSERT_EQ(ExitOf(run), -1);
        ASSERT_TRUE(WaitFor([&] { return !Alive(program); }));
    }
    EXPECT_EQ(ExitOf(SpawnRun("KvFailing", errors)), 3);
    std::ifstream in(errors);
    std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said, "KvService run KvFailing: the supervisor ended with a failure 5 times "
                    "within 10 minutes - not started again\n");

    // The administrator's next start is not refused, and a stop counts for
    // nothing.
    for (int start = 0; start < 6; ++start) {
        const pid_t run = SpawnRun("KvFailing");
        ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
        ServiceStatus status;
        ASSERT_TRUE(service.Control(SERVICE_CONTROL_STOP, status).ok());
        ASSERT_EQ(ExitOf(run), 0);
    }
    ASSERT_TRUE(service.Start().ok());
    EXPECT_EQ(ExitOf(SpawnRun("KvFailing", errors)), 2);
    std::ifstream again(errors);
    said.assign(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>());
    EXPECT_EQ(said, "KvService run KvFailing: " + ErrorText(ERROR_SERVICE_ALREADY_RUNNING) + "\n");
}

// The unit's journal (the supervisor's standard error) says why a service
// did not start or ended, and the event log says it too for a program that
// never started. Nothing to start (not installed, disabled) ends the
// supervisor with 4, which the unit does not restart.
TEST_F(ServiceRestartTest, UnderTheUnitWhyAServiceDidNotStartIsSaid) {
    writeFile("c:\\xav\\bin\\KvMute.exe", "#!/bin/sh\necho 'cannot open the sky' >&2\nexit 7\n");
    writeFile("c:\\xav\\bin\\KvDumb.exe", "#!/bin/sh\necho 'waiting for nothing'\nexec sleep 60\n");
    for (const char* program : {"c:\\xav\\bin\\KvMute.exe", "c:\\xav\\bin\\KvDumb.exe"})
        ::chmod(host(program).c_str(), 0755);
    CreateService(m_manager, "KvMute", "c:\\xav\\bin\\KvMute.exe");
    CreateService(m_manager, "KvDumb", "c:\\xav\\bin\\KvDumb.exe");
    CreateService(m_manager, "KvOff", kProgram, SERVICE_DISABLED);
    const std::string bin = host("c:\\xav\\bin");
    const struct {
        const char* name;
        int exit;
        std::string said;  // on standard error
        std::string event; // in the event log, when any
    } cases[] = {
        {"KvGone", 4,
         "KvService run KvGone: " + ErrorText(ERROR_SERVICE_DOES_NOT_EXIST) +
             " - not started again; to end the unit: systemctl disable --now "
             "kavren-service@KvGone.service\n",
         ""},
        {"KvOff", 4,
         "KvService run KvOff: " + ErrorText(ERROR_SERVICE_DISABLED) +
             " - not started again; to end the unit: systemctl disable --now "
             "kavren-service@KvOff.service\n",
         ""},
        {"KvMute", 1,
         "KvService run KvMute: " + bin +
             "/KvMute.exe ended with exit code 7 before it connected - it printed: cannot open "
             "the sky\n",
         "The KvMute service failed to start due to the following error: " + bin +
             "/KvMute.exe ended with exit code 7 before it connected - it printed: cannot open "
             "the sky"},
        {"KvDumb", 1,
         "KvService run KvDumb: " + bin + "/KvDumb.exe did not connect within " +
             std::to_string(kTimeoutMs) + " ms - ended - it printed: waiting for nothing\n",
         "The KvDumb service failed to start due to the following error: " + bin +
             "/KvDumb.exe did not connect within " + std::to_string(kTimeoutMs) +
             " ms - ended - it printed: waiting for nothing"},
    };
    const std::string errors = scratch() + "/errors.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExitOf(SpawnRun(c.name, errors)), c.exit);
        std::ifstream in(errors);
        const std::string said((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(said, c.said);
        const std::vector<std::string> texts = EventTexts();
        if (c.event.empty())
            EXPECT_EQ(std::find_if(texts.begin(), texts.end(),
                                   [&](const std::string& t) {
                                       return t.find(std::string(" ") + c.name + " ") !=
                                              std::string::npos;
                                   }),
                      texts.end());
        else
            EXPECT_NE(std::find(texts.begin(), texts.end(), c.event), texts.end());
    }
    // Started by hand, a program that cannot start is in the event log as
    // well, and the start fails as before.
    CServiceHandle mute;
    ASSERT_TRUE(m_manager.OpenService("KvMute", SERVICE_ALL_ACCESS, mute).ok());
    EXPECT_EQ(mute.Start().code, ERROR_SERVICE_REQUEST_TIMEOUT);
    EXPECT_TRUE(WaitFor([&] { return EventTexts().size() >= 3; }));
}

// It also runs the supervisor, and so every service, as the suite's account.
TEST(ServiceUnit, RestartsOnFailureStopsByItsSupervisorAndIsHardened) {
    std::ifstream in(std::string(KAVREN_SOURCE_DIR) + "/platform/service/kavren-service@.service");
    ASSERT_TRUE(in);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    for (const char* wanted :
         {"Restart=on-failure", "RestartPreventExitStatus=3 4", "StartLimitIntervalSec=0",
          "KillMode=mixed", "ExecStart=/var/lib/kavren/drives/c/xav/bin/KvService run %i",
          "User=kavren", "Group=kavren", "NoNewPrivileges=yes", "ProtectSystem=strict",
          "ReadWritePaths=/var/lib/kavren",
          "CapabilityBoundingSet=", "SystemCallFilter=@system-service"}) {
        SCOPED_TRACE(wanted);
        EXPECT_NE(std::find(lines.begin(), lines.end(), wanted), lines.end());
    }
    // A stop is the supervisor's own (SIGTERM); nothing that breaks the
    // shared folders' set-group-id bit or hides /proc.
    for (const char* unwanted : {"Restart=no", "KillMode=process", "RestrictSUIDSGID=yes",
                                 "ProtectProc=invisible", "ProcSubset=pid"}) {
        SCOPED_TRACE(unwanted);
        EXPECT_EQ(std::find(lines.begin(), lines.end(), unwanted), lines.end());
    }
    EXPECT_EQ(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("ExecStop=", 0) == 0; }),
              lines.end());
}

} // namespace
