// The scheduler's worker in process: its registry settings, the passes of
// its loop, the scheduled and the code-128 client runs, the tray program's
// mutex, and the upgrade step's moves.

#include "tests/scheduler_worker/WorkerFixture.h"

#include "scheduler/CleanUp.h"
#include "scheduler/UpgradeCode.h"
#include "tray/RunMinute.h"

#include "tests/tray/FakeClock.h"

#include "platform/fs/Files.h"
#include "platform/process/Process.h"
#include "platform/sync/NamedMutex.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

using kv::test::FakeClock;
using kv::test::TestLogic;

class ThreadLogicTest : public kv::test::WorkerFixture {
protected:
    // Runs `count` passes of the worker's loop.
    static void Passes(TestLogic& logic, int count) {
        CCleanUp cleanUp;
        for (int i = 0; i < count; ++i)
            logic.Pass(cleanUp);
    }
    // Holds the tray program's mutex as the running tray program does:
    // owned by a thread other than the worker's.
    void HoldTrayMutex() {
        std::thread([this] { m_tray.Create("Global\\SYS_TRAY_TOOL", true); }).join();
    }
    void OldContent(const std::string& name) {
        const std::string path = "c:\\xav\\content\\" + name;
        writeFile(path, "page");
        const std::time_t then = std::time(nullptr) - 3 * 86400L;
        ASSERT_TRUE(kv::fs::SetFileTimes(path, then, then));
        ASSERT_TRUE(kv::fs::SetCreationTimeForTests(path, then));
    }
    kv::sync::CNamedMutex m_tray;
};

struct ParameterCase {
    const char* name;
    std::vector<std::pair<const char*, std::uint32_t>> values;
    CThreadLogic::Parameters expected;
    int sleepMs;
};

TEST_F(ThreadLogicTest, SettingsFromTheRegistry) {
    using P = CThreadLogic::Parameters;
    const ParameterCase cases[] = {
        {"no key", {}, P{}, 5000},
        {"zeros are replaced",
         {{"SleepSeconds", 0},
          {"DelayFactor", 0},
          {"CleanUpContent", 0},
          {"CleanUpFactor", 0},
          {"ExtendedLogging", 0}},
         P{5, 5, 1, 10, 0},
         5000},
        {"sleep of 45 s sleeps 5 s", {{"SleepSeconds", 45}}, P{45, 3, 1, 10, 0}, 5000},
        {"sleep of 30 s",
         {{"SleepSeconds", 30}, {"ExtendedLogging", 1}},
         P{30, 3, 1, 10, 1},
         30000},
        {"negative purge factor", {{"CleanUpFactor", 0xFFFFFFFFu}}, P{5, 3, 1, -1, 0}, 5000},
        {"stop grace of 5 s", {{"StopGraceSeconds", 5}}, P{5, 3, 1, 10, 0, 5}, 5000},
        {"stop grace 0 is not set", {{"StopGraceSeconds", 0}}, P{5, 3, 1, 10, 0, 30}, 5000},
        {"stop grace above an hour", {{"StopGraceSeconds", 3601}}, P{5, 3, 1, 10, 0, 30}, 5000},
    };
    for (const ParameterCase& c : cases) {
        SCOPED_TRACE(c.name);
        kv::registry::CRegKey services;
        ASSERT_TRUE(services
                        .Create(kv::registry::RootKey::LocalMachine,
                                "SYSTEM\\CurrentControlSet\\Services\\KvScheduler")
                        .ok());
        services.DeleteTree("Parameters");
        for (const auto& [name, value] : c.values)
            SetParameter(name, value);
        TestLogic logic;
        EXPECT_TRUE(logic.OnInit());
        const P& p = logic.GetParameters();
        EXPECT_EQ(p.SleepSeconds, c.expected.SleepSeconds);
        EXPECT_EQ(p.DelayFactor, c.expected.DelayFactor);
        EXPECT_EQ(p.CleanUpContent, c.expected.CleanUpContent);
        EXPECT_EQ(p.CleanUpFactor, c.expected.CleanUpFactor);
        EXPECT_EQ(p.ExtendedLogging, c.expected.ExtendedLogging);
        EXPECT_EQ(p.StopGraceSeconds, c.expected.StopGraceSeconds);
        EXPECT_EQ(logic.PassSleepMilliseconds(), c.sleepMs);
    }
    EXPECT_TRUE(LogHas("VDebug|Key Present [SYSTEM\\CurrentControlSet\\Services\\KvScheduler\\"
                       "Parameters]"));
    EXPECT_TRUE(LogHas("VDebug|Sleep [45] Seconds"));
    EXPECT_TRUE(LogHas("VDebug| - calculated as [450] seconds"));
    EXPECT_TRUE(LogHas("VDebug|Clean Up Content Dir [No]"));
    EXPECT_TRUE(LogHas("VDebug|Extended Logging [Yes]"));
    EXPECT_TRUE(LogHas("VDebug|Stop Grace [5] Seconds"));
}

