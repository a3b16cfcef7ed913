// The service framework: the switches and a whole service life through the
// service manager stand-in, and the control handler's dispatch in process.

#include "scheduler/ServiceBase.h"

#include "tests/platform/service/ServiceFixture.h"
#include "tests/support/ScopedVariable.h"
#include "tray/Log.h"

#include "common/DateStamp.h"
#include "platform/registry/RegKey.h"
#include "platform/service/ServiceManager.h"

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

using namespace kv::service;

namespace {

constexpr const char* kProgram = "c:\\xav\\bin\\KvFrameworkTest.exe";
constexpr const char* kName = "KvFrameworkTest";

// exitCode stays -1 when popen fails or the program did not exit normally.
struct Outcome {
    int exitCode = -1;
    std::string out;
};

class ServiceBaseProgramTest : public kv::test::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        makeFolder("c:\\xav\\log");
        // The built framework service is copied to the drive-tree program path, which the service
        // configuration then records as its image path.
        InstallProgram(kv::test::BuildDir() + "/tests/programs/KvFrameworkService", kProgram);
    }

    Outcome RunProgram(const std::string& argument) {
        Outcome outcome;
        // stderr is thrown away, so out holds only what the program writes to stdout.
        FILE* pipe = ::popen((host(kProgram) + " " + argument + " 2>/dev/null").c_str(), "r");
        if (!pipe)
            return outcome;
        char buffer[512];
        // fgets reads at most 511 characters at a time; longer lines arrive in pieces and are
        // joined again here.
        while (std::fgets(buffer, sizeof buffer, pipe))
            outcome.out += buffer;
        const int status = ::pclose(pipe);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }

    // The service's log is named after the service and the current date, so a test must read it on
    // the day it ran.
    std::string LogText() {
        return readFile("c:\\xav\\log\\KvFrameworkTest." + CDateStamp::GetInstance()->DateText() +
                        ".txt");
    }

    std::vector<std::pair<std::uint32_t, std::string>> EventList() {
        std::vector<std::pair<std::uint32_t, std::string>> list;
        // Every recorded event must come from the test service's own event source.
        for (const auto& e : Events()) {
            EXPECT_EQ(e.source, kName);
            list.emplace_back(e.id, e.text);
        }
        return list;
    }

    // The test service installed and started; false when it did not run.
    bool InstallAndStart(CServiceHandle& service) {
        // Installs through the program's own switch; its output is not checked here.
        RunProgram("-i");
        CServiceManager manager;
        return manager.Open().ok() &&
               manager.OpenService(kName, SERVICE_ALL_ACCESS, service).ok() &&
               service.Start().ok() && WaitForState(kName, SERVICE_RUNNING);
    }
};

