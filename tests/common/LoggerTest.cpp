/*
 * Tests the log text helpers and the CLogger and CAuditLog instances. ExpandFormat handles a small
 * printf subset, and EscapeControls shows control bytes as \xHH text. Each line reads
 * date|time|process id|padded tag|text and ends in CRLF. Errors, warnings and open/close
 * bookkeeping lines pass any mask, and tests also cover the line counter, prefix and folder
 * setters, open failures and the rights on the log folder. LogFixture tests share one CLogger
 * instance, so a test that changes the prefix or folder sets it back before it ends.
 */
#include "common/Logger.h"
#include "common/DateStamp.h"
#include "common/InstallRoot.h"
#include "common/LogFormat.h"
#include "tests/support/LogFixture.h"
#include "tests/support/OtherAccount.h"

#include "platform/fs/AccessList.h"
#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kv::test::LogFixture;

// Worked cases: %x gives 0x and at least four upper-case hex digits, and %ld prints the number
// followed by a literal d. A trailing lone %, a %% pair and an unknown %q all yield nothing, and
// %q also uses up its argument. A missing argument gives an empty %s or 0 for %d, and extra
// arguments are ignored.
TEST(LogFormatTest, PrintfSubset) {
    const std::string x = "x"; // LogArg only views its text
    struct Case {
        const char* format;
        std::vector<LogArg> args;
        const char* expected;
    } cases[] = {
        {"[%d] Files collected.", {3}, "[3] Files collected."},
        {"%x", {255}, "0x00FF"},
        {"%x", {0x12345}, "0x12345"},
        {"%ld", {7}, "7d"},
        {"%d", {-5}, "-5"},
        {"100%", {}, "100"},
        {"a%%b", {}, "ab"},
        {"a%qb", {1}, "ab"},
        {"[%s] not found.", {"c:\\xav"}, "[c:\\xav] not found."},
        {"%s|%d|%s", {x, 2}, "x|2|"}, // a missing argument reads as empty
        {"%d", {}, "0"},
        {"no conversions", {1, 2}, "no conversions"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandFormat(c.format, c.args), c.expected) << c.format;
}

// Every control byte except tab, including NUL, CR, LF, ESC and DEL, is written as \x and two
// upper-case hex digits. Bytes from 0x80 up pass unchanged, so UTF-8 survives.
TEST(LogFormatTest, ControlCharactersAreShownNotWritten) {
    struct Case {
        std::string text;
        const char* expected;
    } cases[] = {
        {"plain c:\\xav\\log", "plain c:\\xav\\log"},
        {"id\r\nINFO  |forged", "id\\x0D\\x0AINFO  |forged"},
        {"tab\tstays", "tab\tstays"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[2J\x7f", "\\x1B[2J\\x7F"},
        {"\xC3\xBC", "\xC3\xBC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeControls(c.text), c.expected) << c.expected;
}

class LoggerTest : public LogFixture {};

// Open writes "LOG OPEN" and "Set Logging Flags: FF" under the INFO tag, and Close writes "LOG
// CLOSED". Caller text under WriteInfo is tagged "Info  ", and the formatted WriteXML form is
// tagged VarXML. Tags are padded to six characters.
TEST_F(LoggerTest, LinesCarryTheStampAndAPaddedTagAndEndInCrLf) {
    CLogger* log = CLogger::GetInstance();
    log->WriteInfo("[%d] Files collected.", 3);
    log->WriteSQL("select");
    log->WriteXML(std::string("text form"));
    log->WriteXML("formatted %s", "form");
    log->Close();
    const std::string text = logText();
    const std::regex line(R"(\d{4}/\d\d/\d\d\|\d\d:\d\d:\d\d\|\d{5}\|([^|\r\n]*)\|([^\r\n]*)\r\n)");
    std::vector<std::pair<std::string, std::string>> lines;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        lines.emplace_back((*it)[1], (*it)[2]);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"INFO  ", "LOG OPEN"},
        {"INFO  ", "Set Logging Flags: FF"},
        {"Info  ", "[3] Files collected."},
        {"SQL   ", "select"},
        {"XML   ", "text form"},
        {"VarXML", "formatted form"},
        {"INFO  ", "LOG CLOSED"},
    };
    EXPECT_EQ(lines, expected);
    // The first LF must belong to the first CR LF pair.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "bare LF on disk";
    // The first 20 characters are the date, a bar, the time and a bar. Then comes the process id
    // padded with zeros to five digits and a bar: process id 812 gives "00812|".
    const std::string stamp = CLogger::LinePrefix();
    EXPECT_EQ(stamp.substr(20), std::string(5 - std::to_string(getpid()).size(), '0') +
                                    std::to_string(getpid()) + "|");
}

// An argument holding CR LF and text shaped like a log line is escaped, so it stays inside its own
// line.
TEST_F(LoggerTest, AnIdentityWithLineBreaksStaysOnItsLine) {
    CLogger* log = CLogger::GetInstance();
    log->WriteInfo("Message id [%s]", std::string("AB\r\n2026/01/01|00:00:00|00001|ERROR |forged"));
    log->Close();
    const std::string text = logText();
    EXPECT_NE(text.find("|Message id [AB\\x0D\\x0A2026/01/01|00:00:00|00001|ERROR |forged]\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("\r\n2026/01/01|00:00:00|00001|ERROR |forged"), std::string::npos);
}

// Under mask 0, Object, Func and Info lines are dropped, while errors and the flag bookkeeping
// lines pass. Under 0x20, Vinfo passes: the formatted form is tagged "Vinfo " and the string form
// "Info  ".
TEST_F(LoggerTest, MaskSelectsLevelsErrorsAndBookkeepingAlwaysPass) {
    CLogger* log = CLogger::GetInstance();
    log->setLoggingFlags(0);
    log->WriteObject("obj");
    log->WriteFunc("func");
    log->WriteInfo("info");
    log->WriteError("ERROR - bad %d", 1);
    log->setLoggingFlags(0x20);
    log->WriteVinfo("v%s", "formatted");
    log->WriteVinfo(std::string("v text"));
    log->WriteInfo("info hidden");
    const std::vector<std::string> expected = {
        "LOG OPEN",      "Set Logging Flags: FF", "Set Logging Flags: 0",
        "ERROR - bad 1", "Set Logging Flags: 20", "vformatted",
        "v text"};
    EXPECT_EQ(logMessages(), expected);
    const std::string text = logText();
    EXPECT_NE(text.find("|Vinfo |vformatted\r\n"), std::string::npos);
    EXPECT_NE(text.find("|Info  |v text\r\n"), std::string::npos);
    EXPECT_NE(text.find("|ERROR |ERROR - bad 1\r\n"), std::string::npos);
}

// Warnings are written whatever the mask, as errors are, with the text as
// given: the caller decides what a line says, the tag gives its level.
TEST_F(LogFixture, WarningsAndErrorsAreWrittenAsGivenWhateverTheMask) {
    CLogger* log = CLogger::GetInstance();
    log->setLoggingFlags(0);
    log->WriteWarning("[54] results left on the queue for the next run");
    log->WriteWarning("[%d] %s", 2, "formatted");
    log->WriteError(std::string("Acknowledgement not taken by the broker"));
    log->WriteError("ERROR - Failed to open Data File for %s", "APPEND");
    log->WriteInfo("WARNING - filtered out");
    log->setLoggingFlags(CLogger::kInfo);
    log->WriteInfo("WARNING - No HL7 segments present");
    const std::string text = logText();
    for (const char* line :
         {"|WARN  |[54] results left on the queue for the next run\r\n",
          "|WARN  |[2] formatted\r\n", "|ERROR |Acknowledgement not taken by the broker\r\n",
          "|ERROR |ERROR - Failed to open Data File for APPEND\r\n",
          "|Info  |WARNING - No HL7 segments present\r\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
        // When find and rfind agree, the line was written exactly once.
        EXPECT_EQ(text.find(line), text.rfind(line)) << "twice: " << line;
    }
    EXPECT_EQ(text.find("filtered out"), std::string::npos);
}

// A failure or warning of the suite's own words: the console line opens
// with the level's lead-in, the log line says the level in its tag only.
TEST_F(LogFixture, AReportSaysItsLevelOnceOnTheConsoleAndInTheLog) {
    CLogger::GetInstance()->setLoggingFlags(0);
    ::testing::internal::CaptureStdout();
    ReportWarning("[3] results left on the queue for the next run");
    ReportError("Result not written to [c:\\results\\a.pit]");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "WARNING - [3] results left on the queue for the next run\n"
              "ERROR - Result not written to [c:\\results\\a.pit]\n");
    const std::string text = logText();
    EXPECT_NE(text.find("|WARN  |[3] results left on the queue for the next run\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("|ERROR |Result not written to [c:\\results\\a.pit]\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("|ERROR |ERROR"), std::string::npos) << text;
    EXPECT_EQ(text.find("|WARN  |WARNING"), std::string::npos) << text;
}

// The counter follows whether a line passes the mask and whether a file is open, not how many
// lines reach the disk.
TEST_F(LoggerTest, LineCounterCountsFilteredLinesTwiceAndClosedFilteredOnce) {
    CLogger* log = CLogger::GetInstance();
    uint32_t before = log->getLineCount();
    log->WriteFunc("f()"); // filtered and open: 2
    log->WriteError("e");  // unfiltered and open: 1
    EXPECT_EQ(log->getLineCount() - before, 3u);
    log->Close();
    before = log->getLineCount();
    log->WriteFunc("f()"); // filtered, no file: 1
    log->WriteError("e");  // unfiltered, no file: 0
    log->setLoggingFlags(0);
    log->WriteFunc("f()"); // fails the mask: 0
    EXPECT_EQ(log->getLineCount() - before, 1u);
}

// Empty texts given to setPrefix and setLogFolder are ignored. Opening again appends to the same
// day's file, which then holds two "LOG OPEN" lines.
TEST_F(LoggerTest, OpenAppendsToTodaysFileAndPrefixAndFolderIgnoreEmptyTexts) {
    CLogger* log = CLogger::GetInstance();
    // The fixture may already have a log of the day open; otherwise the folder must be the default
    // one.
    EXPECT_TRUE(log->TodaysLogExists() || log->getLogFolder() == "c:\\xav\\log");
    log->Close();
    log->setPrefix("");
    log->setLogFolder("");
    EXPECT_EQ(log->getPrefix(), "Test.");
    EXPECT_EQ(log->getLogFolder(), "c:\\xav\\log");
    log->Open();
    log->Close();
    auto m = logMessages();
    EXPECT_EQ(std::count(m.begin(), m.end(), "LOG OPEN"), 2);
}

// Looks for <folder>\<prefix><date>.txt. The prefix is set back at the end because the instance is
// shared.
TEST_F(LoggerTest, TodaysLogExistsLooksForTheFileOfTheDay) {
    CLogger* log = CLogger::GetInstance();
    log->setPrefix("Kavren.");
    EXPECT_FALSE(log->TodaysLogExists());
    writeFile("c:\\xav\\log\\Kavren." + CDateStamp::GetInstance()->DateText() + ".txt", "");
    EXPECT_TRUE(log->TodaysLogExists());
    log->setPrefix("Test.");
}

// A failed Open prints one console line and leaves the log without a file. The later WriteError
// and Close then have no file to act on. The folder is set back for later tests.
TEST_F(LoggerTest, OpenFailurePrintsAndLeavesTheLogWithoutAFile) {
    CLogger* log = CLogger::GetInstance();
    log->Close();
    log->setLogFolder("c:\\no\\such\\folder");
    ::testing::internal::CaptureStdout();
    log->Open();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR - Cannot open log file!\n");
    EXPECT_FALSE(log->IsOpen());
    log->WriteError("dropped");
    log->Close(); // nothing to close
    log->setLogFolder("c:\\xav\\log");
}

// An audit line has an empty tag, so two bars follow the process id, while its bookkeeping line
// still carries the INFO tag. Building the audit log writes "CAuditLog()" to the program log.
TEST_F(LoggerTest, AuditLineHasTwoBarsAfterTheProcessId) {
    CAuditLog* audit = CAuditLog::GetInstance();
    audit->setLogFolder("c:\\xav\\log");
    audit->Open();
    audit->Write("PIT file filed");
    audit->Close();
    const std::string text =
        readFile("c:\\xav\\log\\AuditLog." + CDateStamp::GetInstance()->DateText() + ".txt");
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\|\d{5}\|\|PIT file filed\r\n)"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\|\d{5}\|INFO  \|LOG OPEN\r\n)"))) << text;
    EXPECT_TRUE(logHas("CAuditLog()"));
}

// Uses a bare drive tree, so a fresh CLogger is built with no log folder in place.
class LoggerConstructionTest : public kv::test::TempDriveTree {};

// The constructor creates c:\xav\log and starts with the "ProgramLog." prefix.
TEST_F(LoggerConstructionTest, MissingLogFolderIsCreated) {
    CLogger log;
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\xav\\log"));
    EXPECT_EQ(log.getLogFolder(), "c:\\xav\\log");
    EXPECT_EQ(log.getPrefix(), "ProgramLog.");
}

// With a file where the folder belongs, the constructor writes a two-line error to stderr and goes
// on. Open then fails as it does for any missing folder.
TEST_F(LoggerConstructionTest, LogFolderThatCannotBeMadeShowsTheBoxAndTheLogGoesOn) {
    writeFile("c:\\xav\\log", "a file where the folder belongs");
    ::testing::internal::CaptureStderr();
    CLogger log;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Kavren Error: Error creating Logging directory due to an installation error.\n"
              "Please reinstall Kavren to fix.\n");
    ::testing::internal::CaptureStdout();
    log.Open();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR - Cannot open log file!\n");
    log.WriteError("dropped");
}

// The log folder is the group's to write (the tray program and the editor
// log there as the desktop user), and the client often runs as root.
class LoggerLinkTest : public LoggerTest {
protected:
    kv::test::TestSuiteGroup m_group;
};

// Today's log name is replaced by a symbolic link that the other account, a group member, creates.
// Open must refuse it: the target's text stays unchanged, and a target that does not exist is
// never created. The console explains the link only the first time and reports the failed open
// each time.
TEST_F(LoggerLinkTest, TodaysLogReplacedByAMembersLinkIsNotWrittenThrough) {
    ASSERT_TRUE(kv::fs::ShareWithSuiteGroup(host("c:\\xav\\log"), kLogFolderAccess));
    kv::test::OtherAccount::OpenPathTo(host("c:\\xav\\log"));
    writeFile("c:\\private\\root.log", "ROOT ONLY");
    // Makes the private folder open to its owner only, so the link's target sits outside the
    // group's reach.
    ASSERT_EQ(::chmod(host("c:\\private").c_str(), 0700), 0);
    CLogger* log = CLogger::GetInstance();
    const std::string today =
        "c:\\xav\\log\\Kavren." + CDateStamp::GetInstance()->DateText() + ".txt";
    // A file of root's, and a name where nothing is yet (an append would
    // make it, root's and with the member's text in it). The console says
    // it once.
    bool first = true;
    for (const char* target : {"c:\\private\\root.log", "c:\\private\\new.log"}) {
        SCOPED_TRACE(target);
        ::unlink(host(today).c_str());
        const std::string link = host(today), to = host(target);
        // Creates the link as the other account in the suite group; 0 means symlink succeeded.
        ASSERT_EQ(kv::test::OtherAccount::Run(
                      [&] { return ::symlink(to.c_str(), link.c_str()) == 0 ? 0 : 1; },
                      kv::test::kTestSuiteGroup),
                  0);
        log->Close();
        log->setPrefix("Kavren.");
        ::testing::internal::CaptureStdout();
        log->Open();
        log->WriteError("the member's text");
        const std::string console = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(log->IsOpen());
        EXPECT_EQ(console, (first ? "ERROR - " + LinkNotFollowed(today) + "\n" : std::string()) +
                               "ERROR - Cannot open log file!\n");
        first = false;
        EXPECT_EQ(readFile("c:\\private\\root.log"), "ROOT ONLY");
        EXPECT_FALSE(exists("c:\\private\\new.log"));
    }
    // Sets the shared instance back to the fixture's prefix and reopens it for the tests that
    // follow.
    log->setPrefix("Test.");
    log->Open();
}

class LoggerFolderTest : public kv::test::TempDriveTree {
protected:
    kv::test::TestSuiteGroup m_group;
};

// The install root is its owner's alone to write (as the install lays it
// out): a log folder that only inherited its list would be closed to the
// desktop user's programs.
TEST_F(LoggerFolderTest, TheFolderTheLoggerMakesIsTheGroupsToWrite) {
    makeFolder("c:\\xav");
    ASSERT_TRUE(kv::fs::ShareWithSuiteGroup(host("c:\\xav"), kv::fs::FolderAccess::OwnerWrites));
    CLogger log;
    EXPECT_TRUE(kv::fs::HasSharedAccess("c:\\xav\\log", kLogFolderAccess));
    kv::test::OtherAccount::OpenPathTo(host("c:\\xav"));
    const std::string trayLog = host("c:\\xav\\log") + "/KvSysTray.log";
    const int wrote = kv::test::OtherAccount::Run(
        [&] {
            // Creates the file if it is missing and appends, as a tray program writing its log
            // would.
            const int fd = ::open(trayLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0660);
            return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
        },
        kv::test::kTestSuiteGroup);
    EXPECT_EQ(wrote, 0) << "a member of the group cannot write its log there";
}

} // namespace
