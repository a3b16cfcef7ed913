// The log purge service: its settings, the purge by last-write time, the
// worker loop's period, and the service run and controlled through KvService.
#include "tools/cleanup/CleanupService.h"

#include "tests/platform/service/ServiceFixture.h"
#include "tests/support/ProgramRun.h"
#include "tray/Log.h"

#include "common/DateStamp.h"
#include "platform/fs/Files.h"
#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace {

constexpr const char* kParameters = "SYSTEM\\CurrentControlSet\\Services\\KvCleanUp\\Parameters";

// The service with a worker step that takes no time: the loop counts its
// five-second steps all the same, and ends after `steps` of them.
class FastCleanup : public CCleanupService {
public:
    explicit FastCleanup(int steps, std::function<void(int)> atStep = {})
        : m_steps(steps), m_atStep(std::move(atStep)) {
        m_bIsRunning = 1;
    }
    int Steps() const { return m_done; }

protected:
    void Pause() override {
        ++m_done;
        if (m_atStep)
            m_atStep(m_done);
        if (m_done >= m_steps)
            m_bIsRunning = 0;
    }

private:
    int m_steps;
    int m_done = 0;
    std::function<void(int)> m_atStep;
};

class CleanupTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\log");
        makeFolder("c:\\kavren\\log");
        CLog::SelectBuild(CLog::Build::Cleanup);
        CLog::GetInstance()->SetPrefix("KvCleanup.");
        CLog::GetInstance()->SetDebugOptions(0xFF);
    }

    // A file last written `days` days ago.
    void writeAged(const std::string& path, double days) {
        writeFile(path, "log line\r\n");
        const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days * 86400);
        ASSERT_TRUE(kv::fs::SetFileTimes(path, when, when));
    }

    static void SetParameter(const char* name, std::uint32_t value) {
        kv::registry::CRegKey key;
        ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine, kParameters).ok());
        ASSERT_TRUE(key.SetDword(name, value).ok());
    }

    std::string LogText() const {
        return readFile("c:\\xav\\log\\KvCleanup." + CDateStamp::GetInstance()->DateText() +
                        ".txt");
    }
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

TEST_F(CleanupTest, SettingsComeFromTheParametersKeyWithTheirDefaults) {
    {
        CCleanupService service;
        EXPECT_TRUE(service.OnInit());
        EXPECT_EQ(service.KeepDays(), 7u);
        EXPECT_EQ(service.SleepMinutes(), 360u);
    }
    SetParameter("KeepDays", 3);
    {
        CCleanupService service;
        EXPECT_TRUE(service.OnInit());
        EXPECT_EQ(service.KeepDays(), 3u);
        EXPECT_EQ(service.SleepMinutes(), 360u);
    }
    // Whole lines: the numbers, then the unit, and nothing in between.
    EXPECT_TRUE(Has(LogText(), "|Keep for 3 days\r\n")) << LogText();
    EXPECT_TRUE(Has(LogText(), "|Check every 360 minutes\r\n")) << LogText();
}

