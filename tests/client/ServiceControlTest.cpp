// Service control on the server's command, against the service manager
// stand-in with a real service program.

#include "client/ServiceControl.h"

#include "tests/platform/service/ServiceFixture.h"
#include "tests/support/LogFixture.h"

#include "platform/service/ServiceManager.h"

#include <sys/stat.h>

using namespace kv::service;

namespace {

class ServiceControlTest : public kv::test::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        m_services.Prepare(*this);
        // Installed services run c:\xav\bin\<name>.
        m_services.InstallProgram(kv::test::BuildDir() + "/tests/programs/KvTestService",
                                  "c:\\xav\\bin\\KvRemote.exe");
    }
    void TearDown() override {
        m_services.Cleanup();
        LogFixture::TearDown();
    }

    std::uint32_t State(const std::string& name) {
        CServiceManager manager;
        CServiceHandle service;
        ServiceStatus status;
        if (!manager.Open().ok() ||
            !manager.OpenService(name, SERVICE_QUERY_STATUS, service).ok() ||
            !service.QueryStatus(status).ok())
            return 0;
        return status.currentState;
    }

    kv::test::ServiceEnvironment m_services;
};

TEST_F(ServiceControlTest, InstallStartStopDelete) {
    {
        CServiceControl control;
        control.ExecCommand("KvRemote.exe", "installstart");
    }
    EXPECT_EQ(State("KvRemote.exe"), SERVICE_RUNNING);
    CServiceManager manager;
    ASSERT_TRUE(manager.Open().ok());
    CServiceHandle service;
    ASSERT_TRUE(manager.OpenService("KvRemote.exe", SERVICE_QUERY_CONFIG, service).ok());
    ServiceConfig config;
    ASSERT_TRUE(service.QueryConfig(config).ok());
    EXPECT_EQ(config.imagePath, "c:\\xav\\bin\\KvRemote.exe");
    EXPECT_EQ(config.startType, SERVICE_AUTO_START);

    CServiceControl control;
    // Running already: 1056, and that is success.
    EXPECT_TRUE(control.StartService("KvRemote.exe"));
    EXPECT_TRUE(logHas("ERROR - Cannot start service [KvRemote.exe]  Code [1056]"));
    control.ExecCommand("KvRemote.exe", "Delete");
    EXPECT_FALSE(control.IsInstalled("KvRemote.exe"));

    for (const char* line :
         {"CServiceControl()", "ExecCommand()", "Exec [installstart] on Service [KvRemote.exe]",
          "Exec -> Install and Start Service Command",
          "Install Service [KvRemote.exe] from [c:\\xav\\bin\\KvRemote.exe]",
          "About to enter wait loop for service", "Service has now started!",
          "Exec -> De-Install Service Command", "Service has now stopped!",
          "Service [KvRemote.exe] Deleted OK", "~CServiceControl()"})
        EXPECT_TRUE(logHas(line)) << line;
    EXPECT_NE(logText().find("|Info  |ERROR - Cannot start service"), std::string::npos);
    EXPECT_NE(logText().find("|Vinfo |Service has now started!"), std::string::npos);
}

TEST_F(ServiceControlTest, DeleteOfAStoppedService) {
    CServiceControl control;
    ASSERT_TRUE(control.InstallService("KvRemote.exe"));
    control.ExecCommand("KvRemote.exe", "Delete");
    EXPECT_FALSE(control.IsInstalled("KvRemote.exe"));
    EXPECT_TRUE(logHas("Service [KvRemote.exe] Deleted OK"));
    EXPECT_TRUE(logHas("WARNING - Could not access service [KvRemote.exe] Error [1060]"));
}

