// The tray program's frame with a fake clock, a fake notification area and
// a fake program starter: when the client runs, what RunNow.bat says, the
// menu commands, the instance mutex.

#include "tray/HalvenorApp.h"
#include "tray/RunMinute.h"
#include "tray/RunNowBatch.h"
#include "tray/ScheduleFile.h"

#include "common/Configuration.h"
#include "common/DateStamp.h"
#include "platform/fs/Files.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDriveTree.h"
#include "tests/tray/FakeClock.h"
#include "tests/tray/frame/TrayFakes.h"
#include "tests/tray/frame/TrayFrameTree.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <thread>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Day number given to FakeClock for Monday. The tests add 1 for Tuesday and 7 for the following
// Monday, so a schedule written only for Monday applies again a week on.
constexpr int kMonday = 1;

// Turns minutes since midnight into the "HH:MM" text that RunsStarted compares, using integer
// division and remainder: 482 gives 482/60 = 8 and 482%60 = 2, so "08:02". The 16-byte buffer
// holds the five characters and the terminator with room to spare.
std::string Hhmm(int minutes) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
    return text;
}

// Drives one CMainFrame through a FakeClock, FakeHost, FakeShell and FakeStarter. m_app, m_config,
// writeFile, readFile, exists and LogText are not declared here and come from TrayFrameTree.
class MainFrameTest : public kv::test::TrayFrameTree {
protected:
    void SetUp() override {
        TrayFrameTree::SetUp();
        // Every wait the starter performs becomes a simulated client run lasting m_runSeconds. The
        // lambda reads the member when it is called, so a case that sets m_runSeconds before Start
        // changes the runs that follow. A test that assigns its own duringWait replaces this hook,
        // and then RunFor records nothing.
        m_starter.duringWait = [this] { RunFor(m_runSeconds); };
    }

    // Hands the frame references to the three fakes and pointers to the clock and configuration.
    // The second-instance test builds the same bundle by hand, with its own host and shell.
    CMainFrame::Parts Parts() { return {m_host, m_shell, m_starter, &m_clock, &m_config}; }
    // emplace destroys any app still held before it builds the new one, so a test can call Start
    // again after a reset or inside a loop. The returned frame reference is good only until m_app
    // is reset or emplaced again.
    CMainFrame& Start() {
        m_app.emplace();
        EXPECT_TRUE(m_app->InitInstance(Parts()));
        return *m_app->GetMainFrame();
    }

    // Schedule with these run times on Monday.
    void Schedule(const std::vector<int>& minutes) {
        // Writes one Monday element per minute value, split into hour and minute: 481 becomes
        // hour="8" minute="1". The whole file is rewritten on each call, so a later call replaces
        // the earlier times rather than adding to them.
        std::string text = "<?xml version=\"1.0\" ?>\r\n<Xav>\r\n<Scheduler>\r\n";
        for (int m : minutes)
            text += "<Monday hour=\"" + std::to_string(m / 60) + "\" minute=\"" +
                    std::to_string(m % 60) + "\" />\r\n";
        writeFile(CScheduleFile::kPath, text + "</Scheduler>\r\n</Xav>\r\n");
    }

    // Time passes during a client run; the program's timer still falls due
    // every 15 seconds and reaches the frame from the wait's event loop.
    void RunFor(int seconds) {
        // The start minute is taken before any time passes, so a run begun at 08:00:55 counts as
        // 08:00 however long it lasts. Time moves in whole 15-second steps while fewer seconds
        // than asked have passed, which rounds the length up to a multiple of 15: 10 gives one
        // step, 75 gives five, and 35*60 gives 140. Each step's tick arrives while the outer tick
        // or command is still inside the wait.
        m_runStarts.push_back(m_clock.Now().tm_hour * 60 + m_clock.Now().tm_min);
        for (int passed = 0; passed < seconds; passed += 15) {
            m_clock.Advance(15);
            m_app->GetMainFrame()->OnTimer(CMainFrame::kTimerId);
        }
    }

    // Ticks every 15 seconds from the clock's time until `untilMinutes`.
    void TickUntil(int untilMinutes) {
        // The tick comes before the advance, so the clock's starting second is seen. The loop ends
        // once hour*60+minute reaches untilMinutes, so no tick is delivered in that minute;
        // seconds play no part in the comparison.
        while (m_clock.Now().tm_hour * 60 + m_clock.Now().tm_min < untilMinutes) {
            m_app->GetMainFrame()->OnTimer(CMainFrame::kTimerId);
            m_clock.Advance(15);
        }
    }

    // Maps the recorded start minutes, in order, to "HH:MM" strings so EXPECT_EQ and ElementsAre
    // can compare them with literals.
    std::vector<std::string> RunsStarted() const {
        std::vector<std::string> at;
        for (int m : m_runStarts)
            at.push_back(Hhmm(m));
        return at;
    }

    // Ten seconds before 08:00 on Monday. The first tick falls at 07:59:50 and the next at
    // 08:00:05, so a run scheduled for minute 480 starts on the second tick.
    kv::test::FakeClock m_clock{kMonday, 7, 59, 50};
    kv::test::FakeHost m_host;
    kv::test::FakeShell m_shell;
    kv::test::FakeStarter m_starter;
    // Ten seconds, which RunFor rounds up to one 15-second step.
    int m_runSeconds = 10;
    // Kept across m_app.reset() within a test, so the restart test sees the runs of all its app
    // instances together. The run-minute table test clears it for each row.
    std::vector<int> m_runStarts;
};

// One row of the run-minute table: the schedule's Monday minutes, the start time, the simulated
// run length in seconds, the TickUntil bound and the expected start minutes.
struct RunMinuteCase {
    const char* what;
    std::vector<int> runTimes;
    int startSeconds; // program start, seconds after 07:00:00
    int runSeconds;
    int until; // minutes
    std::vector<std::string> runs;
};

