// The program log of the programs other than the client, in its builds.

#include "tray/Log.h"

#include "common/DateStamp.h"
#include "common/LogFormat.h"
#include "tests/support/TempDriveTree.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

namespace {

// Each test gets a fresh drive tree with the log folder made, but the log is the one process-wide
// instance from CLog::GetInstance. So SetUp and TearDown must reset its build, open state, prefix
// and debug options for the next test.
class LogTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\log");
        m_log = CLog::GetInstance();
        // A previous test may leave another build selected or the file open, so both are reset
        // before the prefix is set. With the prefix "LogTest." the file name matches what FileText
        // reads.
        CLog::SelectBuild(CLog::Build::Current);
        m_log->Close();
        m_log->SetPrefix("LogTest.");
    }
    void TearDown() override {
        m_log->Close();
        // ClearDebugOption toggles the given bits when they share one with the mask, so passing
        // the whole mask always ends at zero: 0xFF ^ 0xFF = 0, and a mask already at 0 shares no
        // bit and stays 0.
        m_log->ClearDebugOption(m_log->GetDebugOptions());
        CLog::SelectBuild(CLog::Build::Current);
        // Pairs with CLog::UseAsProgramLog in SharedClassesWriteIntoIt, so each test starts
        // without a program log set.
        SetProgramLog(nullptr);
        TempDriveTree::TearDown();
    }

    // The name is prefix, today's date text and ".txt", so a test running across midnight reads a
    // different file from the one it wrote.
    std::string FileText() const {
        return readFile("c:\\xav\\log\\LogTest." + CDateStamp::GetInstance()->DateText() + ".txt");
    }
    // "TAG   |text" of every line, the stamp checked and cut off.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(FileText());
        // Each line must start with a stamp of date, time and a five-digit field, split by bars.
        // It must end in the "\r" that getline leaves before the stripped newline. Group 1 keeps
        // only the "TAG   |text" body.
        const std::regex stamp(R"(^\d{4}/\d\d/\d\d\|\d\d:\d\d:\d\d\|\d{5}\|(.*)\r$)");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, stamp)) << line;
            lines.push_back(m[1]);
        }
        return lines;
    }
    // Writes once through each level method; which of them reach the file depends on the debug
    // options mask at that moment.
    void WriteEveryLevel() {
        m_log->Object("o");
        m_log->Func("f");
        m_log->Debug("d");
        m_log->VDebug("vd %d", 1);
        m_log->Thread("t");
        m_log->VThread("vt %s", "x");
        m_log->DbgXML("dx");
        m_log->VarXML("vx %x", 10);
        // "%l" prints a signed value, so -1 comes out as "-1".
        m_log->Error("e %l", -1);
        m_log->VInfo("vi");
    }

    CLog* m_log = nullptr;
};

// The CR LF inside the argument is written as the text \x0D\x0A, so the record stays one stamped
// line. A raw break would split it, and the second half would fail the stamp check in Lines().
TEST_F(LogTest, OutsideTextWithLineBreaksStaysOnItsLine) {
    m_log->Open();
    m_log->Error("queue [%s]", "q\r\nforged");
    const std::vector<std::string> lines = Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR |queue [q\\x0D\\x0Aforged]"),
              lines.end());
}

TEST_F(LogTest, MaskSelectsTheOptionalLevels) {
    m_log->Open();
    WriteEveryLevel();
    // With mask 0 the first pass writes only the ERROR and VInfo lines. Setting 0xFF writes its
    // own INFO line showing 0x00FF, then the second pass writes all ten levels in call order.
    m_log->SetDebugOptions(0xFF);
    WriteEveryLevel();
    m_log->Close();
    const std::vector<std::string> expected = {
        "INFO  |LOG OPEN", "ERROR |e -1",  "VInfo |vi",         "INFO  |Set Debug Options: 0x00FF",
        "Object|o",        "Func  |f",     "Debug |d",          "VDebug|vd 1",
        "Thread|t",        "VThread|vt x", "DbgXML|dx",         "VarXML|vx 0x000A",
        "ERROR |e -1",     "VInfo |vi",    "INFO  |LOG CLOSED",
    };
    EXPECT_EQ(Lines(), expected);
    // Closed: dropped without a word.
    m_log->VInfo("after");
    // Once closed, the current build writes nothing for VInfo, so the count stays at the fifteen
    // expected lines.
    EXPECT_EQ(Lines().size(), expected.size());
}

