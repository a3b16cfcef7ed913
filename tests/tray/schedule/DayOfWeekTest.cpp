// The weekday reader: which run times a day takes from the file, when it
// reads the file again, and whether the current minute is a run minute.

#include "tray/DayOfWeek.h"
#include "tray/ScheduleFile.h"

#include "platform/fs/Files.h"
#include "tests/support/TempDriveTree.h"
#include "tests/tray/FakeClock.h"

#include <gmock/gmock.h>

#include <fstream>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// Each test gets its own temporary drive tree, so files written in one test never reach another.
class DayOfWeekTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        // The schedule file lives in this folder, and it must exist before writeFile can put the
        // file there.
        makeFolder("c:\\xav\\config");
    }
    void WriteSchedule(const std::string& body) {
        // Wraps the given elements in the XML declaration and the Xav root element, so each case
        // names only what lies inside the root.
        writeFile(CScheduleFile::kPath, "<?xml version=\"1.0\" ?>\r\n<Xav>" + body + "</Xav>\r\n");
    }
    // What `day` holds after reading the file, console lines swallowed.
    std::vector<int32_t> Read(const std::string& day) {
        // A fresh object has not seen the file yet, so its first check finds an existing file new;
        // the list is read only after that check.
        CDayOfWeek reader(day, &m_clock);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(reader.IsScheduleFileNew());
        reader.ReadSchedule();
        // Kept so a test can look at the lines ReadSchedule printed, for example one line per
        // attribute read.
        m_console = testing::internal::GetCapturedStdout();
        return reader.RunList();
    }
    kv::test::FakeClock m_clock;
    std::string m_console;
};

// One row of the table: a label for the failure message, the elements inside the root, the day to
// read, and the run minutes expected (hour * 60 + minute, in file order).
struct ReadCase {
    const char* what;
    const char* body;
    const char* day;
    std::vector<int32_t> expected;
};

TEST_F(DayOfWeekTest, RunTimesTakenFromTheFile) {
    // Worked values: 7:05 gives 425; Friday 1:00 gives 60, then EveryDay 12:00 gives 720 after it;
    // hour 24 and hour -1 both count as 0, giving 15 and 2; minute 75 is added as is, so 7 * 60 +
    // 75 = 495; of HOUR=3 and hour=4 the later one wins, so 4 * 60 + 1 = 241.
    const ReadCase cases[] = {
        {"own day", "<Scheduler><Monday hour=\"7\" minute=\"5\" /></Scheduler>", "Monday", {425}},
        {"other day ignored",
         "<Scheduler><Monday hour=\"7\" minute=\"5\" /></Scheduler>",
         "Tuesday",
         {}},
        {"EveryDay after the day's own",
         "<EveryDay hour=\"12\" minute=\"0\"/><Scheduler><Friday hour=\"1\" minute=\"0\"/>"
         "</Scheduler>",
         "Friday",
         {60, 720}},
        {"missing hour", "<Friday minute=\"30\"/>", "Friday", {30}},
        {"hour out of range counts as 0",
         "<Friday hour=\"24\" minute=\"15\"/><Friday hour=\"-1\" "
         "minute=\"2\"/>",
         "Friday",
         {15, 2}},
        {"minute not limited", "<Friday hour=\"7\" minute=\"75\"/>", "Friday", {495}},
        {"duplicates kept, file order",
         "<Sunday hour=\"9\" minute=\"0\"/><Sunday hour=\"8\" minute=\"0\"/>"
         "<Sunday hour=\"9\" minute=\"0\"/>",
         "Sunday",
         {540, 480, 540}},
        {"names of attributes in any case, later ones win",
         "<Saturday HOUR=\"3\" Minute=\"1\" hour=\"4\" other=\"x\"/>",
         "Saturday",
         {241}},
        {"no attributes, no run time",
         "<Saturday/><Saturday hour=\"0\" minute=\"0\"/>",
         "Saturday",
         {0}},
        {"day names are exact", "<monday hour=\"1\" minute=\"0\"/>", "Monday", {}},
        {"non-numeric texts count as 0", "<Monday hour=\"x\" minute=\"5y\"/>", "Monday", {5}},
    };
    // The file is rewritten for each case, and Read builds a new object each time, so no case sees
    // an earlier one's list.
    for (const ReadCase& c : cases) {
        WriteSchedule(c.body);
        EXPECT_THAT(Read(c.day), ElementsAreArray(c.expected)) << c.what;
    }
}