TEST_F(MainFrameTest, WhichRunMinutesStartARun) {
    // Start offsets count from 07:00:00. 3590 is 59 min 50 s, so 07:59:50; 3595 is 07:59:55; 3620
    // is 08:00:20. In the 30-minute row the run begun at 08:00:05 lasts 140 steps and ends at
    // 08:35:05, past 08:30, so only 08:00 and 09:00 appear before the bound 545, which is 09:05.
    const RunMinuteCase cases[] = {
        {"08:00 and 08:01: the second minute continues the first",
         {480, 481},
         3590,
         10,
         485,
         {"08:00"}},
        {"every minute from 08:00 to 08:04: every other minute runs, as in the scheduler",
         {480, 481, 482, 483, 484},
         3590,
         10,
         486,
         {"08:00", "08:02", "08:04"}},
        {"08:00 and 08:02 with a run that ends in 08:01",
         {480, 482},
         3590,
         75,
         486,
         {"08:00", "08:02"}},
        {"ticks during a long run come as one: it ends at 08:01:50, the next tick would be in "
         "08:02",
         {480, 482},
         3595,
         100,
         486,
         {"08:00", "08:02"}},
        {"every 30 minutes, a run of 35 minutes: 08:30 is missed",
         {480, 510, 540},
         3590,
         35 * 60,
         545,
         {"08:00", "09:00"}},
        {"started at 08:00:20 inside a run minute", {480}, 3620, 10, 485, {"08:00"}},
        {"no run outside the run minutes", {600}, 3590, 10, 599, {}},
    };
    // Each row rebuilds all the state: recorded starts, run length, clock, schedule file and a
    // fresh app. The app is destroyed before the next row, which removes its icon and timer as the
    // startup test shows.
    for (const RunMinuteCase& c : cases) {
        SCOPED_TRACE(c.what);
        m_runStarts.clear();
        m_runSeconds = c.runSeconds;
        m_clock.Set(kMonday, 7, 0, 0);
        m_clock.Advance(c.startSeconds);
        Schedule(c.runTimes);
        Start();
        TickUntil(c.until);
        EXPECT_EQ(RunsStarted(), c.runs);
        m_app.reset();
        // The restart test shows that this file decides which minutes count as already run. Left
        // in place, it would carry one row's 08:00 into the next row.
        kv::fs::DeleteFile(CRunMinute::kPath); // each case a fresh installation
    }
}

// A tray program started again (killed, or swapped in by an upgrade) in a
// minute that it or the scheduler has run does not run it again.
TEST_F(MainFrameTest, ARestartDoesNotRunTheSameMinuteAgain) {
    // The first instance runs 08:00 and is destroyed when the clock reaches 08:01.
    Schedule({480, 481, 482, 490, 491});
    Start();
    TickUntil(481);
    EXPECT_THAT(RunsStarted(), ElementsAre("08:00"));
    m_app.reset();

    // This is forty seconds into 08:00, the minute the first instance already ran. The new
    // instance must skip 08:00, treat 08:01 as continuing it, and start only 08:02.
    m_clock.Set(kMonday, 8, 0, 40);
    Start();
    TickUntil(483);
    EXPECT_THAT(RunsStarted(), ElementsAre("08:00", "08:02"));
    m_app.reset();

    // The scheduler ran 08:10 before the tray program started.
    writeFile(CRunMinute::kPath, "2026-03-02 08:10\r\n");
    // The record names the 08:10 minute. The third instance starts at 08:10:30 and ticks up to
    // 08:13.
    m_clock.Set(kMonday, 8, 10, 30);
    Start();
    TickUntil(493);
    EXPECT_THAT(RunsStarted(), ElementsAre("08:00", "08:02"));
    // Neither 08:10 nor 08:11, which continues it, adds a start, and the record is left exactly as
    // written.
    EXPECT_EQ(readFile(CRunMinute::kPath), "2026-03-02 08:10\r\n");
}

TEST_F(MainFrameTest, MenuCommandRunsAtOnceWhateverTheMinute) {
    Schedule({480});
    CMainFrame& frame = Start();
    m_clock.Set(kMonday, 8, 0, 5);
    frame.OnTimer(CMainFrame::kTimerId);
    frame.OnCommand(CMainFrame::kCollect);
    frame.OnCommand(CMainFrame::kCollect);
    // The command neither reads nor sets the once-a-minute flag.
    frame.OnTimer(CMainFrame::kTimerId);
    // Each simulated run adds 15 seconds, so the clock moves from 08:00:05 through 08:00:20 and
    // 08:00:35, and the last tick falls at 08:00:50. That is still the minute the timer already
    // ran, so it starts nothing. Three runs and three upgrade checks show that every run, from the
    // timer or the menu, checks once.
    EXPECT_EQ(RunsStarted(), (std::vector<std::string>{"08:00", "08:00", "08:00"}));
    EXPECT_EQ(m_host.upgradeChecks, 3);
}