// Expand keeps a subset of printf. An unknown "%q" and a trailing lone "%" are dropped. "%x" gives
// 0x and four hex digits (10 → 0x000A). "%ld" is "%l" then a literal "d" (7 → "7d"), and "%s"
// takes a std::string.
TEST_F(LogTest, FormatSubset) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {CLog::Expand("a%qb%d", 5), "ab5"}, {CLog::Expand("end %"), "end "},
        {CLog::Expand("%x", 10), "0x000A"}, {CLog::Expand("%l", -1), "-1"},
        {CLog::Expand("%ld", 7), "7d"},     {CLog::Expand("[%s]", std::string("text")), "[text]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

// The bits are XORed in only when they overlap the mask. 0x0F with 0x30 shares nothing and stays
// 0x0F; with 0x11 it shares 0x01 and gives 0x0F ^ 0x11 = 0x1E, which sets 0x10 rather than
// clearing it.
TEST_F(LogTest, ClearDebugOptionFlipsOnlyWhenABitIsShared) {
    m_log->SetDebugOptions(0x0F);
    EXPECT_EQ(m_log->ClearDebugOption(0x30), 0x0Fu);
    EXPECT_EQ(m_log->ClearDebugOption(0x11), 0x1Eu);
}

// Under the Configure build a line is written with no Open. Open and Close each write a padded
// banner and a rule of "=" instead of the plain LOG OPEN and LOG CLOSED.
TEST_F(LogTest, OlderBuildsWriteEachLineWithoutOpen) {
    CLog::SelectBuild(CLog::Build::Configure);
    m_log->VInfo("first");
    m_log->Open();
    m_log->Close();
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "VInfo |first",
                           "INFO  |          LOG OPEN           ",
                           "INFO  |=============================",
                           "INFO  |         LOG CLOSED          ",
                           "INFO  |=============================",
                       }));
    // Without the folder KvCleanup's build says so for every line.
    std::filesystem::remove_all(host("c:\\xav\\log"));
    // With the folder gone, the Configure build drops its "lost" line silently. The Cleanup build
    // prints the error for each line, so its two calls give two console lines.
    testing::internal::CaptureStdout();
    m_log->VInfo("lost");
    CLog::SelectBuild(CLog::Build::Cleanup);
    m_log->VInfo("lost");
    m_log->VInfo("lost");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR - Log file cannot be created - Permissions ????\n"
              "ERROR - Log file cannot be created - Permissions ????\n");
}

// The log folder is the group's to write: a link that a member put at
// today's name is never written through, in the builds that keep the file
// open and in those that open it for every line; the console says so once.
TEST_F(LogTest, ALinkAtTodaysNameIsNotWrittenThrough) {
    const std::string today =
        "c:\\xav\\log\\LogTest." + CDateStamp::GetInstance()->DateText() + ".txt";
    makeFolder("c:\\private");
    // A link at today's name points into another folder. Both builds must leave new.log uncreated
    // and keep the text off the console. Only the Current build's pass expects console errors, its
    // message about the link then "Cannot open log file!".
    ASSERT_EQ(::symlink(host("c:\\private\\new.log").c_str(), host(today).c_str()), 0);
    for (const CLog::Build build : {CLog::Build::Current, CLog::Build::Configure}) {
        CLog::SelectBuild(build);
        testing::internal::CaptureStdout();
        m_log->Open();
        m_log->VInfo("the member's text");
        m_log->VInfo("more");
        m_log->Close();
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(exists("c:\\private\\new.log"));
        EXPECT_EQ(console.find("the member's text"), std::string::npos);
        if (build == CLog::Build::Current) {
            EXPECT_EQ(console,
                      "ERROR - " + LinkNotFollowed(today) + "\nERROR - Cannot open log file!\n");
        } else {
            EXPECT_EQ(console, "") << "said once per process";
        }
    }
}

// Open prints one error, and the VInfo after it adds no second console line.
TEST_F(LogTest, OpenWithoutFolderSaysSoOnce) {
    std::filesystem::remove_all(host("c:\\xav\\log"));
    testing::internal::CaptureStdout();
    m_log->Open();
    m_log->VInfo("dropped");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR - Cannot open log file!\n");
}