TEST_F(ThreadLogicTest, DelayFactorOutOfRangeBecomesThreeAtTheFirstPass) {
    SetParameter("DelayFactor", 40);
    HoldTrayMutex();
    TestLogic logic;
    logic.OnInit();
    EXPECT_EQ(logic.GetParameters().DelayFactor, 40);
    Passes(logic, 1);
    EXPECT_EQ(logic.GetParameters().DelayFactor, 3);
    Passes(logic, 1);
    EXPECT_EQ(LogCount("Unable to run - Sys Tray Tool running!"), 0);
    Passes(logic, 1);
    EXPECT_EQ(LogCount("Unable to run - Sys Tray Tool running!"), 1);
}

TEST_F(ThreadLogicTest, PurgeEveryTenthPassUnlessTheFactorIsNegative) {
    {
        TestLogic logic;
        logic.OnInit();
        Passes(logic, 9);
        EXPECT_EQ(LogCount("Begin Cleanup"), 0);
        Passes(logic, 1);
        EXPECT_EQ(LogCount("Begin Cleanup"), 1);
        EXPECT_EQ(logic.slept, std::vector<int>{2000});
        Passes(logic, 10);
        EXPECT_EQ(LogCount("Begin Cleanup"), 2);
    }
    SetParameter("CleanUpFactor", 0xFFFFFFFFu);
    TestLogic negative;
    negative.OnInit();
    Passes(negative, 50);
    EXPECT_EQ(LogCount("Begin Cleanup"), 2);
}

TEST_F(ThreadLogicTest, WhileTheTrayRunsNoScheduledRunButPurgeAndCode128) {
    SetParameter("DelayFactor", 1);
    SetParameter("CleanUpFactor", 2);
    writeFile("c:\\xav\\config\\schedule.xml",
              "<Xav><Scheduler><EveryDay hour=\"10\" minute=\"0\" /></Scheduler></Xav>\r\n");
    OldContent("old.html");
    HoldTrayMutex();
    FakeClock clock(1, 10, 0);
    TestLogic logic(&clock);
    logic.OnInit();

    Passes(logic, 2);
    EXPECT_EQ(LogCount("VInfo |Unable to run - Sys Tray Tool running!"), 2);
    EXPECT_TRUE(ClientRuns().empty());
    EXPECT_FALSE(exists("c:\\xav\\content\\old.html"));

    // The request returns at once; the worker runs the client.
    EXPECT_TRUE(logic.OnUserControl(128));
    EXPECT_TRUE(ClientRuns().empty());
    EXPECT_TRUE(logic.ServeRunNow());
    EXPECT_FALSE(logic.ServeRunNow());
    EXPECT_EQ(ClientRuns().size(), 1u);
    EXPECT_TRUE(LogHas("VDebug|USER CONTROL REQ 0"));
    EXPECT_TRUE(LogHas("VDebug|Kavren Completed"));
    EXPECT_FALSE(logic.OnUserControl(129));
    EXPECT_EQ(ClientRuns().size(), 1u);

    // The tray program ends: the next check runs the client.
    m_tray.Close();
    Passes(logic, 1);
    EXPECT_EQ(ClientRuns().size(), 2u);
}