TEST_F(MainFrameTest, ScheduleChangesAreSeenAndADeletedFileKeepsTheLastTimes) {
    Schedule({480});
    CMainFrame& frame = Start();
    TickUntil(481);
    EXPECT_THAT(RunsStarted(), ElementsAre("08:00"));

    // The schedule dialog writes a new file: 08:05.
    m_host.onScheduleDialog = [] {
        // Settings for the dialog's file: start and end in minutes since midnight, here 485 and
        // 486, with interval 1 and only Monday set. If Write fails, the hook stops there.
        CScheduleFile::Settings s;
        s.start = 485;
        s.end = 486;
        s.interval = 1;
        s.days[0] = true; // Monday
        ASSERT_TRUE(CScheduleFile::Write(CScheduleFile::kPath, s));
    };
    // The host runs onScheduleDialog in place of the open dialog, so the file changes during the
    // command; scheduleDialogs counts the opening.
    frame.OnCommand(CMainFrame::kTaskScheduler);
    EXPECT_EQ(m_host.scheduleDialogs, 1);
    TickUntil(490);
    EXPECT_THAT(RunsStarted(), ElementsAre("08:00", "08:05"));

    // With the file gone, the next Monday still runs 08:05. The frame keeps the times it last read
    // instead of falling back to none.
    ASSERT_TRUE(kv::fs::DeleteFile(CScheduleFile::kPath));
    // Moving seven days on makes 08:05 a minute that has not run yet, although the same clock
    // minute ran a week earlier.
    m_clock.Set(kMonday + 7, 8, 4, 50); // the next Monday
    TickUntil(490);
    EXPECT_THAT(RunsStarted(), ElementsAre("08:00", "08:05", "08:05"));
    // The log must show that the rewritten file was noticed and read again.
    EXPECT_THAT(LogText(), HasSubstr("Schedule file is new - perform re-read of file."));
}

TEST_F(MainFrameTest, EachDayTakesItsOwnRunTimes) {
    writeFile(CScheduleFile::kPath, "<Xav><Monday hour=\"8\" minute=\"0\"/>"
                                    "<Tuesday hour=\"9\" minute=\"0\"/></Xav>");
    Start();
    // The file has no XML header and names two days. On a Tuesday only 09:00 may run, so Monday's
    // 08:00 passes without a start while the clock crosses it.
    m_clock.Set(kMonday + 1, 7, 59, 50); // Tuesday
    TickUntil(9 * 60 + 1);
    EXPECT_THAT(RunsStarted(), ElementsAre("09:00"));
}

TEST_F(MainFrameTest, BatchFileForTheConfiguredHostsAndTheWindowMode) {
    // The first host is empty and a second host is set. The expected batch uses localhost for the
    // first and backup.lab for the second.
    m_config.setIP("");
    m_config.setIP2("backup.lab");
    std::string batch;
    // The batch is read at the moment the client starts because, with the default settings, it is
    // deleted after the run, as checked below.
    m_starter.onStart = [&] { batch = readFile(CRunNowBatch::kPath); };
    CMainFrame& frame = Start();
    frame.OnCommand(CMainFrame::kCollect);
    ASSERT_EQ(m_starter.starts.size(), 1u);
    EXPECT_EQ(m_starter.starts[0].commandLine, "c:\\xav\\bin\\RunNow.bat");
    EXPECT_EQ(m_starter.starts[0].folder, "c:\\xav\\bin");
    // Each backslash is doubled twice, once for C++ and once for the regex, so "c:\\\\xav" in the
    // source matches c:\xav in the batch. The escaped parentheses match literal ones around the
    // port. The first port must be 1505 to 1510, the second any digits, and on failure the batch
    // text is printed.
    EXPECT_TRUE(std::regex_match(
        batch, std::regex("@echo off\r\nset PATH=c:\\\\xav\\\\bin;%PATH%\r\n"
                          "set MQSERVER=remote.access/TCP/localhost\\((150[5-9]|1510)\\)\r\n"
                          "c:\\\\xav\\\\bin\\\\Kavren\r\n"
                          "set MQSERVER=remote.access/TCP/backup.lab\\(\\d+\\)\r\n"
                          "c:\\\\xav\\\\bin\\\\Kavren\r\n")))
        << batch;
    EXPECT_FALSE(exists(CRunNowBatch::kPath)) << "the default deletes the batch";

    // Each mode gives the window-status bits to set, the Show value the starter must receive and
    // the log line to find. Hide together with RunMinimised still gives Hidden, and Wait with
    // DeleteBatch keeps desktop mode.
    struct {
        int bits;
        CProgramStarter::Show show;
        const char* line;
    } modes[] = {
        {0, CProgramStarter::Show::Default, "Kavren running in desktop mode"},
        {CKavrenConfig::kRunMinimised, CProgramStarter::Show::Minimised,
         "Kavren running minimised"},
        {CKavrenConfig::kHide | CKavrenConfig::kRunMinimised, CProgramStarter::Show::Hidden,
         "Kavren running in background mode"},
        {CKavrenConfig::kDeleteBatch | CKavrenConfig::kWait, CProgramStarter::Show::Default,
         "Kavren running in desktop mode"},
    };
    for (const auto& mode : modes) {
        // All four bits are written, 0 or 1, so neither the default configuration, which deletes
        // the batch, nor the previous mode carries over. With every bit 0 the batch stays after
        // the run.
        for (int bit : {CKavrenConfig::kRunMinimised, CKavrenConfig::kWait,
                        CKavrenConfig::kDeleteBatch, CKavrenConfig::kHide})
            m_config.setWindowStatusWord(bit, (mode.bits & bit) ? 1 : 0);
        // Cleared so index 0 is this command's start.
        m_starter.starts.clear();
        frame.OnCommand(CMainFrame::kCollect);
        ASSERT_EQ(m_starter.starts.size(), 1u);
        EXPECT_EQ(m_starter.starts[0].show, mode.show) << mode.bits;
        EXPECT_THAT(LogText(), HasSubstr(mode.line));
        // The batch survives exactly when DeleteBatch is off.
        EXPECT_EQ(exists(CRunNowBatch::kPath), !(mode.bits & CKavrenConfig::kDeleteBatch));
    }
}

