// KvService as an administrator uses it, and the event log's expansion.

#include "ServiceFixture.h"

#include "platform/service/EventLog.h"
#include "tests/support/ScopedVariable.h"

#include <cstdio>
#include <sys/wait.h>

using namespace kv::service;

namespace {

// Holds KvService's exit code and everything it printed on stdout and stderr; the code stays -1
// when the pipe could not be opened or the process did not exit normally.
struct Outcome {
    int exitCode = -1;
    std::string out;
};

class KvServiceTool : public kv::test::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // Places the built KvTestService under the Windows-style path that the tests' binPath=
        // arguments name.
        InstallProgram(kv::test::BuildDir() + "/tests/programs/KvTestService",
                       "c:\\xav\\bin\\KvTestService.exe");
    }
    // Runs KvService through the shell with stderr merged into stdout, reads the output to end of
    // file, then lets pclose wait for the process and give its status.
    Outcome Run(const std::string& arguments) {
        Outcome outcome;
        FILE* pipe =
            ::popen((kv::test::BuildDir() + "/bin/KvService " + arguments + " 2>&1").c_str(), "r");
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            outcome.out += buffer;
        const int status = pipe ? ::pclose(pipe) : -1;
        // A run killed by a signal gives -1 here, so it can never pass as exit code 0.
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }
};

TEST_F(KvServiceTool, LifeOfAService) {
    // The backslashes are doubled twice because the shell removes one level. The C++ literal
    // "c:\\\\xav" becomes the shell text c:\\xav, and the shell turns that into c:\xav.
    EXPECT_EQ(Run("create KvTool binPath= c:\\\\xav\\\\bin\\\\KvTestService.exe start= auto "
                  "DisplayName= \"Tool test\"")
                  .out,
              "[SC] CreateService SUCCESS\n");
    const std::string config = Run("qc KvTool").out;
    EXPECT_NE(config.find("BINARY_PATH_NAME   : c:\\xav\\bin\\KvTestService.exe"),
              std::string::npos)
        << config;
    EXPECT_NE(config.find("START_TYPE         : 2   AUTO_START"), std::string::npos);

    // The lowercase name finds the service, and the messages use the DisplayName= value rather
    // than the service name.
    Outcome started = Run("start kvtool");
    EXPECT_EQ(started.exitCode, 0);
    EXPECT_EQ(started.out, "The Tool test service is starting.\n"
                           "The Tool test service was started successfully.\n\n");
    Outcome again = Run("start KvTool");
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_EQ(again.out, "The requested service has already been started.\n\n");
    EXPECT_NE(Run("query KvTool").out.find("STATE              : 4  RUNNING"), std::string::npos);
    EXPECT_EQ(Run("control KvTool 140").exitCode, 0);

    EXPECT_EQ(Run("stop KvTool").out, "The Tool test service is stopping.\n"
                                      "The Tool test service was stopped successfully.\n\n");
    EXPECT_EQ(Run("stop KvTool").out, "The Tool test service is not started.\n\n");
    Outcome control = Run("control KvTool 140");
    // Only the low 8 bits of an exit status survive, so error 1062 is seen as 1062 % 256 = 38.
    EXPECT_EQ(control.exitCode, 1062 % 256);
    // rfind with position 0 checks only the prefix, so the rest of the message is not pinned down.
    EXPECT_EQ(control.out.rfind("[SC] ControlService FAILED 1062:", 0), 0u);

    EXPECT_EQ(Run("delete KvTool").out, "[SC] DeleteService SUCCESS\n");
    EXPECT_EQ(Run("start KvTool").out, "The service name is invalid.\n\n");
    EXPECT_EQ(Run("query KvTool").out,
              "[SC] OpenService FAILED 1060:\n\n"
              "The specified service does not exist as an installed service.\n");
}

TEST_F(KvServiceTool, RunKeepsTheSupervisorInTheForeground) {
    Run("create KvFore binPath= c:\\\\xav\\\\bin\\\\KvTestService.exe");
    // The output is never read. pclose blocks until this foreground supervisor exits, and that
    // happens only after the stop below.
    FILE* foreground = ::popen((kv::test::BuildDir() + "/bin/KvService run KvFore").c_str(), "r");
    ASSERT_NE(foreground, nullptr);
    ASSERT_TRUE(WaitForState("KvFore", SERVICE_RUNNING));
    EXPECT_EQ(Run("stop KvFore").exitCode, 0);
    EXPECT_EQ(WEXITSTATUS(::pclose(foreground)), 0); // returns once the program stopped
}