TEST_F(ThreadLogicTest, OneScheduledRunPerRunMinute) {
    writeFile("c:\\xav\\config\\schedule.xml",
              "<?xml version=\"1.0\" ?>\r\n<Xav>\r\n<Scheduler>\r\n"
              "<Monday hour=\"10\" minute=\"0\" />\r\n<Monday hour=\"10\" minute=\"1\" />\r\n"
              "<Tuesday hour=\"9\" minute=\"59\" />\r\n</Scheduler>\r\n</Xav>\r\n");
    FakeClock clock(1, 9, 59);
    TestLogic logic(&clock);
    logic.CheckAndRun();
    EXPECT_TRUE(ClientRuns().empty());
    clock.Set(1, 10, 0, 5);
    logic.CheckAndRun();
    ASSERT_EQ(ClientRuns().size(), 1u);
    clock.Set(1, 10, 0, 50);
    logic.CheckAndRun();
    clock.Set(1, 10, 1, 5);
    logic.CheckAndRun();
    EXPECT_EQ(ClientRuns().size(), 1u);
    clock.Set(1, 10, 2);
    logic.CheckAndRun();
    clock.Set(2, 9, 59);
    logic.CheckAndRun();
    EXPECT_EQ(ClientRuns().size(), 2u);

    // No configuration: the default host, one client run a batch, the
    // model's window bits (hidden, batch deleted).
    EXPECT_EQ(ClientRuns()[0].rfind("remote.access/TCP/localhost(15", 0), 0u);
    EXPECT_FALSE(exists("c:\\xav\\bin\\RunNow.bat"));
    for (const char* line :
         {"VDebug|Schedule file is new - perform re-read of file.", "VDebug|Today is: Monday",
          "VDebug|Elapsed Minutes: [600]", "VDebug|Ready to run!", "Func  |RunKavren()",
          "VDebug|Kavren running in background mode", "Func  |CheckForUpgrades()",
          "VDebug|No DLLs present after file download.",
          "VDebug|No EXEs present after file download."})
        EXPECT_TRUE(LogHas(line)) << line;
}

TEST_F(ThreadLogicTest, EveryMinuteScheduledRunsEveryOtherMinuteNeverTwiceInOne) {
    std::string xml = "<?xml version=\"1.0\" ?>\r\n<Xav>\r\n<Scheduler>\r\n";
    for (int m = 0; m < 60; ++m)
        xml += "<EveryDay hour=\"10\" minute=\"" + std::to_string(m) + "\" />\r\n";
    xml += "<EveryDay hour=\"23\" minute=\"59\" />\r\n<EveryDay hour=\"0\" minute=\"0\" />\r\n";
    writeFile("c:\\xav\\config\\schedule.xml", xml + "</Scheduler>\r\n</Xav>\r\n");
    FakeClock clock(1, 10, 0);
    TestLogic logic(&clock);
    // Each check: day, hour, minute, second, and how many runs there are then.
    const struct {
        int day, hour, minute, second;
        std::size_t runs;
    } checks[] = {
        {1, 10, 0, 5, 1}, {1, 10, 0, 50, 1}, {1, 10, 1, 5, 1}, {1, 10, 2, 5, 2}, {1, 10, 2, 40, 2},
        {1, 10, 3, 5, 2}, {1, 10, 4, 5, 3},  {1, 10, 7, 5, 4}, {1, 10, 8, 5, 4}, {1, 23, 59, 5, 5},
        {2, 0, 0, 5, 5},  {2, 0, 1, 5, 5},   {2, 10, 0, 5, 6},
    };
    for (const auto& c : checks) {
        clock.Set(c.day, c.hour, c.minute, c.second);
        logic.CheckAndRun();
        EXPECT_EQ(ClientRuns().size(), c.runs)
            << "day " << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
    }
}