// A start that fails still goes through the run's end. The error comes before "Kavren Completed",
// the batch is deleted as DeleteBatch asks, and the upgrade check still runs once.
TEST_F(MainFrameTest, ClientThatCannotStartIsLoggedAndTheRunStillEnds) {
    m_config.setWindowStatusWord(CKavrenConfig::kDeleteBatch, 1);
    m_starter.fail = true;
    Start().OnCommand(CMainFrame::kCollect);
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("|VInfo |ERROR - Process startup failed!"));
    EXPECT_LT(log.find("ERROR - Process startup failed!"), log.find("Kavren Completed"));
    EXPECT_FALSE(exists(CRunNowBatch::kPath));
    EXPECT_EQ(m_host.upgradeChecks, 1);
}

TEST_F(MainFrameTest, BatchThatCannotBeWrittenStartsNothingButStillChecksForUpgrades) {
    // A host holding CRLF followed by a path cannot go into a batch line. The writer fails and no
    // client starts, yet the run still asks for one upgrade check.
    m_config.setIP("bad host\r\nc:\\xav\\bin\\other");
    Start().OnCommand(CMainFrame::kCollect);
    EXPECT_TRUE(m_starter.starts.empty());
    EXPECT_EQ(m_host.upgradeChecks, 1);
}

TEST_F(MainFrameTest, ConfigurationReadAtStartAndAgainWhenItsFileChanged) {
    // Writes first.lab as the client build's configuration before the frame reads it at start.
    CConfiguration writer(CConfiguration::Build::Client);
    writer.setIP("first.lab");
    ASSERT_TRUE(writer.write());
    // Sets the file's times to an old value. The write during the editor's wait then leaves a
    // different time from the one seen at start, even if both writes fall in the same second.
    ASSERT_TRUE(kv::fs::SetFileTimes("c:\\xav\\config\\KavrenConfig.xml", 1000, 1000));
    std::vector<std::string> batches;
    // onStart fires for every start, the editor's included. After the editor and one client run
    // there are exactly two entries, and the client's batch is the second.
    m_starter.onStart = [&] { batches.push_back(readFile(CRunNowBatch::kPath)); };
    CMainFrame& frame = Start();

    // The editor changes the file while the tray waits for it.
    m_starter.duringWait = [&] {
        writer.setIP("second.lab");
        ASSERT_TRUE(writer.write());
    };
    frame.OnCommand(CMainFrame::kConfigure);
    // Cleared so the client run's wait does nothing. Its batch must show second.lab, read after
    // the editor closed.
    m_starter.duringWait = nullptr;
    frame.OnCommand(CMainFrame::kCollect);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_THAT(batches[1], HasSubstr("/TCP/second.lab("));
}

// The editor is started from the installed bin path with that folder and the default show mode.
// The wait must happen, and its completion is logged.
TEST_F(MainFrameTest, EditorStartedFromItsInstalledPathAndWaitedFor) {
    CMainFrame& frame = Start();
    bool waited = false;
    m_starter.duringWait = [&] { waited = true; };
    frame.OnCommand(CMainFrame::kConfigure);
    ASSERT_EQ(m_starter.starts.size(), 1u);
    EXPECT_EQ(m_starter.starts[0].commandLine, "c:\\xav\\bin\\kvconfigure.exe");
    EXPECT_EQ(m_starter.starts[0].folder, "c:\\xav\\bin");
    EXPECT_EQ(m_starter.starts[0].show, CProgramStarter::Show::Default);
    EXPECT_TRUE(waited);
    EXPECT_THAT(LogText(), HasSubstr("KvConfigure Completed"));

    // A failed editor start is logged with the same error text as a failed client start.
    m_starter.fail = true;
    frame.OnCommand(CMainFrame::kConfigure);
    EXPECT_THAT(LogText(), HasSubstr("ERROR - Process startup failed!"));
}

TEST_F(MainFrameTest, ExitOnlyThroughTheWarning) {
    CMainFrame& frame = Start();
    frame.OnCommand(CMainFrame::kAppExit);
    // The first warning gets the host's default answer, which keeps the program running.
    EXPECT_EQ(m_host.exitWarnings, 1);
    EXPECT_TRUE(m_host.quits.empty()) << "Continue keeps the program";
    // With a yes answer the exit command asks for exactly one quit, with code 0.
    m_host.exitAnswer = true;
    frame.OnCommand(CMainFrame::kAppExit);
    EXPECT_THAT(m_host.quits, ElementsAre(0));
    EXPECT_THAT(LogText(), HasSubstr("Exit application called!"));
    frame.OnCommand(CMainFrame::kAppAbout);
    EXPECT_EQ(m_host.aboutBoxes, 1);
}

// Batch files left by an earlier run are removed at startup.
TEST_F(MainFrameTest, StartUpShowsTheIconSetsTheTimerAndClearsOldBatchFiles) {
    writeFile("c:\\xav\\bin\\RunNow.bat", "old");
    writeFile("c:\\xav\\bin\\UpgradeNow.bat", "old");
    Start();
    EXPECT_FALSE(exists("c:\\xav\\bin\\RunNow.bat"));
    EXPECT_FALSE(exists("c:\\xav\\bin\\UpgradeNow.bat"));
    EXPECT_TRUE(m_shell.visible);
    EXPECT_EQ(m_shell.shown.id, 130u);
    EXPECT_EQ(m_shell.shown.icon, 165);
    EXPECT_EQ(m_shell.shown.callbackMessage, 0x40Au);
    EXPECT_EQ(m_shell.shown.tip, "Kavren Electronic Results Transfer System");
    EXPECT_EQ(m_host.timerId, 43u);
    // The 15000 ms period matches the 15-second steps that RunFor and TickUntil use.
    EXPECT_EQ(m_host.timerPeriod, 15000u);
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("|INFO  |LOG OPEN"));
    EXPECT_THAT(log, HasSubstr("|VDebug|Day of week is Saturday "));
    EXPECT_THAT(log, HasSubstr("|VDebug|CHalvenorApp::InitInstance() - Exit OK"));
    // The shared classes write into the client's log, which nothing opens
    // in this program: their lines are dropped, not mixed into this log.
    EXPECT_THAT(log, testing::Not(HasSubstr("ReadXMLConfig")));
    // Every file in the log folder must be the tray's own; folders are skipped.
    const auto files = kv::fs::FindFiles("c:\\xav\\log\\*.*");
    for (const auto& file : files)
        if (!file.directory)
            EXPECT_THAT(file.name, testing::StartsWith("KvSysTrayTool.")) << "only the tray's log";

    // Destroying the app removes the icon and kills the timer by the id it was set with.
    m_app.reset();
    EXPECT_FALSE(m_shell.visible) << "the icon leaves with the program";
    EXPECT_THAT(m_host.killed, ElementsAre(43u));
    EXPECT_THAT(LogText(), HasSubstr("|VDebug|Delete object: Sunday"));
}

