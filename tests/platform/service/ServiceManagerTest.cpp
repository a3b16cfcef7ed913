// The service manager stand-in with a real supervisor and a real service
// program: database, start, controls, faults, deletion.

#include "ServiceFixture.h"

#include "platform/registry/RegKey.h"
#include "platform/service/ServiceDatabase.h"
#include "platform/service/ServiceManager.h"

#include <fstream>
#include <future>
#include <sys/wait.h>

using namespace kv::service;

namespace {

// Suite path of the test program inside the drive tree; SetUp copies the built KvTestService there
// before each test, so every service created without its own image runs that program.
constexpr const char* kProgram = "c:\\xav\\bin\\KvTestService.exe";

// Each test gets a fresh scratch tree whose supervisor settings come from ServiceFixture::SetUp,
// plus an opened manager; TearDown kills any supervisor the test left running.
class ServiceManagerTest : public kv::test::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        InstallProgram(kv::test::BuildDir() + "/tests/programs/KvTestService", kProgram);
        // Opened only after the program is installed; a failure here is fatal in SetUp, so the
        // test body does not run.
        ASSERT_TRUE(m_manager.Open().ok());
    }

    // Always asks for full access; CreateService records a non-fatal failure and still returns its
    // handle, so later calls on a failed create report their own errors.
    CServiceHandle Create(const std::string& name, const std::string& image = kProgram,
                          std::uint32_t start = SERVICE_DEMAND_START) {
        return CreateService(m_manager, name, image, start);
    }

    // Returns a default-constructed status when the query fails, after recording the failure, so
    // callers comparing fields fail rather than crash.
    ServiceStatus Query(const CServiceHandle& service) {
        ServiceStatus status;
        EXPECT_TRUE(service.QueryStatus(status).ok());
        return status;
    }

    // One line per control the running program received, in arrival order; a missing file yields
    // an empty list.
    std::vector<std::string> Controls(const std::string& name) {
        std::ifstream in(scratch() + "/run/" + name + ".controls");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    CServiceManager m_manager;
};