// The file comes from CScheduleFile::Write, the same writer the dialogs use, so the two sides are
// checked against each other.
TEST_F(DayOfWeekTest, ReadsWhatTheDialogsWriteAndShowsEachValue) {
    CScheduleFile::Settings s;
    s.start = 360;
    s.end = 480;
    s.interval = 45;
    // Settings.days counts from Monday at index 0. From 06:00 every 45 minutes up to 480, the
    // minutes are 360, 405 and 450; the next one, 495, is past the end.
    s.days[2] = true; // Wednesday
    ASSERT_TRUE(CScheduleFile::Write(CScheduleFile::kPath, s));
    EXPECT_THAT(Read("Wednesday"), ElementsAre(360, 405, 450));
    // One line after each attribute: hour first, then hour and minute.
    EXPECT_THAT(m_console, testing::HasSubstr("New time is: 360\nNew time is: 360\n"
                                              "New time is: 360\nNew time is: 405\n"));
    // Only Wednesday was ticked, so Monday has no run times.
    EXPECT_THAT(Read("Monday"), ElementsAre());
}

TEST_F(DayOfWeekTest, UnparsableFileLeavesTheListEmpty) {
    // The root element is never closed, so parsing fails before any run time is kept.
    writeFile(CScheduleFile::kPath, "<Xav><Monday hour=\"1\" minute=\"0\"/>");
    EXPECT_THAT(Read("Monday"), ElementsAre());
    EXPECT_THAT(m_console, testing::StartsWith("Exception during XML processing - "));
}

TEST_F(DayOfWeekTest, FileChangesAndDeletion) {
    CDayOfWeek monday("Monday", &m_clock);
    testing::internal::CaptureStdout();
    // A missing file is not new, and the check prints nothing the test depends on.
    EXPECT_FALSE(monday.IsScheduleFileNew()) << "no file yet";

    WriteSchedule("<Monday hour=\"8\" minute=\"0\"/>");
    // Fixed write times let the test change the time alone, or the size alone, in the steps below.
    ASSERT_TRUE(kv::fs::SetFileTimes(CScheduleFile::kPath, 1000, 1000));
    EXPECT_TRUE(monday.IsScheduleFileNew());
    monday.ReadSchedule();
    // A second check with no change in size or write time reports nothing new.
    EXPECT_FALSE(monday.IsScheduleFileNew()) << "unchanged";
    EXPECT_THAT(monday.RunList(), ElementsAre(480));

    // The same bytes with a new write time are read again.
    ASSERT_TRUE(kv::fs::SetFileTimes(CScheduleFile::kPath, 2000, 2000));
    EXPECT_TRUE(monday.IsScheduleFileNew());
    // Finding the file new clears the list at once; the old run times are gone before ReadSchedule
    // runs again.
    EXPECT_THAT(monday.RunList(), ElementsAre()) << "emptied until read";
    monday.ReadSchedule();

    // A new size with the old time too.
    WriteSchedule("<Monday hour=\"9\" minute=\"30\"/>");
    ASSERT_TRUE(kv::fs::SetFileTimes(CScheduleFile::kPath, 2000, 2000));
    EXPECT_TRUE(monday.IsScheduleFileNew());
    monday.ReadSchedule();
    EXPECT_THAT(monday.RunList(), ElementsAre(570));

    // Deleted: the last run times stay in force.
    ASSERT_TRUE(kv::fs::DeleteFile(CScheduleFile::kPath));
    // After deletion the object keeps its list and the size and time it saw last.
    EXPECT_FALSE(monday.IsScheduleFileNew());
    EXPECT_THAT(monday.RunList(), ElementsAre(570));

    // Back with the same size and time as before: nothing new.
    WriteSchedule("<Monday hour=\"9\" minute=\"30\"/>");
    ASSERT_TRUE(kv::fs::SetFileTimes(CScheduleFile::kPath, 2000, 2000));
    // The size and write time match the last ones seen, so the file is not new even though it was
    // deleted and written again in between.
    EXPECT_FALSE(monday.IsScheduleFileNew());
    // Back with a new time.
    ASSERT_TRUE(kv::fs::SetFileTimes(CScheduleFile::kPath, 3000, 3000));
    EXPECT_TRUE(monday.IsScheduleFileNew());
    // Ends the capture begun at the top, so later tests start with nothing captured.
    testing::internal::GetCapturedStdout();
}