// The minute of the last scheduled run outlives the worker: one started
// again (killed, or swapped by an upgrade) in that minute does not run it
// again, nor a minute that the tray program ran before it ended.
TEST_F(ThreadLogicTest, ARestartOrTheTrayProgramsRunDoesNotRunTheMinuteAgain) {
    std::string xml = "<?xml version=\"1.0\" ?>\r\n<Xav>\r\n<Scheduler>\r\n";
    for (int m = 0; m < 10; ++m)
        xml += "<EveryDay hour=\"10\" minute=\"" + std::to_string(m) + "\" />\r\n";
    writeFile("c:\\xav\\config\\schedule.xml", xml + "</Scheduler>\r\n</Xav>\r\n");
    FakeClock clock(1, 10, 0, 5);
    {
        TestLogic before(&clock);
        before.CheckAndRun();
        ASSERT_EQ(ClientRuns().size(), 1u);
    }
    TestLogic after(&clock);
    const struct {
        int minute, second;
        std::size_t runs;
    } checks[] = {{0, 40, 1}, {1, 5, 1}, {2, 5, 2}, {3, 5, 2}};
    for (const auto& c : checks) {
        clock.Set(1, 10, c.minute, c.second);
        after.CheckAndRun();
        EXPECT_EQ(ClientRuns().size(), c.runs) << "10:0" << c.minute << ":" << c.second;
    }
    // The tray program ran 10:06 and ended in that minute.
    FakeClock trayClock(1, 10, 6, 10);
    CRunMinute tray;
    ASSERT_TRUE(tray.Take(trayClock.Now()));
    clock.Set(1, 10, 6, 30);
    after.CheckAndRun();
    clock.Set(1, 10, 7, 5);
    after.CheckAndRun();
    EXPECT_EQ(ClientRuns().size(), 2u);
    clock.Set(1, 10, 8, 5);
    after.CheckAndRun();
    EXPECT_EQ(ClientRuns().size(), 3u);
    EXPECT_EQ(readFile(CRunMinute::kPath), "2026-03-02 10:08\r\n");
}

// Code 128 may come before the first schedule check: the configuration is
// read at the start.
TEST_F(ThreadLogicTest, Code128RightAfterTheStartUsesTheConfiguration) {
    writeFile("c:\\xav\\config\\KavrenConfig.xml",
              "<?xml version=\"1.0\" ?>\r\n<Kavren>\r\n"
              "<Hosts primary=\"mq1.lab\" secondary=\"\" />\r\n</Kavren>\r\n");
    TestLogic logic;
    ASSERT_TRUE(logic.OnInit());
    ASSERT_TRUE(logic.OnUserControl(128));
    ASSERT_TRUE(logic.ServeRunNow());
    const auto runs = ClientRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].rfind("remote.access/TCP/mq1.lab(15", 0), 0u) << runs[0];
    // The first check finds the file as read and does not read it again.
    logic.CheckConfigChanged();
    EXPECT_EQ(LogCount("Config file has changed - re-read"), 1);
}

// The scheduler's own error lines carry the word once; a configuration
// that cannot be read is said in the log, once for each change of the
// file, and the settings read before stay.
TEST_F(ThreadLogicTest, ErrorLinesOnceAndAConfigurationThatCannotBeRead) {
    const char* config = "c:\\xav\\config\\KavrenConfig.xml";
    writeFile(config, "<?xml version=\"1.0\" ?>\r\n<Kavren>\r\n"
                      "<Hosts primary=\"mq1.lab\" secondary=\"\" />\r\n</Kavren>\r\n");
    TestLogic logic;
    ASSERT_TRUE(logic.OnInit());
    writeFile(config, "<?xml version=\"1.0\" ?>\r\n<Kavren>\r\n<Hosts primary=\"mq2.lab\"\r\n");
    logic.CheckConfigChanged();
    logic.CheckConfigChanged();
    // With the parser's reason, which names the file.
    EXPECT_EQ(LogCount("ERROR |Cannot read the configuration file: "
                       "c:\\xav\\config\\KavrenConfig.xml"),
              1)
        << LogText();
    EXPECT_TRUE(LogHas(" - the settings read before stay in force"));
    // A byte that is not UTF-8 is named where it stands, not where the
    // parser's decoding had got to.
    writeFile(config, "<?xml version=\"1.0\" ?>\r\n<Kavren>\r\n"
                      "<Hosts primary=\"mq1\xE9.lab\" secondary=\"\" />\r\n</Kavren>\r\n");
    logic.CheckConfigChanged();
    EXPECT_TRUE(LogHas("ERROR |Cannot read the configuration file: "
                       "c:\\xav\\config\\KavrenConfig.xml line 3 column 20: the byte 0xE9"))
        << LogText();
    logic.RunKavren();
    ASSERT_EQ(ClientRuns().size(), 1u);
    EXPECT_EQ(ClientRuns()[0].rfind("remote.access/TCP/mq1.lab(15", 0), 0u) << ClientRuns()[0];

    // A host that is not a host name, and a client the batch cannot run.
    writeFile(config, "<?xml version=\"1.0\" ?>\r\n<Kavren>\r\n"
                      "<Hosts primary=\"a&amp;b\" secondary=\"\" />\r\n</Kavren>\r\n");
    logic.CheckConfigChanged();
    logic.RunKavren();
    EXPECT_TRUE(LogHas("ERROR |A configured host is not a host name, no batch file"));
    EXPECT_FALSE(LogHas("ERROR |ERROR")) << LogText();
}