// The service database lives in the registry: creating a service writes its key, and reading the
// key back must give the image and start type unchanged.
TEST_F(ServiceManagerTest, DatabaseKeepsTheEntryInTheRegistry) {
    ServiceConfig config;
    config.name = "KvDemo";
    config.displayName = "Demo service";
    config.imagePath = kProgram;
    config.startType = SERVICE_AUTO_START;
    CServiceHandle created;
    ASSERT_TRUE(m_manager.CreateService(config, SERVICE_ALL_ACCESS, created).ok());
    ASSERT_TRUE(created.SetDescription("Demo description").ok());

    kv::registry::CRegKey key;
    ASSERT_TRUE(
        key.Open(kv::registry::RootKey::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\KvDemo")
            .ok());
    std::string image;
    std::uint32_t start = 0;
    EXPECT_TRUE(key.QueryString("ImagePath", image).ok());
    EXPECT_EQ(image, kProgram);
    EXPECT_TRUE(key.QueryDword("Start", start).ok());
    EXPECT_EQ(start, SERVICE_AUTO_START);

    // Names are found without regard to case and keep their installed form.
    CServiceHandle opened;
    ASSERT_TRUE(m_manager.OpenService("kvdemo", SERVICE_ALL_ACCESS, opened).ok());
    EXPECT_EQ(opened.Name(), "KvDemo");
    ServiceConfig read;
    ASSERT_TRUE(opened.QueryConfig(read).ok());
    EXPECT_EQ(read.displayName, "Demo service");
    EXPECT_EQ(read.description, "Demo description");
    // No account was set in the config, so the default one is reported.
    EXPECT_EQ(read.account, "LocalSystem");
    EXPECT_EQ(Query(opened).currentState, SERVICE_STOPPED);

    // A duplicate create fails with the code both in the returned status and in the thread's last
    // error.
    CServiceHandle again;
    EXPECT_EQ(m_manager.CreateService(config, SERVICE_ALL_ACCESS, again).code,
              ERROR_SERVICE_EXISTS);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    EXPECT_EQ(m_manager.OpenService("NoSuchService", SERVICE_ALL_ACCESS, again).code,
              ERROR_SERVICE_DOES_NOT_EXIST);
    // A key of the tree that is no service (the event log's) is not one.
    kv::registry::CRegKey eventLog;
    // The key is created under Services, yet OpenService must still report that no such service
    // exists.
    ASSERT_TRUE(eventLog
                    .Create(kv::registry::RootKey::LocalMachine,
                            "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application")
                    .ok());
    EXPECT_EQ(m_manager.OpenService("EventLog", SERVICE_ALL_ACCESS, again).code,
              ERROR_SERVICE_DOES_NOT_EXIST);
}

// The handle holds only SERVICE_QUERY_CONFIG, so querying the status, starting and deleting are
// each refused with access denied instead of acting.
TEST_F(ServiceManagerTest, HandleRightsAreChecked) {
    Create("KvRights");
    CServiceHandle service;
    ASSERT_TRUE(m_manager.OpenService("KvRights", SERVICE_QUERY_CONFIG, service).ok());
    ServiceStatus status;
    EXPECT_EQ(service.QueryStatus(status).code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(service.Start().code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(service.Delete().code, ERROR_ACCESS_DENIED);
}

TEST_F(ServiceManagerTest, StartControlStop) {
    CServiceHandle service = Create("KvLife");
    ASSERT_TRUE(service.Start().ok());
    ASSERT_TRUE(WaitForState("KvLife", SERVICE_RUNNING));
    EXPECT_EQ(service.Start().code, ERROR_SERVICE_ALREADY_RUNNING);

    ServiceStatus status;
    ASSERT_TRUE(service.Control(150, status).ok());
    EXPECT_EQ(status.currentState, SERVICE_RUNNING);
    ASSERT_TRUE(service.Control(SERVICE_CONTROL_INTERROGATE, status).ok());
    // Pause is not among the accepted controls.
    EXPECT_EQ(service.Control(SERVICE_CONTROL_PAUSE, status).code,
              ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    // Control 150 was accepted, but 256 lies past the user control range of 128 to 255, so it is
    // rejected as an invalid parameter rather than as a control the service cannot accept.
    EXPECT_EQ(service.Control(256, status).code, ERROR_INVALID_PARAMETER);

    ASSERT_TRUE(service.Control(SERVICE_CONTROL_STOP, status).ok());
    // The stop answer carries STOP_PENDING; STOPPED only appears once the program has ended, hence
    // the wait below.
    EXPECT_EQ(status.currentState, SERVICE_STOP_PENDING);
    ASSERT_TRUE(WaitForState("KvLife", SERVICE_STOPPED));
    EXPECT_EQ(Query(service).win32ExitCode, 0u);
    EXPECT_EQ(service.Control(SERVICE_CONTROL_STOP, status).code, ERROR_SERVICE_NOT_ACTIVE);
    // 150, then INTERROGATE (4), then STOP (1); the refused pause and 256 never reach the program,
    // so they are absent.
    EXPECT_EQ(Controls("KvLife"), (std::vector<std::string>{"150", "4", "1"}));

    // And it starts again.
    ASSERT_TRUE(service.Start().ok());
    ASSERT_TRUE(WaitForState("KvLife", SERVICE_RUNNING));
}

// Each refusal comes from Start itself and must leave the service STOPPED, not pending.
TEST_F(ServiceManagerTest, StartRefusals) {
    struct Case {
        const char* name;
        const char* image;
        std::uint32_t start;
        long expected;
    } cases[] = {
        {"KvMissing", "c:\\xav\\bin\\NotThere.exe", SERVICE_DEMAND_START, ERROR_FILE_NOT_FOUND},
        {"KvDisabled", kProgram, SERVICE_DISABLED, ERROR_SERVICE_DISABLED},
        // Ends before it reaches its dispatcher.
        {"KvQuitter", "\"c:\\xav\\bin\\KvTestService.exe\" exit", SERVICE_DEMAND_START,
         ERROR_SERVICE_REQUEST_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CServiceHandle service = Create(c.name, c.image, c.start);
        EXPECT_EQ(service.Start().code, c.expected);
        EXPECT_EQ(Query(service).currentState, SERVICE_STOPPED);
    }
    // KvQuitter is reopened by name after the loop: Start reported a time-out, but the recorded
    // exit code says the process aborted.
    CServiceHandle quitter;
    ASSERT_TRUE(m_manager.OpenService("KvQuitter", SERVICE_ALL_ACCESS, quitter).ok());
    EXPECT_EQ(Query(quitter).win32ExitCode, static_cast<std::uint32_t>(ERROR_PROCESS_ABORTED));
}

// A blank never splits an unquoted image path into a program and its
// arguments: "c:\xav\bin\KvBatch evil.bat.exe" once ran the batch runner
// with a delivered file as its batch. Arguments follow a quoted program.
TEST_F(ServiceManagerTest, AnUnquotedImagePathIsOneProgramWithoutArguments) {
    // The same binary under a name containing a blank, so that an unquoted path with a blank can
    // be shown to resolve as one whole program.
    InstallProgram(kv::test::BuildDir() + "/tests/programs/KvTestService",
                   "c:\\xav\\bin\\Kv Blank.exe");
    // Resolved argv holds host paths, so the expectations are mapped with host().
    const std::string program = host(kProgram);
    const std::string blank = host("c:\\xav\\bin\\Kv Blank.exe");
    const struct {
        const char* image;
        long expected;
        std::vector<std::string> argv;
    } cases[] = {
        {"c:\\xav\\bin\\KvTestService.exe slowstart", ERROR_FILE_NOT_FOUND, {}},
        {"c:\\xav\\bin\\KvTestService.exe\tslowstart", ERROR_FILE_NOT_FOUND, {}},
        {"c:\\xav\\bin\\KvTestService evil.bat.exe", ERROR_FILE_NOT_FOUND, {}},
        {"  c:\\xav\\bin\\KvTestService.exe  ", ERROR_SUCCESS, {program}},
        {"c:\\xav\\bin\\Kv Blank.exe", ERROR_SUCCESS, {blank}},
        {"c:\\xav\\bin\\Kv Blank", ERROR_SUCCESS, {blank}},
        {"\"c:\\xav\\bin\\KvTestService.exe\" slowstart", ERROR_SUCCESS, {program, "slowstart"}},
        {"\"c:\\xav\\bin\\Kv Blank.exe\" a \"b c\"", ERROR_SUCCESS, {blank, "a", "b c"}},
        {"\"c:\\xav\\bin\\Kv\" Blank.exe", ERROR_FILE_NOT_FOUND, {}},
    };
    // Only ResolveImage runs, and no service starts. A blank or tab in an unquoted path stays part
    // of the name, so "KvTestService.exe slowstart" is not found. Blanks around the path are
    // trimmed, and ".exe" may be left off. After a quoted program the arguments split on blanks,
    // with quotes grouping "b c" into one. A quote that closes before the real name gives not
    // found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        std::vector<std::string> argv;
        const Status resolved = kv::service::detail::ResolveImage(c.image, argv);
        EXPECT_EQ(resolved.code, c.expected);
        if (resolved.ok())
            EXPECT_EQ(argv, c.argv);
    }
}

// The channel variable is removed from this process's environment, so the popen child has none and
// must print the dispatcher line and exit with a nonzero status.
TEST_F(ServiceManagerTest, ProgramWithoutChannelFailsAtOnce) {
    // Started from a console, the program's dispatcher has nobody to talk to.
    const std::string program = host(kProgram);
    ::unsetenv("KAVREN_SERVICE_CHANNEL");
    FILE* pipe = ::popen((program + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    const int status = ::pclose(pipe);
    EXPECT_STREQ(line, "dispatcher: 1063\n");
    EXPECT_NE(WEXITSTATUS(status), 0);
}

// Start returns while the program is still START_PENDING; a stop is refused during that time. The
// loop keeps the highest checkpoint seen until the state changes, and at least two checkpoints
// must have been reported along the way.
TEST_F(ServiceManagerTest, SlowStartShowsProgressAndRefusesStopMeanwhile) {
    CServiceHandle service = Create("KvSlow", "\"c:\\xav\\bin\\KvTestService.exe\" slowstart");
    ASSERT_TRUE(service.Start().ok());
    ServiceStatus status = Query(service);
    EXPECT_EQ(status.currentState, SERVICE_START_PENDING);
    EXPECT_EQ(service.Control(SERVICE_CONTROL_STOP, status).code, ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    std::uint32_t highest = 0;
    while (Query(service).currentState == SERVICE_START_PENDING)
        highest = std::max(highest, Query(service).checkPoint);
    EXPECT_GE(highest, 2u);
    EXPECT_EQ(Query(service).currentState, SERVICE_RUNNING);
}

// Control 200 leaves the handler busy, so the supervisor answers with a time-out after the
// fixture's 3000 ms. The stop queued behind it times out too, while status queries still answer
// RUNNING.
TEST_F(ServiceManagerTest, HungHandlerTimesOutAndNothingHangs) {
    CServiceHandle service = Create("KvHang");
    ASSERT_TRUE(service.Start().ok());
    ASSERT_TRUE(WaitForState("KvHang", SERVICE_RUNNING));
    ServiceStatus status;
    EXPECT_EQ(service.Control(200, status).code, ERROR_SERVICE_REQUEST_TIMEOUT);
    // The dispatcher is still busy: the next control times out as well,
    // while queries are answered.
    EXPECT_EQ(service.Control(SERVICE_CONTROL_STOP, status).code, ERROR_SERVICE_REQUEST_TIMEOUT);
    EXPECT_EQ(Query(service).currentState, SERVICE_RUNNING);
}

// KAVREN_SERVICE_RESTARTS=0 keeps the supervisor from bringing the program back; the fixture's
// Cleanup unsets it again.
TEST_F(ServiceManagerTest, CrashedProgramLeavesTheServiceStopped) {
    // With restarts turned off; they are tested on their own.
    ::setenv("KAVREN_SERVICE_RESTARTS", "0", 1);
    for (const char* code : {"201", "202"}) {
        SCOPED_TRACE(code);
        CServiceHandle service = Create(std::string("KvCrash") + code);
        ASSERT_TRUE(service.Start().ok());
        ASSERT_TRUE(WaitForState(service.Name(), SERVICE_RUNNING));
        ServiceStatus status;
        // Controls 201 and 202 end the program inside its handler, so the answer is NOT_ACTIVE
        // instead of a status.
        EXPECT_EQ(service.Control(static_cast<std::uint32_t>(std::stoi(code)), status).code,
                  ERROR_SERVICE_NOT_ACTIVE);
        ASSERT_TRUE(WaitForState(service.Name(), SERVICE_STOPPED));
        EXPECT_EQ(Query(service).win32ExitCode, static_cast<std::uint32_t>(ERROR_PROCESS_ABORTED));
        // A crash does not keep it from starting again.
        ASSERT_TRUE(service.Start().ok());
        ASSERT_TRUE(WaitForState(service.Name(), SERVICE_RUNNING));
    }
}

// Each case is repeated three times on one service, restarting it each round, so that either
// arrival order of the last status and the process end gets a chance to occur.
TEST_F(ServiceManagerTest, AReportedStopIsKept) {
    const struct {
        const char* name;
        std::uint32_t control;
        long answer;
        std::uint32_t win32ExitCode;
        std::uint32_t serviceExitCode;
    } cases[] = {
        // The last status and the program's end reach the supervisor
        // together; whoever asks once the control is answered learns how it
        // ended.
        {"stop and end at once", 203, ERROR_SERVICE_NOT_ACTIVE,
         static_cast<std::uint32_t>(ERROR_SERVICE_SPECIFIC_ERROR), 7},
        // A handler sends the state it read before the main function
        // reported the stop.
        {"late report after the stop", 204, ERROR_SUCCESS, 0, 0},
    };
    CServiceHandle service = Create("KvQuick");
    for (const auto& c : cases)
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(round));
            ASSERT_TRUE(service.Start().ok());
            ASSERT_TRUE(WaitForState("KvQuick", SERVICE_RUNNING));
            ServiceStatus status;
            // With 203 the program reports a stop and ends at once, and the answer is NOT_ACTIVE;
            // with 204 the answer is success and the exit codes are zero.
            EXPECT_EQ(service.Control(c.control, status).code, c.answer);
            // Stopped at once: the supervisor may still be finishing, or
            // gone and its final status in the file.
            status = Query(service);
            EXPECT_EQ(status.currentState, SERVICE_STOPPED);
            EXPECT_EQ(status.win32ExitCode, c.win32ExitCode);
            EXPECT_EQ(status.serviceSpecificExitCode, c.serviceExitCode);
        }
}

// Deleting a running service only marks it: a second delete and a new service of the same name are
// refused until it stops.
TEST_F(ServiceManagerTest, DeleteOfARunningServiceWaitsForItsStop) {
    CServiceHandle service = Create("KvGone");
    ASSERT_TRUE(service.Start().ok());
    ASSERT_TRUE(WaitForState("KvGone", SERVICE_RUNNING));
    ASSERT_TRUE(service.Delete().ok());
    EXPECT_EQ(service.Delete().code, ERROR_SERVICE_MARKED_FOR_DELETE);
    ServiceConfig config;
    config.name = "KvGone";
    config.imagePath = kProgram;
    CServiceHandle other;
    EXPECT_EQ(m_manager.CreateService(config, SERVICE_ALL_ACCESS, other).code,
              ERROR_SERVICE_MARKED_FOR_DELETE);

    ServiceStatus status;
    ASSERT_TRUE(service.Control(SERVICE_CONTROL_STOP, status).ok());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Status opened;
    // After the stop the entry disappears once the supervisor is done; polled every 50 ms for up
    // to 10 s.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        opened = m_manager.OpenService("KvGone", SERVICE_ALL_ACCESS, other);
    } while (opened.ok() && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(opened.code, ERROR_SERVICE_DOES_NOT_EXIST);

    // A stopped service goes at once.
    CServiceHandle stopped = Create("KvStopped");
    ASSERT_TRUE(stopped.Delete().ok());
    EXPECT_EQ(m_manager.OpenService("KvStopped", SERVICE_ALL_ACCESS, other).code,
              ERROR_SERVICE_DOES_NOT_EXIST);
}

// Two racing starts: exactly one succeeds and the other sees ALREADY_RUNNING, in either order.
TEST_F(ServiceManagerTest, ConcurrentStartsAndControls) {
    CServiceHandle service = Create("KvBusy");
    auto start = [&] { return service.Start().code; };
    auto first = std::async(std::launch::async, start);
    auto second = std::async(std::launch::async, start);
    const long a = first.get(), b = second.get();
    EXPECT_TRUE((a == 0 && b == ERROR_SERVICE_ALREADY_RUNNING) ||
                (b == 0 && a == ERROR_SERVICE_ALREADY_RUNNING))
        << a << " " << b;
    ASSERT_TRUE(WaitForState("KvBusy", SERVICE_RUNNING));

    auto control = [&](std::uint32_t code) {
        ServiceStatus status;
        return service.Control(code, status).code;
    };
    // Both controls must succeed; their arrival order is not fixed, so the recorded list is sorted
    // before comparing.
    auto one = std::async(std::launch::async, control, 130);
    auto two = std::async(std::launch::async, control, 131);
    EXPECT_EQ(one.get(), 0);
    EXPECT_EQ(two.get(), 0);
    auto controls = Controls("KvBusy");
    std::sort(controls.begin(), controls.end());
    EXPECT_EQ(controls, (std::vector<std::string>{"130", "131"}));
}

} // namespace

// A service registers the tree's program as its image: where root runs its
// own copy from outside the tree (the administration commands), the entry
// still names the program that the laboratory's upgrades replace.
TEST_F(ServiceManagerTest, OwnImageIsTheTreesProgramOfItsName) {
    // OwnImagePath gives the running executable's path until the tree holds a program of the same
    // name with ".exe" in c:\xav\bin; then it gives that drive path. An empty file is enough.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string name = std::filesystem::path(self).filename().string();
    EXPECT_EQ(kv::service::OwnImagePath(), self);
    writeFile("c:\\xav\\bin\\" + name + ".exe", "");
    EXPECT_EQ(kv::service::OwnImagePath(), "c:\\xav\\bin\\" + name + ".exe");
}