TEST_F(MainFrameTest, TimerOfAnotherIdIsNotTheSchedule) {
    Schedule({480});
    CMainFrame& frame = Start();
    m_clock.Set(kMonday, 8, 0, 0);
    // 08:00:00 is a scheduled minute, so a tick carrying the frame's id would start a run. Id 44
    // starts nothing and only logs the mismatch.
    frame.OnTimer(44);
    EXPECT_TRUE(m_starter.starts.empty());
    EXPECT_THAT(LogText(), HasSubstr("Timer ID missmatch ?"));
}

TEST_F(MainFrameTest, SecondInstanceQuitsWithoutTouchingAnything) {
    CMainFrame& first = Start();
    writeFile("c:\\xav\\bin\\RunNow.bat", "the first instance's");

    kv::test::FakeHost host2;
    kv::test::FakeShell shell2;
    {
        // The second frame shares the starter, clock and configuration but has its own host and
        // shell, so its quits, icon adds and timer are counted apart. It lives only inside this
        // block.
        CMainFrame second({host2, shell2, m_starter, &m_clock, &m_config});
        EXPECT_FALSE(second.IsStarted());
        // OnCreate returns true while it asks the host to quit with 0, adds no icon and sets no
        // timer.
        EXPECT_TRUE(second.OnCreate());
        EXPECT_THAT(host2.quits, ElementsAre(0));
        EXPECT_EQ(shell2.addAttempts, 0);
        EXPECT_EQ(host2.timerId, 0u);
    }
    // Unlike a started instance at startup, the second instance leaves the batch files alone.
    EXPECT_EQ(readFile("c:\\xav\\bin\\RunNow.bat"), "the first instance's");
    EXPECT_THAT(LogText(), HasSubstr("|VDebug|KvSysTray already running, aborting startup"));
    EXPECT_TRUE(first.IsStarted());

    // Once the first has gone, a new instance starts.
    m_app.reset();
    // Once the first app is gone, its lock no longer keeps out a new instance.
    EXPECT_TRUE(Start().IsStarted());
}

// A lock that cannot be made (here the runtime folder is a file, so its
// mutex folder cannot be made even by root): the program would run beside
// another tray program, or beside the scheduler's runs, without either
// knowing. It says so and does not start.
TEST_F(MainFrameTest, WithoutItsLockTheProgramDoesNotStart) {
    writeFile("c:\\xav\\bin\\RunNow.bat", "left by an earlier run");
    writeFile("c:\\runtime", "a file, not a folder");
    // The environment variable points the runtime folder at the file for the length of this test.
    const kv::test::ScopedVariable runtime("KAVREN_RUNTIME", host("c:\\runtime"));
    m_app.emplace();
    // Here InitInstance still succeeds, unlike the case with no notification area. The frame asks
    // to quit with 1, adds no icon, sets no timer and leaves the old batch.
    EXPECT_TRUE(m_app->InitInstance(Parts()));
    CMainFrame& frame = *m_app->GetMainFrame();
    EXPECT_FALSE(frame.IsStarted());
    EXPECT_THAT(m_host.quits, ElementsAre(1));
    EXPECT_EQ(m_shell.addAttempts, 0);
    EXPECT_EQ(m_host.timerId, 0u);
    EXPECT_EQ(readFile("c:\\xav\\bin\\RunNow.bat"), "left by an earlier run");
    EXPECT_THAT(LogText(), HasSubstr("|ERROR |Cannot take the lock Global\\SYS_TRAY_TOOL "
                                     "that keeps a second tray program out ("));
    EXPECT_THAT(LogText(), HasSubstr(") - KvSysTray does not start\r\n"));
}

TEST_F(MainFrameTest, NoNotificationAreaNoProgram) {
    // 100 refusals outnumber the attempts, so every add fails. The frame gives up after 15 tries
    // and InitInstance returns false.
    m_shell.refuseAdds = 100;
    m_app.emplace();
    EXPECT_FALSE(m_app->InitInstance(Parts()));
    EXPECT_EQ(m_shell.addAttempts, 15);
    EXPECT_THAT(LogText(), HasSubstr("|VInfo |ERROR - Cannot create Main Frame"));
}