// PurgeMonths takes a zero-based month and keeps that month's file and the one before: 2 keeps Mar
// and Feb, 0 wraps to Jan and Dec. All twelve are rewritten per case, and the dated daily file
// survives both.
TEST_F(LogTest, PurgeKeepsThisAndLastMonth) {
    m_log->SetPrefix("ProgramLog.");
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct Case {
        int month;
        std::vector<std::string> kept;
    } cases[] = {{2, {"Feb", "Mar"}}, {0, {"Jan", "Dec"}}};
    for (const auto& c : cases) {
        for (const char* m : months)
            writeFile(std::string("c:\\xav\\log\\ProgramLog.") + m + ".txt", "x");
        writeFile("c:\\xav\\log\\ProgramLog.2024_03_01.txt", "daily");
        m_log->PurgeMonths(c.month);
        std::vector<std::string> kept;
        for (const char* m : months)
            if (exists(std::string("c:\\xav\\log\\ProgramLog.") + m + ".txt"))
                kept.push_back(m);
        std::sort(kept.begin(), kept.end());
        auto expected = c.kept;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kept, expected) << c.month;
        EXPECT_TRUE(exists("c:\\xav\\log\\ProgramLog.2024_03_01.txt"));
    }
}

// After UseAsProgramLog, ProgramLog() writes land here under log tags. WriteInfo shows as VInfo,
// WriteXML as VarXML, WriteSQL as Debug and WriteWarning as WARN.
TEST_F(LogTest, SharedClassesWriteIntoIt) {
    CLog::UseAsProgramLog();
    m_log->Open();
    m_log->SetDebugOptions(0xFF);
    ProgramLog().WriteFunc("Name()");
    ProgramLog().WriteObject(std::string("CFoo()"));
    ProgramLog().WriteVinfo("count %d", 3);
    ProgramLog().WriteInfo(std::string("info"));
    ProgramLog().WriteXML("<a>%s</a>", "b");
    ProgramLog().WriteSQL(std::string("select"));
    ProgramLog().WriteWarning("%s", "odd");
    ProgramLog().WriteError("ERROR - %s", "bad");
    m_log->Close();
    auto lines = Lines();
    // The first two lines are LOG OPEN and "Set Debug Options", and pop_back drops LOG CLOSED.
    lines.erase(lines.begin(), lines.begin() + 2); // open, options
    lines.pop_back();
    EXPECT_EQ(lines, (std::vector<std::string>{"Func  |Name()", "Object|CFoo()", "VInfo |count 3",
                                               "VInfo |info", "VarXML|<a>b</a>", "Debug |select",
                                               "WARN  |odd", "ERROR |ERROR - bad"}));
}

// Its own warnings and errors too: whatever the mask, as given.
TEST_F(LogTest, WarningsAndErrorsAreWrittenAsGivenWhateverTheMask) {
    m_log->Open();
    // Even at mask 0 warnings and errors are written. Text is kept as given: a VInfo starting
    // "ERROR - " keeps the VInfo tag.
    m_log->SetDebugOptions(0);
    m_log->Warning("[%d] left", 3);
    m_log->Error("Cannot read [%s]", "c:\\x");
    m_log->Error("RunNow.bat could not run the client: %s", "why");
    m_log->VInfo("ERROR - Process startup failed!");
    m_log->Close();
    auto lines = Lines();
    lines.erase(lines.begin(), lines.begin() + 2); // open, options
    lines.pop_back();
    EXPECT_EQ(lines, (std::vector<std::string>{"WARN  |[3] left", "ERROR |Cannot read [c:\\x]",
                                               "ERROR |RunNow.bat could not run the client: why",
                                               "VInfo |ERROR - Process startup failed!"}));
}

// Two writers of 300 lines each, plus OPEN and CLOSED, make 602 lines. Each must hold exactly one
// writer's run of thirty letters, so any interleaving within a line fails.
TEST_F(LogTest, LinesStayWholeUnderTwoThreads) {
    m_log->Open();
    auto writer = [this](const char* text) {
        for (int i = 0; i < 300; ++i)
            m_log->VInfo("%s %d", text, i);
    };
    std::thread a(writer, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    std::thread b(writer, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    a.join();
    b.join();
    m_log->Close();
    const auto lines = Lines(); // every line matched the stamp
    EXPECT_EQ(lines.size(), 602u);
    const std::regex body(R"(^(INFO  \|LOG (OPEN|CLOSED)|VInfo \|(a{30}|b{30}) \d+)$)");
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, body)) << line;
}

} // namespace