// Where a system unit is enabled for the service, systemd starts it: a
// start by hand would put a supervisor outside the unit in the unit's way,
// and a removal would leave the unit failing at every boot. Both are
// refused with the systemctl command to use; the unit's own supervisor
// runs as ever, and without the unit the start is the tool's again.
TEST_F(KvServiceTool, WhereSystemdStartsTheServiceStartAndDeleteNameSystemctl) {
    // A private units folder, named through KAVREN_SYSTEMD_UNITS, stands in for systemd's own.
    // Only the link under the wants folder is created; its target is not.
    const std::string units = scratch() + "/systemd";
    std::filesystem::create_directories(units + "/multi-user.target.wants");
    // systemd's instance names are kept as typed; service names are not.
    const std::string link = units + "/multi-user.target.wants/kavren-service@kvunit.service";
    std::filesystem::create_symlink("/etc/systemd/system/kavren-service@.service", link);
    kv::test::ScopedVariable folder("KAVREN_SYSTEMD_UNITS", units);
    Run("create KvUnit binPath= c:\\\\xav\\\\bin\\\\KvTestService.exe");
    const struct {
        const char* command;
        std::string said;
    } refused[] = {
        {"start KvUnit",
         "System error 5 has occurred.\n\nAccess is denied.\n\n"
         "KvUnit is started by systemd here (kavren-service@kvunit.service is enabled): "
         "systemctl start kavren-service@kvunit.service\n\n"},
        {"delete KvUnit",
         "[SC] DeleteService FAILED 5:\n\nAccess is denied.\n"
         "KvUnit is started by systemd here (kavren-service@kvunit.service is enabled): "
         "systemctl disable --now kavren-service@kvunit.service\n\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.command);
        const Outcome outcome = Run(c.command);
        EXPECT_NE(outcome.exitCode, 0);
        EXPECT_EQ(outcome.out, c.said);
        // After each refusal the service is still installed and stopped, so the refused command
        // changed nothing.
        EXPECT_NE(Run("query KvUnit").out.find("STATE              : 1  STOPPED"),
                  std::string::npos);
    }

    // Running the supervisor directly, as the unit itself does, is still allowed while the unit is
    // enabled.
    FILE* unit = ::popen((kv::test::BuildDir() + "/bin/KvService run KvUnit").c_str(), "r");
    ASSERT_NE(unit, nullptr);
    ASSERT_TRUE(WaitForState("KvUnit", SERVICE_RUNNING));
    // While running, a second start reports "already started" rather than the systemd refusal.
    EXPECT_EQ(Run("start KvUnit").out, "The requested service has already been started.\n\n");
    EXPECT_EQ(Run("stop KvUnit").exitCode, 0);
    EXPECT_EQ(WEXITSTATUS(::pclose(unit)), 0);

    // Once the link is removed, the unit no longer counts as enabled, so start, stop and delete
    // work through the tool again.
    std::filesystem::remove(link);
    EXPECT_EQ(Run("start KvUnit").exitCode, 0);
    EXPECT_EQ(Run("stop KvUnit").exitCode, 0);
    EXPECT_EQ(Run("delete KvUnit").out, "[SC] DeleteService SUCCESS\n");
}

TEST(EventLog, MessagesAreExpandedAndSunk) {
    EXPECT_EQ(ExpandMessage("The %1 service was %2.\r\n", {"KvX", "installed"}),
              "The KvX service was installed.\r\n");
    // "%%" yields one "%", "%3" with only one insert is left as typed, and a trailing lone "%" is
    // kept.
    EXPECT_EQ(ExpandMessage("100%% %3 %", {"a"}), "100% %3 %");

    const MessageTable table = {{7, "Debug: %1\r\n"}};
    std::vector<EventRecord> seen;
    SetEventSink([&](const EventRecord& e) { seen.push_back(e); });
    CEventSource source;
    // Reporting before Register fails.
    EXPECT_FALSE(source.Report(EVENTLOG_ERROR_TYPE, 0, 7, {}).ok()); // not registered
    ASSERT_TRUE(source.Register("KvSource", &table).ok());
    // The newline inside the insert becomes a space, and the message's trailing "\r\n" is gone
    // from the recorded text, giving "Debug: line one line two".
    source.Report(EVENTLOG_ERROR_TYPE, 0, 7, {"line one\nline two"});
    // Event ID 9 is not in the table, so the record gets the fallback text with the inserts
    // appended.
    source.Report(EVENTLOG_INFORMATION_TYPE, 0, 9, {"x"});
    // The sink is reset before `seen` goes out of scope, because the lambda holds `seen` by
    // reference.
    SetEventSink({});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].source, "KvSource");
    EXPECT_EQ(seen[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(seen[0].text, "Debug: line one line two");
    EXPECT_EQ(seen[1].text, "The description for Event ID 9 from source KvSource cannot be "
                            "found. x");
}

} // namespace