TEST_F(ThreadLogicTest, ConstructionLogsItsStepsInOrder) {
    { TestLogic logic; }
    const std::string log = LogText();
    std::size_t at = 0;
    for (const char* line :
         {"Object|CThreadLogic()", "VDebug|Day of week is Sunday ",
          "VDebug|Day of week is Saturday ", "Object|CKvConfigReader()", "Object|Call DACL setup",
          "Object|Finish DACL setup", "Object|~CThreadLogic()"}) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " not after the line before it\n" << log;
    }
}

TEST_F(ThreadLogicTest, AClientTheBatchCannotRunIsAnErrorInTheLog) {
    const struct {
        const char* name;
        bool missing; // else the client stays, writable by every account
        const char* reason;
    } cases[] = {
        {"missing", true,
         "'c:\\xav\\bin\\Kavren' is not recognized as an internal or external command, "
         "operable program or batch file."},
        {"writable by others", false,
         "Program file [c:\\xav\\bin\\Kavren.exe] refused: writable by its group - Access is "
         "denied.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallFakeClient("c:\\xav\\bin\\Kavren.exe");
        if (c.missing)
            ASSERT_TRUE(kv::fs::DeleteFile("c:\\xav\\bin\\Kavren.exe"));
        else
            ASSERT_EQ(::chmod(host("c:\\xav\\bin\\Kavren.exe").c_str(), 0777), 0);
        TestLogic logic;
        logic.RunKavren();
        EXPECT_TRUE(ClientRuns().empty());
        EXPECT_TRUE(LogHas(std::string("ERROR |RunNow.bat could not run the client: ") + c.reason))
            << LogText();
        EXPECT_TRUE(LogHas("VDebug|Kavren Completed"));
    }
    // A client that runs leaves no such line.
    InstallFakeClient("c:\\xav\\bin\\Kavren.exe");
    const int before = LogCount("RunNow.bat could not run the client");
    TestLogic logic;
    logic.RunKavren();
    EXPECT_EQ(ClientRuns().size(), 1u);
    EXPECT_EQ(LogCount("RunNow.bat could not run the client"), before);
}

TEST_F(ThreadLogicTest, ConfiguredHostsAndWindowBits) {
    writeFile(
        "c:\\xav\\config\\KavrenConfig.xml",
        "<?xml version=\"1.0\" ?>\r\n<Kavren>\r\n"
        "<Hosts primary=\"mq1.lab\" secondary=\"mq2.lab\" />\r\n"
        "<Debug hide=\"false\" deletebatch=\"false\" runminimised=\"true\" />\r\n</Kavren>\r\n");
    TestLogic logic;
    logic.CheckConfigChanged();
    EXPECT_TRUE(LogHas("VDebug|Config file has changed - re-read"));
    logic.RunKavren();
    const auto runs = ClientRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].rfind("remote.access/TCP/mq1.lab(15", 0), 0u) << runs[0];
    EXPECT_EQ(runs[1].rfind("remote.access/TCP/mq2.lab(15", 0), 0u) << runs[1];
    EXPECT_EQ(runs[0].substr(runs[0].find('(')), runs[1].substr(runs[1].find('(')));
    EXPECT_TRUE(LogHas("VDebug|Kavren running in desktop mode"));
    EXPECT_TRUE(LogHas("VDebug|Kavren running minimised"));
    const std::string batch = readFile("c:\\xav\\bin\\RunNow.bat");
    const std::string port = runs[0].substr(runs[0].find('('));
    EXPECT_EQ(batch, "@echo off\r\nset PATH=c:\\xav\\bin;%PATH%\r\n"
                     "set MQSERVER=remote.access/TCP/mq1.lab" +
                         port +
                         "\r\nc:\\xav\\bin\\Kavren\r\n"
                         "set MQSERVER=remote.access/TCP/mq2.lab" +
                         port + "\r\nc:\\xav\\bin\\Kavren\r\n");
}