TEST_F(ServiceControlTest, Failures) {
    CServiceControl control;
    // No such service.
    EXPECT_FALSE(control.StartService("KvNone.exe"));
    EXPECT_TRUE(logHas("ERROR - Cannot start service [KvNone.exe]  Code [1060]"));
    testing::internal::CaptureStdout();
    control.ExecCommand("KvNone.exe", "Delete");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR - Handle is NULL\n");
    EXPECT_TRUE(logHas("ERROR - Could not stop service!"));
    // Installed twice.
    ASSERT_TRUE(control.InstallService("KvRemote.exe"));
    control.ExecCommand("KvRemote.exe", "Install");
    EXPECT_TRUE(logHas("ERROR - Could not Create service [KvRemote.exe]   Error [1073]"));
    EXPECT_TRUE(logHas("ERROR - Failed to install service"));
    // The program is missing: created, the start fails and is logged.
    control.ExecCommand("KvAbsent.exe", "InstallStart");
    EXPECT_TRUE(control.IsInstalled("KvAbsent.exe"));
    EXPECT_TRUE(logHas("ERROR - Cannot start service [KvAbsent.exe]  Code [2]"));
    EXPECT_EQ(State("KvAbsent.exe"), SERVICE_STOPPED);
    // Unknown actions do nothing.
    control.ExecCommand("KvRemote.exe", "Restart");
    EXPECT_EQ(State("KvRemote.exe"), SERVICE_STOPPED);
}

// The laboratory names a service; the name becomes the program's path.
// With a blank in it ("KvBatch evil.bat.exe") the service once ran the
// batch runner with a delivered file as its batch, as root. Every name that
// is not one plain word is refused before anything is installed or run.
TEST_F(ServiceControlTest, AServiceNameThatIsNotOnePlainWordIsRefusedAndNothingRuns) {
    m_services.InstallProgram(kv::test::BuildDir() + "/bin/KvBatch", "c:\\xav\\bin\\KvBatch");
    // As FileUpgrade installs a file: data, readable by its owner.
    writeFile("c:\\xav\\bin\\evil.bat.exe", "del c:\\canary.txt\r\n");
    ASSERT_EQ(::chmod(host("c:\\xav\\bin\\evil.bat.exe").c_str(), 0640), 0);
    writeFile("c:\\canary.txt", "still here");

    for (const std::string name :
         {"KvBatch evil.bat.exe", "KvBatch\tevil.bat.exe", "..\\..\\bin\\sh", "bin/sh",
          "KvRemote.exe;x", "\"KvBatch\" evil.bat.exe", "..", "."}) {
        SCOPED_TRACE(name);
        for (const char* action : {"InstallStart", "Install", "Start", "Delete"}) {
            CServiceControl control;
            control.ExecCommand(name, action);
        }
        EXPECT_TRUE(errorLogged("ERROR - Service name [" + name +
                                "] is not a plain name - refused   Error [123]"));
        CServiceControl control;
        EXPECT_FALSE(control.InstallService(name));
        EXPECT_TRUE(logHas("ERROR - Could not Create service [" + name + "]   Error [123]"));
    }
    CServiceManager manager;
    ASSERT_TRUE(manager.Open().ok());
    std::vector<std::string> installed;
    ASSERT_TRUE(manager.ListServices(installed).ok());
    EXPECT_TRUE(installed.empty());
    EXPECT_EQ(readFile("c:\\canary.txt"), "still here");
    EXPECT_FALSE(logHas("Exec -> Install and Start Service Command"));

    // Plain names of every allowed kind still work.
    for (const char* name : {"Kv_Remote-2.exe", "KVREMOTE.EXE"}) {
        CServiceControl control;
        EXPECT_TRUE(CServiceControl::IsServiceName(name)) << name;
        EXPECT_TRUE(control.InstallService(name)) << name;
        control.ExecCommand(name, "Delete");
    }
}

// The same path put into the service database by other means: the service
// stand-in takes an unquoted image path as one program, never as a program
// and its arguments, so nothing runs.
TEST_F(ServiceControlTest, AnImagePathWithABlankRunsNoOtherProgram) {
    m_services.InstallProgram(kv::test::BuildDir() + "/bin/KvBatch", "c:\\xav\\bin\\KvBatch");
    writeFile("c:\\xav\\bin\\evil.bat.exe", "del c:\\canary.txt\r\n");
    ASSERT_EQ(::chmod(host("c:\\xav\\bin\\evil.bat.exe").c_str(), 0640), 0);
    writeFile("c:\\canary.txt", "still here");
    CServiceManager manager;
    ASSERT_TRUE(manager.Open().ok());
    CServiceHandle service = kv::test::ServiceEnvironment::CreateService(
        manager, "KvEvil", "c:\\xav\\bin\\KvBatch evil.bat.exe");
    EXPECT_EQ(service.Start().code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(readFile("c:\\canary.txt"), "still here");
}

} // namespace