TEST_F(CleanupTest, OldFilesGoAndNewerOnesStay) {
    writeAged("c:\\xav\\log\\Kavren.2026_01_01.txt", 8);
    writeAged("c:\\xav\\log\\AuditLog.2026_01_01.txt", 8);
    writeAged("c:\\xav\\log\\KavrenConfig.xml.bak", 30);
    writeAged("c:\\xav\\log\\KvSysTray.2026_01_07.txt", 6);
    writeAged("c:\\xav\\log\\noextension", 9);
    makeFolder("c:\\xav\\log\\sub");
    writeAged("c:\\xav\\log\\sub\\inner.txt", 20);
    writeAged("c:\\kavren\\log\\Old.txt", 10);

    FastCleanup service(12); // one purge: a minute of steps
    SetParameter("SleepMinutes", 1);
    ASSERT_TRUE(service.OnInit());
    service.Run();

    for (const char* gone :
         {"c:\\xav\\log\\Kavren.2026_01_01.txt", "c:\\xav\\log\\AuditLog.2026_01_01.txt",
          "c:\\xav\\log\\KavrenConfig.xml.bak", "c:\\xav\\log\\noextension",
          "c:\\kavren\\log\\Old.txt"})
        EXPECT_FALSE(exists(gone)) << gone;
    // Newer files, folders and what is inside them stay.
    EXPECT_TRUE(exists("c:\\xav\\log\\KvSysTray.2026_01_07.txt"));
    EXPECT_TRUE(exists("c:\\xav\\log\\sub\\inner.txt"));
    const std::string log = LogText();
    EXPECT_TRUE(Has(log, "Begin Cleanup")) << log;
    EXPECT_TRUE(Has(log, "|Keep for 7 days\r\n")) << log;
    EXPECT_TRUE(Has(log, "Clean up File [Kavren.2026_01_01.txt]")) << log;
    EXPECT_TRUE(Has(log, "Clean up File [Old.txt]")) << log;
    EXPECT_TRUE(Has(log, "Keep [KvSysTray.2026_01_07.txt]")) << log;
    EXPECT_FALSE(Has(log, "[sub]")) << log;
    EXPECT_TRUE(Has(log, "End Cleanup")) << log;
    EXPECT_TRUE(Has(log, "Saving current status")) << log;
    EXPECT_TRUE(Has(log, "Exit Run()")) << log;
}

TEST_F(CleanupTest, KeepDaysZeroDeletesNothing) {
    writeAged("c:\\xav\\log\\Kavren.2026_01_01.txt", 30);
    SetParameter("KeepDays", 0);
    SetParameter("SleepMinutes", 1);
    FastCleanup service(12);
    ASSERT_TRUE(service.OnInit());
    service.Run();
    EXPECT_TRUE(exists("c:\\xav\\log\\Kavren.2026_01_01.txt"));
    EXPECT_TRUE(Has(LogText(), "Purge Day must be > 0!")) << LogText();
}

TEST_F(CleanupTest, PurgesComeEverySleepMinutesNotBefore) {
    SetParameter("SleepMinutes", 1);
    // A file aged after each step: the purge at step 12 and the one at step
    // 24 take what was there; nothing goes between them.
    std::vector<int> goneAt;
    FastCleanup service(30, [&](int step) {
        const std::string name = "c:\\xav\\log\\step" + std::to_string(step) + ".txt";
        for (int earlier = 1; earlier < step; ++earlier) {
            const std::string old = "c:\\xav\\log\\step" + std::to_string(earlier) + ".txt";
            if (!exists(old) && std::find(goneAt.begin(), goneAt.end(), earlier) == goneAt.end())
                goneAt.push_back(earlier);
        }
        writeAged(name, 8);
    });
    ASSERT_TRUE(service.OnInit());
    service.Run();
    // Files 1-12 went in the purge after step 12, 13-24 in the one after 24.
    std::vector<int> expected;
    for (int i = 1; i <= 24; ++i)
        expected.push_back(i);
    EXPECT_EQ(goneAt, expected);
    EXPECT_TRUE(exists("c:\\xav\\log\\step25.txt"));
}

TEST_F(CleanupTest, ReadOnlyFilesAndFoldersStayAndThePurgeGoesOn) {
    makeFolder("c:\\xav\\log\\a-locked");
    const std::time_t when = std::time(nullptr) - 30 * 86400;
    ASSERT_TRUE(kv::fs::SetFileTimes("c:\\xav\\log\\a-locked", when, when));
    writeAged("c:\\xav\\log\\b-kept.txt", 30);
    writeAged("c:\\xav\\log\\c-old.txt", 30);
    for (const char* readOnly : {"c:\\xav\\log\\a-locked", "c:\\xav\\log\\b-kept.txt"})
        std::filesystem::permissions(host(readOnly), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);

    CCleanupService service;
    service.PurgeFolder("c:\\xav\\log", 7);
    EXPECT_TRUE(exists("c:\\xav\\log\\a-locked"));
    EXPECT_TRUE(exists("c:\\xav\\log\\b-kept.txt"));
    EXPECT_FALSE(exists("c:\\xav\\log\\c-old.txt"));
    // The line is the one of every old file, whether or not it could go.
    const std::string log = LogText();
    for (const char* line :
         {"Clean up File [a-locked]", "Clean up File [b-kept.txt]", "Clean up File [c-old.txt]"})
        EXPECT_TRUE(Has(log, line)) << line << "\n" << log;

    // A folder that is not there, or no folder at all, is passed over.
    service.PurgeFolder("c:\\no\\such\\folder", 7);
    service.PurgeFolder("", 7);
    EXPECT_TRUE(Has(LogText(), "No backup Folder?"));
}

