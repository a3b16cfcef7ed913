// The schedule file's writer and the dialogs' reading of it.

#include "tray/ScheduleFile.h"

#include "tests/support/TempDriveTree.h"

#include <gmock/gmock.h>

#include <climits>

namespace {

using kv::test::TempDriveTree;
using Settings = CScheduleFile::Settings;

// Every composed file starts with these bytes, before the time elements.
constexpr const char* kHeader = "<?xml version=\"1.0\" ?>\r\n<Xav>\r\n<Parameters>\r\n";
constexpr const char* kTrailer = "</Scheduler>\r\n</Xav>\r\n";

// Day index 0 is Monday, up to 6 for Sunday, as the day lines below show.
Settings Make(int start, int end, int interval, std::initializer_list<int> days) {
    Settings s;
    s.start = start;
    s.end = end;
    s.interval = interval;
    for (int d : days)
        s.days[d] = true;
    return s;
}

TEST(ScheduleFileCompose, WritesTheWholeFileGroupedByTime) {
    // 08:00 to 09:00 every 25 minutes, Tuesday and Sunday.
    EXPECT_EQ(CScheduleFile::Compose(Make(480, 540, 25, {1, 6})),
              std::string(kHeader) +
                  "\t<StartTime hour=\"8\" minute=\"0\" />\r\n"
                  "\t<EndTime hour=\"9\" minute=\"0\" />\r\n"
                  "\t<IntervalTime hour=\"0\" minute=\"25\" />\r\n"
                  "</Parameters>\r\n<Scheduler>\r\n"
                  "<Tuesday hour=\"8\" minute=\"0\" />\r\n"
                  "<Sunday hour=\"8\" minute=\"0\" />\r\n"
                  "<Tuesday hour=\"8\" minute=\"25\" />\r\n"
                  "<Sunday hour=\"8\" minute=\"25\" />\r\n"
                  "<Tuesday hour=\"8\" minute=\"50\" />\r\n"
                  "<Sunday hour=\"8\" minute=\"50\" />\r\n" +
                  kTrailer);
}

TEST(ScheduleFileCompose, DayLinesFollowTheWeekFromMonday) {
    // 06:00 to 18:00 every 30 minutes, Friday and Monday ticked.
    const std::string text = CScheduleFile::Compose(Make(360, 1080, 30, {4, 0}));
    std::vector<std::string> lines;
    // Splits on CRLF; the file ends with CRLF, so the last line is included too.
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    // Eight lines before the run times (the declaration, Xav, Parameters and its three time
    // elements, its closing tag, Scheduler) and two after. (1080 - 360) / 30 = 24 times for two
    // days makes 48 run lines.
    ASSERT_EQ(lines.size(), 10u + 48u);
    EXPECT_EQ(lines[8], "<Monday hour=\"6\" minute=\"0\" />");
    EXPECT_EQ(lines[9], "<Friday hour=\"6\" minute=\"0\" />");
    EXPECT_EQ(lines[10], "<Monday hour=\"6\" minute=\"30\" />");
    EXPECT_EQ(lines[55], "<Friday hour=\"17\" minute=\"30\" />");
}

TEST(ScheduleFileCompose, RangesThatGiveNoRunTimes) {
    const std::string empty = std::string("</Parameters>\r\n<Scheduler>\r\n") + kTrailer;
    // Start equal to end: accepted, an empty schedule.
    EXPECT_THAT(CScheduleFile::Compose(Make(480, 480, 30, {0})), testing::EndsWith(empty));
    // A zero step must not loop for ever.
    EXPECT_THAT(CScheduleFile::Compose(Make(480, 600, 0, {0})), testing::EndsWith(empty));
    // An interval longer than the range: the start alone.
    EXPECT_THAT(CScheduleFile::Compose(Make(480, 500, 90, {2})),
                testing::EndsWith("<Scheduler>\r\n<Wednesday hour=\"8\" minute=\"0\" />\r\n" +
                                  std::string(kTrailer)));
}

// Run times stay within the day, whatever the settings: a day has no more
// than 1,440 of them. (A huge end hour is tried under a memory limit by
// the dialog's tests.)
TEST(ScheduleFileCompose, RunTimesStayWithinTheDay) {
    // One row: a label, the settings, how many run lines are expected, and the last of them (null
    // when there are none).
    struct Case {
        const char* what;
        Settings settings;
        int lines;        // run-time lines
        const char* last; // the last of them
    };
    // End 1500 is cut at 1440: (1440 - 360) / 30 = 36 lines, the last at 1410 = 23:30. A start of
    // -90 steps through -30 to 30 and 90, so 0:30 and 1:30 are kept. A start of -4320 with a step
    // of 1440 reaches 0 alone within the day.
    const Case cases[] = {
        {"end hour 25", Make(360, 1500, 30, {0}), 36, "<Monday hour=\"23\" minute=\"30\" />"},
        {"end hour 72, every minute, every day", Make(0, 72 * 60, 1, {0, 1, 2, 3, 4, 5, 6}),
         7 * 1440, "<Sunday hour=\"23\" minute=\"59\" />"},
        {"a start before midnight keeps its steps", Make(-90, 120, 60, {6}), 2,
         "<Sunday hour=\"1\" minute=\"30\" />"},
        {"a start far before midnight", Make(-3 * 1440, 60, 1440, {2}), 1,
         "<Wednesday hour=\"0\" minute=\"0\" />"},
        {"a start after the day", Make(1500, 1600, 10, {2}), 0, nullptr},
        {"a step longer than the day", Make(0, 5000, 1440, {3}), 1,
         "<Thursday hour=\"0\" minute=\"0\" />"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = CScheduleFile::Compose(c.settings);
        // 13 is the length of "<Scheduler>\r\n", so from is where the first run line starts.
        const std::size_t from = text.find("<Scheduler>\r\n") + 13;
        const std::size_t to = text.find("</Scheduler>");
        std::vector<std::string> lines;
        // Stops at the run line ending just before </Scheduler>; with no run lines, from equals
        // to, and nothing is collected.
        for (std::size_t at = from, end; (end = text.find("\r\n", at)) <= to; at = end + 2)
            lines.push_back(text.substr(at, end - at));
        ASSERT_EQ(static_cast<int>(lines.size()), c.lines);
        if (c.last) {
            EXPECT_EQ(lines.back(), c.last);
        }
    }
    // The settings are kept as given, for the dialog to show them again.
    EXPECT_THAT(CScheduleFile::Compose(Make(360, 72 * 60, 1, {0})),
                testing::HasSubstr("\t<EndTime hour=\"72\" minute=\"0\" />\r\n"));
}

// What a reader prints for each kind of failure, and nothing in the
// program log.
TEST(ScheduleFileParse, FailuresAreToldByTheirKind) {
    using Failure = CXmlParser::Failure;
    // Parse and Xml failures print the same line. A Dom failure prints the error on a line of its
    // own, then a line without it.
    const struct {
        Failure failure;
        const char* printed;
    } cases[] = {
        {Failure::Xml, "Exception during XML processing - reason\n"},
        {Failure::Parse, "Exception during XML processing - reason\n"},
        {Failure::Dom, "ERROR - Exception msgreason\nException during DOM XML processing - \n"},
        {Failure::Assign, "Exception during DOM XML assignment - reason\n"},
    };
    for (const auto& c : cases) {
        // A failed result built by hand, so each kind can be checked without a file that produces
        // it.
        CXmlParser::DomResult failed;
        failed.failure = c.failure;
        failed.error = "reason";
        testing::internal::CaptureStdout();
        CScheduleFile::ReportFailure(failed);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

class ScheduleFileOnDisk : public TempDriveTree {
protected:
    // Each test writes the schedule into the config folder of its own temporary tree.
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\config");
    }
};

TEST_F(ScheduleFileOnDisk, WriteStoresTheComposedBytesAndReplacesTheOldFile) {
    writeFile(CScheduleFile::kPath, "old");
    const Settings s = Make(360, 1080, 30, {0, 6});
    ASSERT_TRUE(CScheduleFile::Write(CScheduleFile::kPath, s));
    // Replacing the three-byte "old" file must leave exactly the composed bytes.
    EXPECT_EQ(readFile(CScheduleFile::kPath), CScheduleFile::Compose(s));
}

TEST_F(ScheduleFileOnDisk, FailedWriteLeavesNoPartialFile) {
    // The folder does not exist, so Write fails and leaves no file behind.
    EXPECT_FALSE(CScheduleFile::Write("c:\\xav\\missing\\schedule.xml", Make(0, 60, 30, {0})));
    EXPECT_FALSE(exists("c:\\xav\\missing\\schedule.xml"));
}

TEST_F(ScheduleFileOnDisk, TextsComeBackAsWritten) {
    ASSERT_TRUE(CScheduleFile::Write(CScheduleFile::kPath, Make(360, 1080, 30, {0, 4})));
    CScheduleFile::Texts t;
    ASSERT_TRUE(CScheduleFile::ReadTexts(CScheduleFile::kPath, t));
    EXPECT_EQ(t.startHour, "6");
    EXPECT_EQ(t.startMinute, "0");
    EXPECT_EQ(t.endHour, "18");
    EXPECT_EQ(t.intervalMinute, "30");
    // Texts.days uses the same order, Monday first: index 0 is Monday and index 4 is Friday.
    EXPECT_EQ(t.days, (std::array<bool, 7>{true, false, false, false, true, false, false}));
}

TEST_F(ScheduleFileOnDisk, MissingTimeElementRepeatsThePreviousTexts) {
    // Attribute names in any case are read, and "06" comes back as written, not renumbered.
    // EndTime is missing, and IntervalTime has no hour.
    writeFile(CScheduleFile::kPath, "<Xav><StartTime HOUR=\"06\" Minute=\"05\"/>"
                                    "<IntervalTime minute=\"15\"/><Sunday hour=\"1\"/></Xav>");
    CScheduleFile::Texts t;
    t.days[0] = true; // reading ticks, never clears
    ASSERT_TRUE(CScheduleFile::ReadTexts(CScheduleFile::kPath, t));
    EXPECT_EQ(t.startHour, "06");
    // The missing EndTime takes the texts last read, those of StartTime.
    EXPECT_EQ(t.endHour, "06");
    EXPECT_EQ(t.endMinute, "05");
    // The missing interval hour repeats the hour text read before it.
    EXPECT_EQ(t.intervalHour, "06");
    EXPECT_EQ(t.intervalMinute, "15");
    // Sunday is ticked by its element even though it has no minute, and the preset Monday stays
    // ticked.
    EXPECT_EQ(t.days, (std::array<bool, 7>{true, false, false, false, false, false, true}));
}

TEST_F(ScheduleFileOnDisk, UnreadableFileKeepsTheCallersTextsAndSaysWhyOnTheConsole) {
    CScheduleFile::Texts t;
    t.startHour = "06";
    // An empty file and an unclosed element both fail to parse.
    for (const char* bytes : {"", "<Xav><Monday hour=\"1\"></Xav>"}) {
        writeFile(CScheduleFile::kPath, bytes);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(CScheduleFile::ReadTexts(CScheduleFile::kPath, t));
        EXPECT_THAT(testing::internal::GetCapturedStdout(),
                    testing::StartsWith("Exception during XML processing - "));
        // The caller's texts are left as they were when reading fails.
        EXPECT_EQ(t.startHour, "06");
    }
}

TEST(ScheduleFileNumbers, LeadingNumberReadsLikeAtoi) {
    // Leading blanks are skipped, a sign is taken, reading stops at the first non-digit, no digits
    // give 0, and values beyond the int range are held at INT_MAX or INT_MIN.
    const std::pair<const char*, int> cases[] = {{"7", 7},
                                                 {" 42x", 42},
                                                 {"-3", -3},
                                                 {"+5", 5},
                                                 {"", 0},
                                                 {"x1", 0},
                                                 {"99999999999", INT_MAX},
                                                 {"-99999999999", INT_MIN}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(CScheduleFile::LeadingNumber(text), value) << text;
}

} // namespace