TEST_F(ThreadLogicTest, ClientCreatesFilesForTheSuiteGroupOnly) {
    writeFile("c:\\xav\\bin\\Kavren.exe", "#!/bin/sh\necho \"$MQSERVER\" >> '" + host("c:\\") +
                                              "/runs.txt'\n" + "touch '" + host("c:\\") +
                                              "/made.txt'\n");
    ::chmod(host("c:\\xav\\bin\\Kavren.exe").c_str(), 0755);
    TestLogic logic;
    const mode_t before = ::umask(0);
    ::umask(0022);
    logic.RunKavren();
    ::umask(before);
    struct stat made {};
    ASSERT_EQ(::stat(host("c:\\made.txt").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0660u);
}

TEST_F(ThreadLogicTest, UpgradedLibrariesAndProgramsMoveIntoPlace) {
    writeFile("c:\\xav\\bin\\dll\\kvcrypt.dll", "old library");
    writeFile("c:\\xav\\upgrade\\kvcrypt.dll", "new library");
    writeFile("c:\\xav\\upgrade\\kvextra.dll", "extra library");
    writeFile("c:\\xav\\upgrade\\KvConfigure.exe", "#!/bin/sh\n");
    writeFile("c:\\xav\\upgrade\\kvsystray.exe", "#!/bin/sh\n");
    ::chmod(host("c:\\xav\\upgrade\\KvConfigure.exe").c_str(), 0644);
    TestLogic logic;
    logic.CheckForUpgrades();

    EXPECT_EQ(readFile("c:\\xav\\bin\\dll\\kvcrypt.dll"), "new library");
    EXPECT_EQ(readFile("c:\\xav\\bin\\dll\\kvextra.dll"), "extra library");
    // Another letter case is an ordinary program file, not the tray's swap.
    EXPECT_EQ(readFile("c:\\xav\\bin\\kvsystray.exe"), "#!/bin/sh\n");
    EXPECT_FALSE(exists("c:\\xav\\bin\\UpgradeNow.bat"));
    struct stat program {};
    ASSERT_EQ(::stat(host("c:\\xav\\bin\\KvConfigure.exe").c_str(), &program), 0);
    EXPECT_EQ(program.st_mode & 0777, 0750u);
    EXPECT_TRUE(kv::fs::FindFiles("c:\\xav\\upgrade\\*.*").size() == 2u); // "." and ".."
    for (const char* line :
         {"VDebug|DLL Present - attempt move.", "VDebug|Finding files:  *.dll ",
          "VDebug|First Attempt move of [kvcrypt.dll]",
          "VDebug|To [c:\\xav\\bin\\dll\\kvcrypt.dll]",
          "VDebug|Delete [c:\\xav\\bin\\dll\\kvcrypt.dll]",
          "VDebug|Next Attempt move of [kvextra.dll]", "VDebug|EXE Present - attempt move.",
          "VDebug|To [c:\\xav\\bin\\kvsystray.exe]"})
        EXPECT_TRUE(LogHas(line)) << line;
}

TEST_F(ThreadLogicTest, UpgradeBatchFilesAsWritten) {
    EXPECT_EQ(CUpgradeCode::SchedulerBatchText(),
              "rem \r\n@echo off\r\necho \"Performming Upgrade\"\r\nsleep 5\r\nc:\r\n"
              "cd \\xav\\bin\r\ndel KvScheduler.old.exe\r\nnet stop KvScheduler\r\n"
              "move c:\\xav\\bin\\KvScheduler.exe c:\\xav\\bin\\KvScheduler.old.exe\r\n"
              "move c:\\xav\\upgrade\\KvScheduler.exe c:\\xav\\bin\r\nnet start KvScheduler\r\n"
              "sleep 30\r\n");
    EXPECT_EQ(
        CUpgradeCode::SysTrayBatchText(),
        "rem \r\n@echo off\r\necho \"Performming Upgrade\"\r\nsleep 5\r\nc:\r\n"
        "cd \\xav\\bin\r\ndel KvSysTray.old.exe\r\n"
        "move c:\\xav\\bin\\KvSysTray.exe c:\\xav\\bin\\KvSysTray.old.exe\r\n"
        "move c:\\xav\\upgrade\\KvSysTray.exe c:\\xav\\bin\r\nc:\\xav\\bin\\KvExecProg.exe\r\n"
        "sleep 30\r\n");
}

TEST_F(ThreadLogicTest, AnUnwritableBatchFileStartsNothing) {
    // c:\xav\bin is a file here, so no batch file can be made in it.
    kv::fs::DeleteFile("c:\\xav\\bin\\Kavren.exe");
    kv::fs::DeleteFile("c:\\xav\\bin\\KvBatch");
    kv::fs::RemoveDirectory("c:\\xav\\bin");
    writeFile("c:\\xav\\bin", "not a folder");
    CUpgradeCode upgrade;
    EXPECT_FALSE(upgrade.UpgradeSchedulerService());
    EXPECT_FALSE(upgrade.UpgradeSysTray());
    EXPECT_EQ(LogCount("ERROR |Could not create scheduler upgrade batch file!"), 2);
    EXPECT_FALSE(LogHas("Ready to exit"));
}

// The laboratory delivers the programs of the services it installs: every
// program the upgrade step moves into c:\\xav\\bin is runnable, as the suite's
// account, with the mode the install gives the suite's own programs (its
// owner alone changes it, nobody outside the suite's group runs it).
TEST_F(ThreadLogicTest, DeliveredProgramsBecomeRunnableForTheSuiteOnly) {
    struct Case {
        const char* name;
        mode_t arrives;
    };
    const Case cases[] = {
        {"evil.exe", 0660},         // as the upgrade task wrote it before
        {"KvLabService.exe", 0640}, // a program for a laboratory's service
        {"KvCleanup.exe", 0660},    // a program of the suite
        {"kavren.exe", 0755},       // found by the search in any case
        {"KvRegSetup.exe", 0666},   // nobody else may change it
    };
    for (const Case& c : cases) {
        const std::string path = std::string("c:\\xav\\upgrade\\") + c.name;
        writeFile(path, "#!/bin/sh\ntouch '" + host("c:\\") + "/ran." + c.name + "'\n");
        ASSERT_EQ(::chmod(host(path).c_str(), c.arrives), 0);
    }
    makeFolder("c:\\xav\\bin\\dll");
    writeFile("c:\\xav\\upgrade\\kvlib.dll", "library");
    ASSERT_EQ(::chmod(host("c:\\xav\\upgrade\\kvlib.dll").c_str(), 0640), 0);
    TestLogic logic;
    logic.CheckForUpgrades();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("c:\\xav\\bin\\") + c.name;
        struct stat moved {};
        ASSERT_EQ(::stat(host(path).c_str(), &moved), 0);
        EXPECT_EQ(moved.st_mode & 07777, 0750u);
        // What the process layer then makes of it.
        kv::process::StartInfo info;
        info.commandLine = path;
        int exitCode = -1;
        EXPECT_TRUE(kv::process::RunAndWait(info, exitCode));
        EXPECT_EQ(exitCode, 0);
        EXPECT_TRUE(exists(std::string("c:\\ran.") + c.name));
    }
    struct stat library {};
    ASSERT_EQ(::stat(host("c:\\xav\\bin\\dll\\kvlib.dll").c_str(), &library), 0);
    EXPECT_EQ(library.st_mode & 07777, 0640u);
}