TEST_F(MainFrameTest, IconAnimatesDuringARunAndRestsAfterIt) {
    CMainFrame& frame = Start();
    // Polls up to 200 times at 20 ms, about four seconds, until the shell has seen three icon
    // changes from the animation thread. Then it lets the run end.
    m_starter.duringWait = [&] {
        // Wait for a few frames of the animation thread.
        for (int i = 0; i < 200 && m_shell.Icons().size() < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    frame.OnCommand(CMainFrame::kCollect);
    const std::vector<int> icons = m_shell.Icons();
    // Three animation frames plus the resting icon make at least four changes. The last must be
    // the icon shown at startup.
    ASSERT_GE(icons.size(), 4u);
    EXPECT_EQ(icons[0], 172);
    EXPECT_EQ(icons[1], 173);
    EXPECT_EQ(icons.back(), 165);
    EXPECT_EQ(m_shell.shown.icon, 165);
}

TEST_F(MainFrameTest, DoubleClickOnTheIconCollectsAndTheMenuReachesTheFrame) {
    Start();
    CSystemTray& tray = m_app->GetMainFrame()->GetTray();
    // The notification id is the one the icon was shown with. A left double click collects once,
    // and the handler returns 1.
    EXPECT_EQ(tray.OnTrayNotification(130, CSystemTray::kLeftButtonDoubleClick), 1);
    EXPECT_EQ(m_starter.starts.size(), 1u);

    // The fake menu returns kConfigure as the user's pick, so the right click starts the editor.
    // boldItem records which entry the menu showed in bold.
    m_shell.choice = CMainFrame::kConfigure;
    EXPECT_EQ(tray.OnTrayNotification(130, CSystemTray::kRightButtonUp), 1);
    EXPECT_EQ(m_shell.boldItem, 4);
    ASSERT_EQ(m_starter.starts.size(), 2u);
    EXPECT_EQ(m_starter.starts[1].commandLine, "c:\\xav\\bin\\kvconfigure.exe");
}

// The update server may take its time: the frame goes on meanwhile, with
// one check at a time.
TEST_F(MainFrameTest, FrameGoesOnWhileTheUpgradeCheckIsUnderWay) {
    // answerLater keeps each upgrade check open until Answer is called, so the frame goes on with
    // a check pending.
    m_host.answerLater = true;
    Schedule({480});
    CMainFrame& frame = Start();
    // The menu run at 07:50 starts the first and only check of this phase.
    m_clock.Set(kMonday, 7, 50, 0);
    frame.OnCommand(CMainFrame::kCollect);
    ASSERT_EQ(m_host.upgradeChecks, 1);

    // A run minute and the menu still start the client; their runs leave
    // the upgrade to the check under way.
    m_clock.Set(kMonday, 8, 0, 5);
    frame.OnTimer(CMainFrame::kTimerId);
    frame.OnCommand(CMainFrame::kCollect);
    // Both 08:00 runs start the client, and neither opens a second check.
    EXPECT_EQ(RunsStarted(), (std::vector<std::string>{"07:50", "08:00", "08:00"}));
    EXPECT_EQ(m_host.upgradeChecks, 1);
    EXPECT_THAT(LogText(), HasSubstr("|Upgrade check under way, not starting another\r\n"));

    // A check that started no updater leaves the program as it was; the
    // next run checks again.
    m_host.Answer(false);
    // After an answer with no updater, the icon stays and nothing quits.
    EXPECT_TRUE(m_shell.visible);
    EXPECT_TRUE(m_host.quits.empty());
    frame.OnCommand(CMainFrame::kCollect);
    EXPECT_EQ(m_host.upgradeChecks, 2);

    // An updater started later ends the program then.
    m_host.Answer(true);
    EXPECT_FALSE(m_shell.visible);
    EXPECT_THAT(m_host.quits, ElementsAre(0));
}

TEST_F(MainFrameTest, UpdaterStartedDuringAClientRunEndsTheProgramAfterTheRun) {
    m_host.answerLater = true;
    CMainFrame& frame = Start();
    frame.OnCommand(CMainFrame::kCollect);
    bool visibleAfterAnswer = false;
    // The updater's yes arrives inside the second run's wait. The frame must still be there at
    // that moment and leave only after the run returns.
    m_starter.duringWait = [&] {
        m_host.Answer(true);
        visibleAfterAnswer = m_shell.visible && m_host.quits.empty();
    };
    frame.OnCommand(CMainFrame::kCollect);
    EXPECT_TRUE(visibleAfterAnswer) << "the run under way is let finish";
    EXPECT_FALSE(m_shell.visible);
    EXPECT_THAT(m_host.quits, ElementsAre(0));
    EXPECT_EQ(m_host.upgradeChecks, 1) << "no check after the updater was started";
}

TEST_F(MainFrameTest, FrameThatEndsGivesUpTheCheckUnderWay) {
    m_host.answerLater = true;
    Start().OnCommand(CMainFrame::kCollect);
    // A frame destroyed with a check open cancels it once. The counter is never reset, so the
    // second half still expects 1.
    m_app.reset();
    EXPECT_EQ(m_host.cancels, 1);

    m_host.answerLater = false;
    Start().OnCommand(CMainFrame::kCollect);
    m_app.reset();
    EXPECT_EQ(m_host.cancels, 1) << "nothing to give up";
}

TEST_F(MainFrameTest, StartedUpdaterEndsTheProgramAfterTheRun) {
    CMainFrame& frame = Start();
    // upgradeStarted makes the check report at once that the updater started, so the program
    // leaves right after this run.
    m_host.upgradeStarted = true;
    frame.OnCommand(CMainFrame::kCollect);
    EXPECT_FALSE(m_shell.visible);
    EXPECT_THAT(m_host.quits, ElementsAre(0));
}

// A dialog open when the updater starts is closed, and the program leaves
// once it has returned: the icon may be the window whose menu opened it.
TEST_F(MainFrameTest, DialogOpenWhenTheUpdaterStartsIsClosedAndTheProgramLeavesAfterIt) {
    struct Case {
        const char* what;
        uint32_t command;
        // Pointer to the FakeHost hook that the dialog's command runs, so one loop body can serve
        // all three dialogs.
        std::function<void()> kv::test::FakeHost::*hook;
    } cases[] = {
        {"schedule dialog", CMainFrame::kTaskScheduler, &kv::test::FakeHost::onScheduleDialog},
        {"About box", CMainFrame::kAppAbout, &kv::test::FakeHost::onAbout},
        {"exit warning", CMainFrame::kAppExit, &kv::test::FakeHost::onExitWarning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh FakeHost clears the counters and hooks of the last case. The frame's references
        // stay valid because the same object is reused.
        m_host = kv::test::FakeHost();
        m_host.answerLater = true;
        CMainFrame& frame = Start();
        frame.OnCommand(CMainFrame::kCollect);
        bool shownWhileOpen = false, quitWhileOpen = true;
        // Assigns through the member pointer. Inside the dialog the updater starts and the check
        // answers yes, and the flags record whether the icon or the quit had already gone by then.
        m_host.*c.hook = [&] {
            m_host.UpdaterStarted();
            m_host.Answer(true);
            shownWhileOpen = m_shell.visible;
            quitWhileOpen = !m_host.quits.empty();
        };
        frame.OnCommand(c.command);
        // The host is asked exactly once to close the open dialog.
        EXPECT_EQ(m_host.dialogCloses, 1);
        EXPECT_TRUE(shownWhileOpen) << "the icon went while the dialog was open";
        EXPECT_FALSE(quitWhileOpen);
        EXPECT_FALSE(m_shell.visible);
        EXPECT_THAT(m_host.quits, ElementsAre(0));
        m_app.reset();
    }
}

// From the word that the updater runs, before the check's answer (it still
// reports to the server): no client run, no editor, no dialog.
TEST_F(MainFrameTest, NothingStartsOnceTheUpdaterRuns) {
    m_host.answerLater = true;
    Schedule({480});
    CMainFrame& frame = Start();
    m_clock.Set(kMonday, 7, 50, 0);
    frame.OnCommand(CMainFrame::kCollect);
    // Reports that the updater runs while the check still has no answer.
    m_host.UpdaterStarted();
    ASSERT_EQ(m_starter.starts.size(), 1u);

    // Every menu command is tried, followed by a double click and a tick in a run minute. The
    // start count must stay at the 07:50 run.
    for (uint32_t command :
         {CMainFrame::kCollect, CMainFrame::kConfigure, CMainFrame::kTaskScheduler,
          CMainFrame::kAppAbout, CMainFrame::kAppExit})
        frame.OnCommand(command);
    EXPECT_EQ(frame.GetTray().OnTrayNotification(130, CSystemTray::kLeftButtonDoubleClick), 1);
    m_clock.Set(kMonday, 8, 0, 5);
    frame.OnTimer(CMainFrame::kTimerId);
    EXPECT_EQ(m_starter.starts.size(), 1u);
    EXPECT_EQ(m_host.scheduleDialogs + m_host.aboutBoxes + m_host.exitWarnings, 0);
    EXPECT_TRUE(m_shell.visible) << "the icon goes with the check's answer";

    m_host.Answer(true);
    EXPECT_FALSE(m_shell.visible);
    EXPECT_THAT(m_host.quits, ElementsAre(0));
    EXPECT_EQ(m_host.upgradeChecks, 1);
}

// The check has decided to start the updater (its UpgradeAndDie), and its
// word has not yet reached the frame: clicks, menu picks and a tick queued
// meanwhile start neither the client nor the editor.
TEST_F(MainFrameTest, NothingStartsOnceTheUpgradeCheckDecidedToStartTheUpdater) {
    m_host.answerLater = true;
    Schedule({480});
    CMainFrame& frame = Start();
    m_clock.Set(kMonday, 7, 50, 0);
    frame.OnCommand(CMainFrame::kCollect);
    ASSERT_EQ(m_starter.starts.size(), 1u);
    // Decide stands for the check taking the gate and choosing to start the updater. It must
    // succeed here because no client is running.
    ASSERT_TRUE(m_host.Decide());

    frame.OnCommand(CMainFrame::kCollect);
    frame.OnCommand(CMainFrame::kConfigure);
    EXPECT_EQ(frame.GetTray().OnTrayNotification(130, CSystemTray::kLeftButtonDoubleClick), 1);
    m_clock.Set(kMonday, 8, 0, 5);
    frame.OnTimer(CMainFrame::kTimerId);
    EXPECT_EQ(m_starter.starts.size(), 1u);
    EXPECT_EQ(m_host.upgradeChecks, 1);
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("|VDebug|Upgrade under way, Kavren not started\r\n"));
    EXPECT_THAT(log, HasSubstr("|VDebug|Upgrade under way, KvConfigure not started\r\n"));
    // find and rfind agree only when the marker appears at most once, so only the 07:50 run
    // entered RunKavren.
    EXPECT_EQ(log.rfind("CMainFrame::RunKavren()"), log.find("CMainFrame::RunKavren()"))
        << "a run after the decision";

    m_host.UpdaterStarted();
    m_host.Answer(true);
    EXPECT_FALSE(m_shell.visible);
    EXPECT_THAT(m_host.quits, ElementsAre(0));
}

// An updater that could not be started after all: the program goes on and
// starts runs again.
TEST_F(MainFrameTest, RunsStartAgainWhenTheUpdaterDidNotStart) {
    m_host.answerLater = true;
    CMainFrame& frame = Start();
    frame.OnCommand(CMainFrame::kCollect);
    ASSERT_TRUE(m_host.Decide());
    frame.OnCommand(CMainFrame::kCollect);
    EXPECT_EQ(m_starter.starts.size(), 1u);
    m_host.gate->Reopen(); // as the check does when the start fails
    m_host.Answer(false);
    // With the gate open again and the check closed, the menu starts a second client run and
    // nothing quits.
    frame.OnCommand(CMainFrame::kCollect);
    EXPECT_EQ(m_starter.starts.size(), 2u);
    EXPECT_TRUE(m_host.quits.empty());
}

// While a client runs the check cannot get the gate: the updater never
// starts beside the client.
TEST_F(MainFrameTest, UpdaterDoesNotStartWhileAClientRuns) {
    m_host.answerLater = true;
    CMainFrame& frame = Start();
    frame.OnCommand(CMainFrame::kCollect);
    // Stays empty if the wait never happens, so comparing it with false tells a refused gate apart
    // from a hook that never ran.
    std::optional<bool> decidedDuringRun;
    m_starter.duringWait = [&] { decidedDuringRun = m_host.Decide(); };
    // The first check is closed before the second run starts.
    m_host.Answer(false);
    frame.OnCommand(CMainFrame::kCollect);
    EXPECT_EQ(decidedDuringRun, false);
    EXPECT_TRUE(m_host.Decide()) << "after the run";
}

// The editor is its user's: the program leaves without waiting for it. A
// client run under way is still let finish (see above).
TEST_F(MainFrameTest, EditorOpenWhenTheUpdaterStartsIsNotWaitedFor) {
    m_host.answerLater = true;
    CMainFrame& frame = Start();
    frame.OnCommand(CMainFrame::kCollect);
    m_starter.duringWait = [&] {
        m_host.UpdaterStarted();
        m_host.Answer(true);
    };
    frame.OnCommand(CMainFrame::kConfigure);
    // givenUp counts the waits the frame abandoned; the editor's wait is the one dropped.
    EXPECT_EQ(m_starter.givenUp, 1);
    EXPECT_FALSE(m_shell.visible);
    EXPECT_THAT(m_host.quits, ElementsAre(0));
    EXPECT_THAT(LogText(), HasSubstr("|VDebug|KvConfigure left running\r\n"));
}

// A log-out ends the program as its exit command does, without the warning,
// wherever it is: at rest, in a dialog, waiting for the client or the
// editor (which are left to finish on their own).
TEST_F(MainFrameTest, EndOfTheSessionEndsTheProgram) {
    // For each case: the command whose handler the session end interrupts (0 for none), whether it
    // interrupts a starter wait, and how many waits must be given up.
    struct Case {
        const char* what;
        uint32_t command; // 0: none under way
        bool inWait;
        int givenUp;
    } cases[] = {
        {"at rest", 0, false, 0},
        {"exit warning open", CMainFrame::kAppExit, false, 0},
        {"schedule dialog open", CMainFrame::kTaskScheduler, false, 0},
        {"client running", CMainFrame::kCollect, true, 1},
        {"editor open", CMainFrame::kConfigure, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh host and starter drop the last case's counters and the SetUp hook, so no run
        // time is simulated. DeleteBatch is on so that the kept batch checked below means
        // something.
        m_host = kv::test::FakeHost();
        m_starter = kv::test::FakeStarter();
        m_config.setWindowStatusWord(CKavrenConfig::kDeleteBatch, 1);
        CMainFrame& frame = Start();
        bool quitInside = false;
        // Called twice, it must still lead to a single quit. quitInside records whether that quit
        // came before the interrupted handler returned.
        const auto endSession = [&] {
            frame.OnEndSession();
            frame.OnEndSession(); // SIGHUP follows SIGTERM
            quitInside = !m_host.quits.empty();
        };
        if (c.command == 0) {
            endSession();
        } else {
            // With a yes answer the exit warning would quit on its own, yet only one quit may
            // result. Every hook ends the session, so whichever one the command reaches does it.
            m_host.exitAnswer = true;
            m_host.onExitWarning = endSession;
            m_host.onScheduleDialog = endSession;
            m_starter.duringWait = endSession;
            frame.OnCommand(c.command);
            EXPECT_FALSE(quitInside) << "left from inside the handler";
            EXPECT_EQ(m_host.dialogCloses, 1);
        }
        EXPECT_EQ(m_starter.givenUp, c.givenUp);
        EXPECT_THAT(m_host.quits, ElementsAre(0));
        EXPECT_EQ(m_host.exitWarnings, c.command == CMainFrame::kAppExit ? 1 : 0);
        // A run cut short by the session end does not check for upgrades.
        EXPECT_EQ(m_host.upgradeChecks, 0) << "no check after a run cut short";
        if (c.command == CMainFrame::kCollect)
            EXPECT_TRUE(exists(CRunNowBatch::kPath)) << "the client still reads its batch";
        frame.OnCommand(CMainFrame::kCollect);
        // After the end no command starts anything. In the wait cases the single start is the run
        // or editor that was already under way.
        EXPECT_EQ(m_starter.starts.size(), c.inWait ? 1u : 0u) << "nothing starts any more";
        m_app.reset();
        EXPECT_THAT(LogText(), HasSubstr("|Func  |CMainFrame::OnEndSession()\r\n"));
    }
}

// What the batch runner could not do is an error line, as in the
// scheduler's log; a client that ran leaves none.
TEST_F(MainFrameTest, ClientTheBatchCannotRunIsAnErrorInTheLog) {
    CMainFrame& frame = Start();
    frame.OnCommand(CMainFrame::kCollect);
    // A client run that succeeds leaves no such line.
    EXPECT_THAT(LogText(), testing::Not(HasSubstr("could not run the client")));
    // Runner output the fake starter reports for the next run.
    m_starter.runnerErrors = "'c:\\xav\\bin\\Kavren' is not recognized as an internal or "
                             "external command, operable program or batch file.";
    frame.OnCommand(CMainFrame::kCollect);
    const std::string log = LogText();
    const std::string line =
        "|ERROR |RunNow.bat could not run the client: " + m_starter.runnerErrors + "\r\n";
    ASSERT_THAT(log, HasSubstr(line));
    // The error line comes before the last "Kavren Completed", so it is logged within the second
    // run, before that run ends.
    EXPECT_LT(log.find(line), log.rfind("Kavren Completed"));
}

} // namespace