TEST_F(ServiceBaseProgramTest, InstallStartControlStopRemove) {
    // The version line comes first and the install state second, both before and after install.
    EXPECT_EQ(RunProgram("-v").out, "KvFrameworkTest Version 1.0\nThe service is not installed\n");
    EXPECT_EQ(RunProgram("-i").out, "KvFrameworkTest installed\n");
    // A second install attempt is refused with a message and leaves the first installation in
    // place.
    EXPECT_EQ(RunProgram("-I").out, "KvFrameworkTest is already installed\n");
    EXPECT_EQ(RunProgram("-v").out,
              "KvFrameworkTest Version 1.0\nThe service is currently installed\n");

    CServiceManager manager;
    ASSERT_TRUE(manager.Open().ok());
    CServiceHandle service;
    ASSERT_TRUE(manager.OpenService(kName, SERVICE_ALL_ACCESS, service).ok());
    ServiceConfig config;
    ASSERT_TRUE(service.QueryConfig(config).ok());
    EXPECT_EQ(config.imagePath, kProgram);
    EXPECT_EQ(config.startType, SERVICE_AUTO_START);
    EXPECT_EQ(config.displayName, kName);
    EXPECT_EQ(config.description, "Kavren Pathology Download Scheduler");
    // Installing also registers the program as an event log source in the registry, with the
    // program itself as the message file.
    kv::registry::CRegKey source;
    ASSERT_TRUE(source
                    .Open(kv::registry::RootKey::LocalMachine,
                          "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
                          "KvFrameworkTest")
                    .ok());
    std::string messageFile;
    std::uint32_t types = 0;
    EXPECT_TRUE(source.QueryString("EventMessageFile", messageFile).ok());
    EXPECT_EQ(messageFile, kProgram);
    EXPECT_TRUE(source.QueryDword("TypesSupported", types).ok());
    EXPECT_EQ(types, 7u);

    ASSERT_TRUE(service.Start().ok());
    ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
    ServiceStatus status;
    // User control 128 is handled by the service, and the reply still shows it running.
    ASSERT_TRUE(service.Control(128, status).ok());
    EXPECT_EQ(status.currentState, SERVICE_RUNNING);
    ASSERT_TRUE(service.Control(129, status).ok()); // not handled: event 106
    ASSERT_TRUE(service.Control(SERVICE_CONTROL_STOP, status).ok());
    // The stop reply comes back while still pending; WaitForState then waits for the worker to
    // finish.
    EXPECT_EQ(status.currentState, SERVICE_STOP_PENDING);
    ASSERT_TRUE(WaitForState(kName, SERVICE_STOPPED));
    ASSERT_TRUE(service.QueryStatus(status).ok());
    EXPECT_EQ(status.win32ExitCode, 0u);

    // The first removal succeeds and reminds that the program file stays; the second finds nothing
    // to remove.
    EXPECT_EQ(RunProgram("-u").out,
              "KvFrameworkTest removed. (You must delete the file (c:\\xav\\bin\\"
              "KvFrameworkTest.exe) yourself.)\n");
    EXPECT_EQ(RunProgram("-u").out, "KvFrameworkTest is not installed\n");
    CServiceHandle gone;
    EXPECT_EQ(manager.OpenService(kName, SERVICE_ALL_ACCESS, gone).code,
              ERROR_SERVICE_DOES_NOT_EXIST);

    using Event = std::pair<std::uint32_t, std::string>;
    // Control 128 produced no event; only the unhandled 129 gave 106, and each step of the life
    // shows once, in order.
    EXPECT_EQ(EventList(), (std::vector<Event>{
                               {100, "The KvFrameworkTest service was installed."},
                               {105, "The service was started."},
                               {106, "The service received an unsupported request."},
                               {108, "The service was stopped."},
                               {101, "The KvFrameworkTest service was removed."},
                           }));
    const std::string log = LogText();
    // 00000081H is 129 in hexadecimal: the unhandled control still reached OnUserControl, which
    // logs it in that form.
    for (const char* line :
         {"|[KvFrameworkTest](", "): Entering CServiceBase::ServiceMain()",
          "): CServiceBase::Handler(128)", "|USER CONTROL REQ 0",
          "): CServiceBase::OnUserControl(00000081H)", "): CServiceBase::SetStatus(1, 3)",
          "): Leaving CServiceBase::ServiceMain()"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// A worker that ends the moment the stop wakes it, before the handler has
// returned (the scheduler's does so on a loaded machine): the stop is still
// said in the event log.
TEST_F(ServiceBaseProgramTest, StopIsSaidWhenTheWorkerEndsBeforeTheHandlerReturns) {
    // Set only for this test's duration; it makes the test program's worker end as soon as the
    // stop wakes it.
    kv::test::ScopedVariable early("KV_TEST_WORKER_ENDS_FIRST", "1");
    CServiceHandle service;
    ASSERT_TRUE(InstallAndStart(service));
    ServiceStatus status;
    ASSERT_TRUE(service.Control(SERVICE_CONTROL_STOP, status).ok());
    ASSERT_TRUE(WaitForState(kName, SERVICE_STOPPED));
    using Event = std::pair<std::uint32_t, std::string>;
    // Event 108 still appears although the worker ended before the handler had returned.
    EXPECT_EQ(EventList(), (std::vector<Event>{
                               {100, "The KvFrameworkTest service was installed."},
                               {105, "The service was started."},
                               {108, "The service was stopped."},
                           }));
}

// Where an enabled system unit starts the service, -u removes nothing (the
// unit would fail at every boot, and restart meanwhile) and says how to end
// the unit first; once it is gone, -u removes the service as ever.
TEST_F(ServiceBaseProgramTest, RemovalWhereSystemdStartsTheServiceNamesSystemctl) {
    RunProgram("-i");
    const std::string units = scratch() + "/systemd";
    const std::string link =
        units + "/multi-user.target.wants/kavren-service@KvFrameworkTest.service";
    std::filesystem::create_directories(units + "/multi-user.target.wants");
    // The link target need not exist; the program only looks for an enabled unit link named after
    // the service in the wants folder.
    std::filesystem::create_symlink("/etc/systemd/system/kavren-service@.service", link);
    // Points the program at the scratch unit folder instead of the machine's.
    kv::test::ScopedVariable folder("KAVREN_SYSTEMD_UNITS", units);
    // Removal is refused while the unit is enabled, and the message names the systemctl command
    // that ends it.
    EXPECT_EQ(RunProgram("-u").out,
              "Could not remove KvFrameworkTest. Error 5\n"
              "KvFrameworkTest is started by systemd here (kavren-service@KvFrameworkTest.service "
              "is enabled): systemctl disable --now kavren-service@KvFrameworkTest.service\n");
    // The refused removal left the service installed.
    EXPECT_EQ(RunProgram("-v").out,
              "KvFrameworkTest Version 1.0\nThe service is currently installed\n");
    std::filesystem::remove(link);
    // rfind from position 0 tests only that the output starts with the removal message.
    EXPECT_EQ(RunProgram("-u").out.rfind("KvFrameworkTest removed.", 0), 0u);
}

TEST_F(ServiceBaseProgramTest, RemovingARunningServiceSucceeds) {
    CServiceHandle service;
    ASSERT_TRUE(InstallAndStart(service));
    // Removal is accepted while the service still runs; the service stays until it stops.
    EXPECT_EQ(RunProgram("-u").out.rfind("KvFrameworkTest removed.", 0), 0u);
    ServiceStatus status;
    ASSERT_TRUE(service.Control(SERVICE_CONTROL_STOP, status).ok());
    ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
    // Polls up to 200 times 50 ms, ten seconds in all, for the removal to take effect after the
    // stop.
    for (int i = 0; i < 200 && RunProgram("-v").out.find("currently") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(RunProgram("-v").out, "KvFrameworkTest Version 1.0\nThe service is not installed\n");
}

TEST_F(ServiceBaseProgramTest, FromAConsoleTheDispatcherFailsAtOnce) {
    // Run from a console, with no argument or an unknown one, the program tries the dispatcher,
    // which fails at once: no output, exit code 0.
    for (const char* argument : {"", "-x"}) {
        const Outcome outcome = RunProgram(argument);
        EXPECT_EQ(outcome.exitCode, 0) << argument;
        EXPECT_EQ(outcome.out, "") << argument;
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("Calling StartServiceCtrlDispatcher()"), std::string::npos);
    EXPECT_NE(log.find("Returned from StartServiceCtrlDispatcher()"), std::string::npos);
    // The dispatcher failure writes only log lines, no events.
    EXPECT_TRUE(Events().empty());
}

// In process: the handler's dispatch and the start-up paths, events caught
// by a sink.
class Probe : public CServiceBase {
public:
    // init chooses whether OnInit succeeds; its error value becomes the service's exit code, as
    // StartUpPaths checks.
    explicit Probe(const char* name = "KvProbe", bool init = true)
        : CServiceBase(name), m_init(init) {}
    bool OnInit() override {
        SetLastError(m_init ? 0 : 1067);
        return m_init;
    }
    bool OnUserControl(std::uint32_t control) override {
        controls.push_back(control);
        // Only 128 counts as handled; any other user control gives event 106.
        return control == 128;
    }
    void Run() override { ran = true; }
    // Expose the protected running flag so the tests can set and read it.
    int Running() const { return m_bIsRunning; }
    void SetRunning() { m_bIsRunning = 1; }

    std::vector<std::uint32_t> controls;
    bool ran = false;

private:
    bool m_init;
};

class ServiceBaseTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        SetEventSink([this](const EventRecord& e) { events.push_back(e.id); });
    }
    void TearDown() override {
        SetEventSink({});
        TempDriveTree::TearDown();
    }
    std::vector<std::uint32_t> events;
};

// The static Handler acts on the one constructed Probe; the state stays stopped for every case,
// since the probe was never started.
TEST_F(ServiceBaseTest, HandlerDispatch) {
    Probe probe;
    probe.SetRunning();
    struct Case {
        std::uint32_t code;
        std::vector<std::uint32_t> events;
    } cases[] = {{6, {106}}, {127, {106}}, {128, {}}, {129, {106}}, {4, {}}, {2, {}}};
    for (const auto& c : cases) {
        events.clear();
        CServiceBase::Handler(c.code);
        EXPECT_EQ(events, c.events) << c.code;
        EXPECT_EQ(probe.GetStatus().currentState, SERVICE_STOPPED) << c.code;
    }
    EXPECT_EQ(probe.controls, (std::vector<std::uint32_t>{128, 129}));
    events.clear();
    // A stop only clears the running flag and reports stop pending; event 108 comes when the
    // worker ends.
    CServiceBase::Handler(SERVICE_CONTROL_STOP);
    // "The service was stopped." waits for the end of the work in hand.
    EXPECT_EQ(events, (std::vector<std::uint32_t>{}));
    EXPECT_EQ(probe.GetStatus().currentState, SERVICE_STOP_PENDING);
    EXPECT_EQ(probe.Running(), 0);
}

TEST_F(ServiceBaseTest, StartUpPaths) {
    {
        // No control channel: the handler cannot be registered.
        Probe probe;
        // Without a service manager channel, registering the handler fails: event 103 is logged
        // and Run is never called.
        CServiceBase::ServiceMain(0, nullptr);
        EXPECT_EQ(events, (std::vector<std::uint32_t>{103}));
        EXPECT_FALSE(probe.ran);
    }
    events.clear();
    {
        Probe failing("KvProbe", false);
        // A failing OnInit gives event 104 and a stopped state, with the error it set as the exit
        // code.
        EXPECT_FALSE(failing.Initialize());
        EXPECT_EQ(events, (std::vector<std::uint32_t>{104}));
        EXPECT_EQ(failing.GetStatus().currentState, SERVICE_STOPPED);
        EXPECT_EQ(failing.ExitCode(), 1067);
    }
    events.clear();
    Probe good;
    // A successful start gives event 105 and reports running with a wait hint of 1000.
    EXPECT_TRUE(good.Initialize());
    EXPECT_EQ(events, (std::vector<std::uint32_t>{105}));
    EXPECT_EQ(good.GetStatus().currentState, SERVICE_RUNNING);
    EXPECT_EQ(good.GetStatus().waitHint, 1000u);
}

TEST_F(ServiceBaseTest, NameIsCutTo63Characters) {
    const std::string longName(80, 'n');
    Probe probe(longName.c_str());
    // The 80-character name is cut to its first 63 characters.
    EXPECT_EQ(std::string(probe.GetServiceName()), longName.substr(0, 63));
    // A new service accepts only stop and carries a wait hint of 30000 until it starts.
    EXPECT_EQ(probe.GetStatus().controlsAccepted, SERVICE_ACCEPT_STOP);
    EXPECT_EQ(probe.GetStatus().waitHint, 30000u);
    char program[] = "prog";
    char* none[] = {program, nullptr};
    // With no switch on the command line ProcessCommandLine returns false.
    EXPECT_FALSE(probe.ProcessCommandLine(1, none));
}

TEST_F(ServiceBaseTest, TraceGoesToTheDebugLevel) {
    makeFolder("c:\\xav\\log");
    CLog::SelectBuild(CLog::Build::Scheduler);
    CLog* log = CLog::GetInstance();
    log->SetPrefix("Trace.");
    log->Open();
    // The debug options are a bit mask; with 0x04 set, TraceMsg lines reach the log at the Debug
    // level, and with 0 they are dropped.
    log->SetDebugOptions(0x04);
    Probe probe;
    probe.TraceMsg("value %lu", 42ul);
    log->SetDebugOptions(0);
    probe.TraceMsg("hidden");
    log->Close();
    const std::string text =
        readFile("c:\\xav\\log\\Trace." + CDateStamp::GetInstance()->DateText() + ".txt");
    // Trace lines carry the service name in brackets before the message.
    EXPECT_NE(text.find("|Debug |[KvProbe]("), std::string::npos) << text;
    EXPECT_NE(text.find("): value 42\r\n"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    // Restores the current build so later tests do not log in the scheduler's format.
    CLog::SelectBuild(CLog::Build::Current);
}

} // namespace