// A folder made under a program's name in the upgrade folder (a command
// could once make one there) made the swap delete the program and move the
// folder in: every later run failed. Only plain files with one name are
// moved; anything else waits there, with an error line, and the program
// stays.
TEST_F(ThreadLogicTest, WhatIsNoPlainFileInTheUpgradeFolderLeavesTheProgramAlone) {
    const std::string program = readFile("c:\\xav\\bin\\Kavren.exe");
    writeFile("c:\\xav\\bin\\KvConfigure.exe", "the editor");
    writeFile("c:\\xav\\bin\\dll\\kvpipe.dll", "the library");
    makeFolder("c:\\xav\\upgrade\\Kavren.exe");
    makeFolder("c:\\xav\\upgrade\\KvScheduler.exe");
    writeFile("c:\\private\\evil", "#!/bin/sh\n");
    ASSERT_EQ(::chmod(host("c:\\private\\evil").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(host("c:\\private\\evil").c_str(),
                        host("c:\\xav\\upgrade\\KvConfigure.exe").c_str()),
              0);
    ASSERT_EQ(::mkfifo(host("c:\\xav\\upgrade\\kvpipe.dll").c_str(), 0600), 0);
    // A file with a second name elsewhere could be changed through it once
    // it is a program.
    writeFile("c:\\private\\shared", "#!/bin/sh\n");
    ASSERT_EQ(
        ::link(host("c:\\private\\shared").c_str(), host("c:\\xav\\upgrade\\KvTwice.exe").c_str()),
        0);
    // A plain file beside them still moves.
    writeFile("c:\\xav\\upgrade\\KvExtra.exe", "#!/bin/sh\n");

    TestLogic logic;
    logic.CheckForUpgrades();

    EXPECT_EQ(readFile("c:\\xav\\bin\\Kavren.exe"), program);
    EXPECT_EQ(readFile("c:\\xav\\bin\\KvConfigure.exe"), "the editor");
    EXPECT_EQ(readFile("c:\\xav\\bin\\dll\\kvpipe.dll"), "the library");
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\xav\\upgrade\\Kavren.exe"));
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\xav\\upgrade\\KvScheduler.exe"));
    struct stat st {};
    ASSERT_EQ(::lstat(host("c:\\xav\\upgrade\\KvConfigure.exe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(host("c:\\private\\evil").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(host("c:\\xav\\upgrade\\kvpipe.dll").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(exists("c:\\xav\\bin\\UpgradeSS.bat"));
    EXPECT_EQ(readFile("c:\\xav\\bin\\KvExtra.exe"), "#!/bin/sh\n");
    EXPECT_FALSE(exists("c:\\xav\\bin\\KvTwice.exe"));
    EXPECT_TRUE(exists("c:\\xav\\upgrade\\KvTwice.exe"));
    for (const char* name : {"Kavren.exe", "KvConfigure.exe", "KvScheduler.exe", "KvTwice.exe"})
        EXPECT_TRUE(LogHas(std::string("[c:\\xav\\upgrade\\") + name +
                           "] in the upgrade folder is not a file - not moved, [c:\\xav\\bin\\" +
                           name + "] left as it is"))
            << name;
    EXPECT_TRUE(LogHas("[c:\\xav\\upgrade\\kvpipe.dll] in the upgrade folder is not a file - not "
                       "moved, [c:\\xav\\bin\\dll\\kvpipe.dll] left as it is"));
}

// The service runs with umask 007, and the suite's group may not change
// what root runs: the batch files pass the process layer's check whatever
// the umask, or nothing would run.
TEST_F(ThreadLogicTest, BatchFilesAreForTheirOwnerToChange) {
    for (const mode_t mask : {0000, 0007, 0022}) {
        SCOPED_TRACE(mask);
        kv::fs::DeleteFile("c:\\runs.txt");
        TestLogic logic;
        const mode_t before = ::umask(mask);
        logic.RunKavren();
        ::umask(before);
        EXPECT_EQ(ClientRuns().size(), 1u);
    }
    // The upgrade batches are started and not waited for: a runner that
    // only notes the batch it was given stands in for KvBatch.
    writeFile("c:\\runner\\KvBatch",
              "#!/bin/sh\necho \"$1\" >> '" + host("c:\\") + "/batches.txt'\n");
    ASSERT_EQ(::chmod(host("c:\\runner\\KvBatch").c_str(), 0755), 0);
    ::setenv("KAVREN_BATCH", host("c:\\runner\\KvBatch").c_str(), 1);
    const mode_t before = ::umask(0);
    CUpgradeCode upgrade;
    EXPECT_TRUE(upgrade.UpgradeSchedulerService());
    EXPECT_TRUE(upgrade.UpgradeSysTray());
    ::umask(before);
    ::unsetenv("KAVREN_BATCH");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto started = [&] {
        const std::string text = readFile("c:\\batches.txt");
        return std::count(text.begin(), text.end(), '\n');
    };
    while (started() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string batches = readFile("c:\\batches.txt");
    EXPECT_NE(batches.find("UpgradeSS.bat"), std::string::npos) << batches;
    EXPECT_NE(batches.find("UpgradeNow.bat"), std::string::npos) << batches;
    for (const char* batch : {"c:\\xav\\bin\\UpgradeSS.bat", "c:\\xav\\bin\\UpgradeNow.bat"}) {
        struct stat st {};
        ASSERT_EQ(::stat(host(batch).c_str(), &st), 0) << batch;
        EXPECT_EQ(st.st_mode & 022, 0u) << batch;
    }
    EXPECT_FALSE(LogHas("ERROR - Process startup failed!"));
}

} // namespace