// The service as the framework runs it: the worker sleeps its steps, and a
// stop (OnStop on the dispatcher thread, before the running flag is
// cleared) ends the worker at once, whether it comes while the worker
// sleeps or before it first does.
class RunningCleanup : public CCleanupService {
public:
    RunningCleanup() { m_bIsRunning = 1; }
    void ClearRunning() { m_bIsRunning = 0; }
};

TEST_F(CleanupTest, AStopEndsTheWorkerAtOnce) {
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "stop before the first step" : "stop during a step");
        writeAged("c:\\xav\\log\\old.txt", 30);
        RunningCleanup service;
        ASSERT_TRUE(service.OnInit());
        if (stopFirst)
            service.OnStop();
        std::promise<void> ended;
        std::future<void> done = ended.get_future();
        std::thread worker([&] {
            service.Run();
            ended.set_value();
        });
        if (!stopFirst)
            service.OnStop();
        // Without a wake the worker would go on with its steps for as long
        // as the flag stays set: it is cleared only when the wait is over.
        const bool endedAlone =
            done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        service.ClearRunning();
        worker.join();
        EXPECT_TRUE(endedAlone);
        // No purge on the way out; the usual closing lines.
        EXPECT_TRUE(exists("c:\\xav\\log\\old.txt"));
        EXPECT_TRUE(Has(LogText(), "Exit Run()")) << LogText();
    }
}

class CleanupProgramTest : public kv::test::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        makeFolder("c:\\xav\\log");
        InstallProgram(kv::test::BuildDir() + "/bin/KvCleanup", "c:\\xav\\bin\\KvCleanup.exe");
    }
    kv::test::ProgramOutcome Tool(const std::vector<std::string>& args) {
        return kv::test::RunProgram(host("c:\\xav\\bin\\KvCleanup.exe"), args);
    }
    kv::test::ProgramOutcome Service(const std::vector<std::string>& args) {
        return kv::test::RunProgram("KvService", args);
    }
};

TEST_F(CleanupProgramTest, InstalledStartedControlledAndStoppedThroughTheServiceTool) {
    EXPECT_EQ(Tool({"-v"}).output, "KvCleanUp Version 1.0\nThe service is not installed\n");
    EXPECT_EQ(Tool({"-i"}).output, "KvCleanUp installed\n");
    const kv::test::ProgramOutcome started = Service({"start", "KvCleanUp"});
    ASSERT_EQ(started.exitCode, 0) << started.output;
    ASSERT_TRUE(WaitForState("KvCleanUp", kv::service::SERVICE_RUNNING));
    EXPECT_EQ(Service({"control", "KvCleanUp", "128"}).exitCode, 0);
    Service({"control", "KvCleanUp", "129"});
    const kv::test::ProgramOutcome stopped = Service({"stop", "KvCleanUp"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
    EXPECT_TRUE(WaitForState("KvCleanUp", kv::service::SERVICE_STOPPED));

    const std::string log =
        readFile("c:\\xav\\log\\KvCleanup." + CDateStamp::GetInstance()->DateText() + ".txt");
    EXPECT_NE(log.find("Saving current status"), std::string::npos) << log;
    std::vector<std::uint32_t> ids;
    for (const auto& e : Events())
        ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{100, 105, 106, 108}));
    // Removed again, with the reminder to delete the program.
    const std::string removed = Tool({"-u"}).output;
    EXPECT_EQ(removed.rfind("KvCleanUp removed.", 0), 0u) << removed;
}

} // namespace
