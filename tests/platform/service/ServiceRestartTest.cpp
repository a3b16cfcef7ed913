// A service whose program dies without being stopped is started again by
// its supervisor, a few times in a row; a stop stays a stop.

#include "ServiceFixture.h"

#include "platform/service/ServiceManager.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <spawn.h>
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
        const std::string host = kv::test::BuildDir() + "/bin/KvService";
        std::vector<char*> argv{const_cast<char*>(host.c_str()), const_cast<char*>("run"),
                                const_cast<char*>(c.name), nullptr};
        pid_t run = 0;
        ASSERT_EQ(::posix_spawn(&run, host.c_str(), nullptr, nullptr, argv.data(), environ), 0);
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
        EXPECT_TRUE(WaitFor([&] { return !Alive(run); }));
        int exit = 0;
        ASSERT_EQ(::waitpid(run, &exit, 0), run);
        ASSERT_TRUE(WIFEXITED(exit));
        EXPECT_EQ(WEXITSTATUS(exit), c.exitCode);
    }
}

// It also runs the supervisor, and so every service, as the suite's account.
TEST(ServiceUnit, RestartsOnFailureWithinLimitsAndKeepsTheBatchAlive) {
    std::ifstream in(std::string(KAVREN_SOURCE_DIR) + "/platform/service/kavren-service@.service");
    ASSERT_TRUE(in);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    for (const char* wanted : {"Restart=on-failure", "RestartPreventExitStatus=3",
                               "StartLimitIntervalSec=600", "StartLimitBurst=5", "KillMode=process",
                               "ExecStart=/var/lib/kavren/drives/c/xav/bin/KvService run %i",
                               "ExecStop=/var/lib/kavren/drives/c/xav/bin/KvService stop %i",
                               "User=kavren", "Group=kavren"}) {
        SCOPED_TRACE(wanted);
        EXPECT_NE(std::find(lines.begin(), lines.end(), wanted), lines.end());
    }
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Restart=no"), lines.end());
}

} // namespace