TEST_F(DayOfWeekTest, EachObjectKeepsItsOwnView) {
    WriteSchedule("<Monday hour=\"8\" minute=\"0\"/>");
    // The two objects track the file apart: monday's check does not use up tuesday's.
    CDayOfWeek monday("Monday", &m_clock), tuesday("Tuesday", &m_clock);
    EXPECT_TRUE(monday.IsScheduleFileNew());
    EXPECT_TRUE(tuesday.IsScheduleFileNew());
    EXPECT_FALSE(monday.IsScheduleFileNew());
}

TEST_F(DayOfWeekTest, RunMinuteAndTodayFromTheClock) {
    // The duplicate 8:00 is kept, which is why the run vector reports 3 items.
    WriteSchedule("<Monday hour=\"8\" minute=\"0\"/><Monday hour=\"8\" minute=\"0\"/>"
                  "<Monday hour=\"8\" minute=\"2\"/>");
    CDayOfWeek monday("Monday", &m_clock);
    testing::internal::CaptureStdout();
    monday.IsScheduleFileNew();
    monday.ReadSchedule();
    testing::internal::GetCapturedStdout();

    // Only hour * 60 + minute counts; seconds do not. 8:00:00 and 8:00:45 are both minute 480,
    // 8:01 (481) is not in the list, and 8:02:30 is 482. Weekday 1 is Monday.
    const std::tuple<int, int, int, bool> ticks[] = {{7, 59, 59, false}, {8, 0, 0, true},
                                                     {8, 0, 45, true},   {8, 1, 0, false},
                                                     {8, 2, 30, true},   {20, 2, 0, false}};
    for (const auto& [hour, minute, second, run] : ticks) {
        m_clock.Set(1, hour, minute, second);
        EXPECT_EQ(monday.MinutesNow(), hour * 60 + minute);
        testing::internal::CaptureStdout();
        EXPECT_EQ(monday.IsRunTime(), run) << hour << ":" << minute;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "There are 3 items in the run vector\n");
    }

    const char* names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                           "Thursday", "Friday", "Saturday"};
    // The clock's weekday 0 is Sunday, up to 6 for Saturday.
    for (int day = 0; day < 7; ++day) {
        m_clock.Set(day, 12, 0);
        EXPECT_EQ(monday.TodayName(), names[day]);
    }
    EXPECT_TRUE(monday.IsDay("Monday"));
    // Day names are compared case-sensitively.
    EXPECT_FALSE(monday.IsDay("monday"));
    // The IsRunTime calls above leave the run flag at 0.
    EXPECT_EQ(monday.GetRunFlag(), 0);
}

} // namespace

namespace {

// The README's schedule for a machine without a desktop reads as the
// README says: 07:00, 12:30 and 18:00 on weekdays, 09:00 on Saturdays.
TEST_F(DayOfWeekTest, TheReadmesExampleScheduleRunsWhenItSays) {
    std::ifstream readme(KAVREN_SOURCE_DIR "/README.md");
    const std::string text((std::istreambuf_iterator<char>(readme)),
                           std::istreambuf_iterator<char>());
    // Finds the example by its exact opening lines, with "\n" line ends as they stand in the
    // README.
    const auto start = text.find("<?xml version=\"1.0\" ?>\n<Xav>\n<Scheduler>");
    const auto end = text.find("</Xav>\n", start);
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // "</Xav>\n" is 7 characters long, so the copy ends just after the root element's closing
    // line.
    writeFile(CScheduleFile::kPath, text.substr(start, end + 7 - start));
    // That is 420, 750 and 1080 minutes.
    const std::vector<int32_t> weekday = {7 * 60, 12 * 60 + 30, 18 * 60};
    for (const char* day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday"})
        EXPECT_EQ(Read(day), weekday) << day;
    EXPECT_EQ(Read("Saturday"), std::vector<int32_t>{9 * 60});
    EXPECT_TRUE(Read("Sunday").empty());
}

} // namespace
