// The schedule editor's model: reading schedule.xml back, keeping the
// texts in range, the up-down steps, the checks, and the file written byte
// for byte, in both programs' builds.

#include "tray/SchedulerDialog.h"

#include "MemoryLimit.h"
#include "common/DateStamp.h"
#include "tests/support/TempDriveTree.h"
#include "tray/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Build = CSchedulerDialog::Build;
using Edit = CSchedulerDialog::Edit;
using Result = CSchedulerDialog::SaveResult;

// The path is in drive-letter form and goes through host() wherever std::filesystem needs the real
// location.
const char* const kFile = "c:\\xav\\config\\schedule.xml";

// Each test starts with the config folder made, so a save can create schedule.xml unless a test
// removes the folder.
class SchedulerDialogTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\config");
    }

    void deleteFile() const { std::filesystem::remove(host(kFile)); }
    // Removing the whole folder is how the tests make a save fail with CreateFailed.
    void deleteFolder() const { std::filesystem::remove_all(host("c:\\xav\\config")); }

    // This relies on the Edit order: kind k's hour edit is 2k and its minute edit 2k + 1, with
    // kinds 0, 1 and 2 used as start, end and interval. For example, kind 2 gives edits 4 and 5.
    static void SetTime(CSchedulerDialog& dlg, int kind, const char* hour, const char* minute) {
        dlg.SetText(static_cast<Edit>(kind * 2), hour);
        dlg.SetText(static_cast<Edit>(kind * 2 + 1), minute);
    }
    // The texts are joined as they stand, so "9" and "5" read "9:5" and not "09:05".
    static std::string Time(const CSchedulerDialog& dlg, int kind) {
        return dlg.Text(static_cast<Edit>(kind * 2)) + ":" + dlg.Text(static_cast<Edit>(kind * 2 + 1));
    }
    static int Count(const std::string& text, const std::string& piece) {
        int n = 0;
        // The next search starts one character after the last match, so overlapping matches are
        // counted too.
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            ++n;
        return n;
    }
};

// Start 08:00, end 09:05 and a 35-minute interval give runs at 8:00 and 8:35. The next run, 9:10,
// is past the end. Each run time lists its ticked days in Monday-to-Sunday order, so lines are
// grouped by time. Numbers lose their leading zeros, and every line ends in CRLF.
TEST_F(SchedulerDialogTest, WritesTheFileByteForByteGroupedByTime) {
    CSchedulerDialog dlg;
    dlg.OnInitDialog();
    SetTime(dlg, CSchedulerDialog::kStart, "08", "00");
    SetTime(dlg, CSchedulerDialog::kEnd, "9", "5");
    SetTime(dlg, CSchedulerDialog::kInterval, "00", "35");
    dlg.SetDay(CSchedulerDialog::Monday, true);
    dlg.SetDay(CSchedulerDialog::Sunday, true);
    ASSERT_EQ(dlg.OnOK(), Result::Saved);
    EXPECT_EQ(readFile(kFile), "<?xml version=\"1.0\" ?>\r\n<Xav>\r\n<Parameters>\r\n"
                               "\t<StartTime hour=\"8\" minute=\"0\" />\r\n"
                               "\t<EndTime hour=\"9\" minute=\"5\" />\r\n"
                               "\t<IntervalTime hour=\"0\" minute=\"35\" />\r\n"
                               "</Parameters>\r\n<Scheduler>\r\n"
                               "<Monday hour=\"8\" minute=\"0\" />\r\n"
                               "<Sunday hour=\"8\" minute=\"0\" />\r\n"
                               "<Monday hour=\"8\" minute=\"35\" />\r\n"
                               "<Sunday hour=\"8\" minute=\"35\" />\r\n"
                               "</Scheduler>\r\n</Xav>\r\n");
}

// The defaults, 06:00 to 18:00 every 30 minutes, give (18 − 6) × 2 = 24 runs per ticked day. The
// last run is 17:30, because a run falling on the end time is not written.
TEST_F(SchedulerDialogTest, TheDefaultDayWithMondayAndFridayHas48RunLines) {
    CSchedulerDialog dlg;
    dlg.OnInitDialog();
    EXPECT_EQ(Time(dlg, 0) + " " + Time(dlg, 1) + " " + Time(dlg, 2), "06:00 18:00 00:30");
    // Friday is ticked before Monday, yet the file still lists Monday first, in weekday order.
    dlg.SetDay(CSchedulerDialog::Friday, true);
    dlg.SetDay(CSchedulerDialog::Monday, true);
    ASSERT_EQ(dlg.OnOK(), Result::Saved);
    const std::string text = readFile(kFile);
    EXPECT_EQ(Count(text, "<Monday "), 24);
    EXPECT_EQ(Count(text, "<Friday "), 24);
    EXPECT_NE(text.find("<Monday hour=\"17\" minute=\"30\" />\r\n<Friday hour=\"17\" minute=\"30\" />\r\n"
                        "</Scheduler>"),
              std::string::npos);
    EXPECT_EQ(text.find("hour=\"18\" minute=\"0\" />\r\n<"), std::string::npos);
}

// Each case first writes "old". A warning must leave those bytes untouched, so the checks are made
// before the file is opened.
TEST_F(SchedulerDialogTest, ChecksTimesAndDaysBeforeTouchingTheFile) {
    struct Case {
        const char *start, *end, *interval;
        bool anyDay;
        Result result;
    };
    // The cases show that time checks come before the day check. A start equal to the end saves
    // with no runs. An interval longer than the span saves with a single run at the start.
    // Unreadable text counts as 0.
    const Case cases[] = {
        {"08:00", "07:00", "00:30", true, Result::TimeWarning},
        {"08:00", "18:00", "00:00", true, Result::TimeWarning},
        {"08:00", "18:00", "00:-5", true, Result::TimeWarning}, // would never reach the end
        {"08:00", "18:00", "00:30", false, Result::DayWarning},
        {"08:00", "07:00", "00:30", false, Result::TimeWarning}, // times first
        {"08:00", "08:00", "00:30", true, Result::Saved},       // empty run list
        {"08:00", "09:00", "05:00", true, Result::Saved},       // one run, the start
        {"xx:yy", "00:01", "00:01", true, Result::Saved},       // text counts as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.end + " " + c.interval);
        writeFile(kFile, "old");
        // No OnInitDialog here, so the texts come only from the cases and not from a file.
        CSchedulerDialog dlg;
        // The time is split at its first colon, so "00:-5" gives the minute text "-5".
        auto set = [&](int kind, std::string time) {
            SetTime(dlg, kind, time.substr(0, time.find(':')).c_str(),
                    time.substr(time.find(':') + 1).c_str());
        };
        set(0, c.start);
        set(1, c.end);
        set(2, c.interval);
        // Wednesday is the only day touched, so anyDay false leaves no day ticked.
        dlg.SetDay(CSchedulerDialog::Wednesday, c.anyDay);
        EXPECT_EQ(dlg.OnOK(), c.result);
        if (c.result != Result::Saved)
            EXPECT_EQ(readFile(kFile), "old");
        else
            EXPECT_NE(readFile(kFile).find("</Xav>\r\n"), std::string::npos);
    }
    // Only the last case's file is left. "xx:yy" reads as 0:00, the end is 0:01 and the interval 1
    // minute, so exactly one run is written.
    EXPECT_EQ(Count(readFile(kFile), "<Wednesday hour=\"0\" minute=\"0\" />"), 1);
}

// Start equals end, so no run is written, but the Scheduler element still appears, empty, with
// Tuesday ticked.
TEST_F(SchedulerDialogTest, SameDayTwiceGivesAnEmptySchedulerPart) {
    CSchedulerDialog dlg;
    SetTime(dlg, 0, "08", "00");
    SetTime(dlg, 1, "08", "00");
    dlg.SetDay(CSchedulerDialog::Tuesday, true);
    ASSERT_EQ(dlg.OnOK(), Result::Saved);
    EXPECT_NE(readFile(kFile).find("</Parameters>\r\n<Scheduler>\r\n</Scheduler>\r\n</Xav>\r\n"),
              std::string::npos);
}

TEST_F(SchedulerDialogTest, ReadsTheFileBackAsWritten) {
    // The attributes are written in a different order and case, "MINUTE" and "Hour", and still
    // read as 1:45. Tuesday appears twice yet ticks just once.
    writeFile(kFile, "<?xml version=\"1.0\" ?>\r\n<Xav><Parameters>"
                     "<StartTime hour=\"6\" minute=\"15\" />"
                     "<IntervalTime MINUTE=\"45\" Hour=\"1\" />"
                     "</Parameters><Scheduler>"
                     "<Tuesday hour=\"6\" minute=\"15\" /><Sunday hour=\"6\" minute=\"15\" />"
                     "<Tuesday hour=\"8\" minute=\"0\" /></Scheduler></Xav>\r\n");
    CSchedulerDialog dlg;
    dlg.OnInitDialog();
    // Values read from the file are shown without padding, so "6:15" and not "06:15".
    EXPECT_EQ(Time(dlg, 0), "6:15");
    EXPECT_EQ(Time(dlg, 1), "6:15"); // no EndTime: the start's texts carry over
    EXPECT_EQ(Time(dlg, 2), "1:45");
    for (int day = 0; day < CSchedulerDialog::kDays; ++day)
        EXPECT_EQ(dlg.IsDayTicked(static_cast<CSchedulerDialog::Day>(day)),
                  day == CSchedulerDialog::Tuesday || day == CSchedulerDialog::Sunday)
            << day;
    // After the read, the previous value of EndMinute is still "XXX" and not "15".
    EXPECT_TRUE(dlg.HoursMode());
    EXPECT_EQ(dlg.PreviousValue(CSchedulerDialog::EndMinute), "XXX");
}

TEST_F(SchedulerDialogTest, MissingOrBrokenFileKeepsTheDefaults) {
    // nullptr stands for no file at all; the other two are a cut-off document and an empty one.
    // Even the cut-off StartTime hour of 1 must not be taken.
    for (const char* content : {static_cast<const char*>(nullptr), "<Xav><StartTime hour=\"1\"", ""}) {
        if (content)
            writeFile(kFile, content);
        CSchedulerDialog dlg;
        dlg.OnInitDialog();
        EXPECT_EQ(Time(dlg, 0) + " " + Time(dlg, 1) + " " + Time(dlg, 2), "06:00 18:00 00:30");
        for (int day = 0; day < CSchedulerDialog::kDays; ++day)
            EXPECT_FALSE(dlg.IsDayTicked(static_cast<CSchedulerDialog::Day>(day)));
    }
}

// Minutes of 60 or more go back to "00", while 59 is kept. A start hour of 24 goes back to "00",
// while 23 is kept. End and interval hours above 23 stay, but their minute becomes "00": end 25
// gives 25:00.
TEST_F(SchedulerDialogTest, TypedValuesOutOfRangeAreReset) {
    struct Case {
        Edit edit;
        const char* typed;
        const char* start;
        const char* end;
        const char* interval;
    };
    const Case cases[] = {
        {CSchedulerDialog::StartMinute, "75", "06:00", "18:07", "00:30"},
        {CSchedulerDialog::EndMinute, "60", "06:00", "18:00", "00:30"},
        {CSchedulerDialog::IntervalMinute, "59", "06:00", "18:07", "00:59"},
        {CSchedulerDialog::StartHour, "24", "00:00", "18:07", "00:30"},
        {CSchedulerDialog::StartHour, "23", "23:00", "18:07", "00:30"},
        // End and interval keep an hour above 23 and lose their minute.
        {CSchedulerDialog::EndHour, "25", "06:00", "25:00", "00:30"},
        {CSchedulerDialog::IntervalHour, "99", "06:00", "18:07", "99:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed));
        CSchedulerDialog dlg;
        dlg.OnInitDialog();
        // End 18:07 and interval 00:30 are set first, so each case shows which field a reset
        // changed and which it left alone.
        SetTime(dlg, 1, "18", "07");
        SetTime(dlg, 2, "00", "30");
        dlg.SetText(c.edit, c.typed);
        int redraws = 0;
        // The callback is installed after SetText, so only redraws caused by OnChange are counted.
        dlg.onFieldsChanged = [&] { ++redraws; };
        dlg.OnChange(c.edit);
        EXPECT_EQ(Time(dlg, 0), c.start);
        EXPECT_EQ(Time(dlg, 1), c.end);
        EXPECT_EQ(Time(dlg, 2), c.interval);
        // A reset is remembered, so the redraw's own change is no change.
        const bool reset = redraws > 0;
        // A second OnChange on the reset text must not redraw again, because the reset value is
        // already stored as the previous one. In the cases where nothing was reset, redraws stays
        // 0 and this is skipped.
        if (reset) {
            dlg.OnChange(c.edit);
            EXPECT_EQ(redraws, 1);
        }
    }
}

TEST_F(SchedulerDialogTest, UpDownStepsHoursOrMinutesAsTheFocusSays) {
    struct Case {
        const char *hour, *minute;
        Edit focus;
        int delta;
        const char* after;
    };
    // The focused edit picks hours or minutes. Minute up from 59 carries into the hour, and 23:59
    // wraps to 00:00. Minute down from 00 stays at 00 with no borrow. Hour down from 0 stays at
    // 00, and hour up from 23 wraps. Results are padded to two digits. A delta of −5 steps down by
    // one.
    const Case cases[] = {
        {"07", "59", CSchedulerDialog::StartMinute, 1, "08:00"},
        {"23", "59", CSchedulerDialog::StartMinute, 1, "00:00"},
        {"07", "00", CSchedulerDialog::StartMinute, -1, "07:00"}, // no borrow
        {"0", "15", CSchedulerDialog::StartHour, -1, "00:15"},
        {"23", "15", CSchedulerDialog::StartHour, 1, "00:15"},
        {"9", "5", CSchedulerDialog::StartHour, 1, "10:05"},
        {"9", "5", CSchedulerDialog::StartMinute, -5, "09:04"}, // any delta but +1 is down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hour) + ":" + c.minute);
        CSchedulerDialog dlg;
        dlg.OnInitDialog();
        SetTime(dlg, CSchedulerDialog::kStart, c.hour, c.minute);
        dlg.OnSetFocus(c.focus);
        dlg.StartSpinControl(c.delta);
        EXPECT_EQ(Time(dlg, 0), c.after);
        // After a step, the previous values equal the new texts, so the step is not later taken as
        // a typed change.
        EXPECT_EQ(dlg.PreviousValue(CSchedulerDialog::StartHour) + ":" +
                      dlg.PreviousValue(CSchedulerDialog::StartMinute),
                  c.after);
        EXPECT_EQ(Time(dlg, 1), "18:00"); // other times untouched
    }
    CSchedulerDialog dlg;
    dlg.OnInitDialog();
    // With focus on a minute edit, both the interval's and the end's spin step minutes, even
    // though the end's own edit never had focus: 00:30 becomes 00:31 and 18:00 becomes 18:01.
    dlg.OnSetFocus(CSchedulerDialog::IntervalMinute);
    dlg.IntervalSpinControl(1);
    dlg.EndSpinControl(1);
    EXPECT_EQ(Time(dlg, 2), "00:31");
    EXPECT_EQ(Time(dlg, 1), "18:01");
}

TEST_F(SchedulerDialogTest, HugeAndSignedTextsDoNotOverflow) {
    // Minutes are hour × 60 + minute with the minute left uncapped, so 7 × 60 + 75 = 495. " 2x"
    // reads 2 and "" reads 0, giving 120. −1 × 60 + 30 = −30.
    EXPECT_EQ(CSchedulerDialog::ToMinutes("7", "75"), 495);
    EXPECT_EQ(CSchedulerDialog::ToMinutes(" 2x", ""), 120);
    EXPECT_EQ(CSchedulerDialog::ToMinutes("-1", "30"), -30);
    // Twenty-digit texts must still give a positive total, not a wrapped negative one.
    EXPECT_GT(CSchedulerDialog::ToMinutes("99999999999999999999", "99999999999999999999"), 0);
    CSchedulerDialog dlg;
    SetTime(dlg, 0, "99999999999999999999", "0");
    dlg.OnSetFocus(CSchedulerDialog::StartHour);
    // With no OnInitDialog, the huge hour counts as above 23, and stepping it wraps to 00. The
    // minute "0" is padded to "00".
    dlg.StartSpinControl(1); // above 23: back to 0
    EXPECT_EQ(Time(dlg, 0), "00:00");
}

// A day has 1,440 minutes: an end hour typed as 999999 with a step of one
// minute writes the rest of the day, in little memory.
TEST_F(SchedulerDialogTest, HugeEndHourWritesTheRestOfTheDayInLittleMemory) {
    // The lambda runs under a cap of 256 << 20 bytes, that is 256 MiB. It returns true only if the
    // end text kept "999999:00" and the save succeeded, and why explains a failure.
    const kv::test::LimitedRun run = kv::test::RunWithMemoryLimit(
        [this] {
            CSchedulerDialog dlg;
            dlg.OnInitDialog();
            dlg.SetText(CSchedulerDialog::EndHour, "999999");
            dlg.OnChangeEndHour();
            SetTime(dlg, CSchedulerDialog::kInterval, "00", "01");
            dlg.SetDay(CSchedulerDialog::Monday, true);
            return Time(dlg, CSchedulerDialog::kEnd) == "999999:00" && dlg.OnOK() == Result::Saved;
        },
        std::size_t{256} << 20);
    ASSERT_TRUE(run.passed) << run.why;
    const std::string file = readFile(kFile);
    // Runs go from 06:00 every minute and stop at 23:59, so 18 × 60 = 1,080 lines: the run list is
    // bounded by the day, not by hour 999999.
    EXPECT_EQ(Count(file, "<Monday "), 18 * 60); // 06:00 to 23:59
    EXPECT_NE(file.find("<Monday hour=\"23\" minute=\"59\" />\r\n</Scheduler>"), std::string::npos);
    // The parameter line still records the end hour exactly as typed.
    EXPECT_NE(file.find("\t<EndTime hour=\"999999\" minute=\"0\" />"), std::string::npos);
}

TEST_F(SchedulerDialogTest, TrayAndEditorWriteTheSameBytesToTheSamePlace) {
    std::string written[2];
    // Both builds start from defaults with every day ticked. Each file is deleted after reading,
    // so the second build's OnInitDialog does not read the first one's file back.
    for (Build build : {Build::Tray, Build::EditorPage}) {
        CSchedulerDialog dlg(build);
        dlg.OnInitDialog();
        dlg.OnSetAll();
        ASSERT_EQ(dlg.OnOK(), Result::Saved);
        // The bool index puts Tray at 0 and EditorPage at 1.
        written[build == Build::EditorPage] = readFile(kFile);
        deleteFile();
    }
    EXPECT_EQ(written[0], written[1]);
    EXPECT_NE(written[0].find("<Monday hour=\"6\" minute=\"0\" />\r\n<Tuesday hour=\"6\" minute=\"0\" />\r\n"
                              "<Wednesday hour=\"6\" minute=\"0\" />\r\n<Thursday hour=\"6\" minute=\"0\" />\r\n"
                              "<Friday hour=\"6\" minute=\"0\" />\r\n<Saturday hour=\"6\" minute=\"0\" />\r\n"
                              "<Sunday hour=\"6\" minute=\"0\" />\r\n<Monday hour=\"6\" minute=\"30\" />"),
              std::string::npos);
}

// onSaveButton records every show or hide. The first notification must be a hide (checked at the
// end), and the button must show only once a value differs from its previous one or the page is
// made dirty.
TEST_F(SchedulerDialogTest, EditorPageShowsSaveOnlyAfterAChange) {
    CSchedulerDialog page(Build::EditorPage);
    std::vector<bool> shown;
    page.onSaveButton = [&](bool s) { shown.push_back(s); };
    page.OnInitDialog();
    EXPECT_FALSE(page.SaveButtonShown());

    // A text equal to its previous value is no change.
    page.AlterHours(CSchedulerDialog::kStart, CSchedulerDialog::kUp);
    EXPECT_TRUE(page.SaveButtonShown());
    page.OnClearAll();
    EXPECT_EQ(page.OnOK(), Result::DayWarning);
    // The DayWarning save wrote nothing, so the page stays dirty and the button stays.
    EXPECT_TRUE(page.SaveButtonShown()); // still to be saved

    page.OnSetDirty();
    page.SetDay(CSchedulerDialog::Monday, true);
    EXPECT_EQ(page.OnOK(), Result::Saved);
    EXPECT_FALSE(page.SaveButtonShown());

    page.OnChange(CSchedulerDialog::StartHour); // "07" is its previous value
    EXPECT_FALSE(page.SaveButtonShown());
    page.SetText(CSchedulerDialog::StartHour, "8");
    page.OnChange(CSchedulerDialog::StartHour);
    EXPECT_TRUE(page.SaveButtonShown());

    // A save that cannot create the file hides the button too.
    deleteFolder();
    EXPECT_EQ(page.OnOK(), Result::CreateFailed);
    EXPECT_FALSE(page.SaveButtonShown());
    EXPECT_EQ(shown.front(), false);
}

// Unlike the editor page, the tray build keeps its save button shown after CreateFailed, and no
// file is left behind.
TEST_F(SchedulerDialogTest, TrayDialogReportsAFileItCannotCreate) {
    deleteFolder();
    CSchedulerDialog dlg;
    dlg.SetDay(CSchedulerDialog::Monday, true);
    EXPECT_EQ(dlg.OnOK(), Result::CreateFailed);
    EXPECT_FALSE(exists(kFile));
    EXPECT_TRUE(dlg.SaveButtonShown()); // the tray dialog's button never hides
}

} // namespace

namespace {

// The program log's lines, as the tray program writes them.
class SchedulerDialogLogTest : public kv::test::TempDriveTree {
protected:
    // CLog is shared by the whole process. It is closed and reopened here with its own prefix, so
    // these lines go to a file of their own, and debug options are set with the mask 0xFF.
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\log");
        CLog::SelectBuild(CLog::Build::Current);
        m_log = CLog::GetInstance();
        m_log->Close();
        m_log->SetPrefix("DialogTest.");
        m_log->Open();
        m_log->SetDebugOptions(0xFF);
    }
    void TearDown() override {
        m_log->Close();
        // Clearing exactly the options now set leaves none on for later tests that use the same
        // log.
        m_log->ClearDebugOption(m_log->GetDebugOptions());
        TempDriveTree::TearDown();
    }
    // "TAG   |text" of every line, the stamp cut off.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(
            readFile("c:\\xav\\log\\DialogTest." + CDateStamp::GetInstance()->DateText() + ".txt"));
        // Lines of 27 characters or fewer are skipped. Each kept line loses its first 26
        // characters, the stamp, and its last character.
        for (std::string line; std::getline(in, line);)
            if (line.size() > 27)
                lines.push_back(line.substr(26, line.size() - 27));
        return lines;
    }
    CLog* m_log = nullptr;
};

// Handlers log their names as spelled, "OnChangEendMinute" included. A second call with unchanged
// text logs "no change on value". The comparison starts at the third line, skipping the first two.
TEST_F(SchedulerDialogLogTest, HandlersWriteTheirNamesAsSpelled) {
    {
        CSchedulerDialog dlg;
        dlg.SetText(CSchedulerDialog::EndMinute, "75");
        dlg.OnChangEendMinute();
        dlg.OnChangEendMinute();
        dlg.OnSetFocus(CSchedulerDialog::IntervalMinute);
        dlg.IntervalSpinControl(1);
        dlg.OnOK();
    }
    const std::vector<std::string> lines = Lines();
    const std::vector<std::string> expected = {
        "Object|CSchedulerDialog()",
        "Func  |OnChangEendMinute()",
        "VDebug|Values H 18  M 75 ",
        "Func  |CSchedulerDialog::DoDataExchange()",
        "Func  |OnChangEendMinute()",
        "Func  |no change on value",
        "Func  |IntervalSpinControl()",
        "VDebug|AlterMinutes()  Type 2  Op 0 ",
        "VDebug|Before values   H 0  M 30 ",
        "Func  |CSchedulerDialog::DoDataExchange()",
        "Func  |CSchedulerDialog::OnOK()",
        "Object|~CSchedulerDialog()",
    };
    ASSERT_GE(lines.size(), expected.size() + 2);
    // Only the lines right after the first two are compared, so anything the log writes after the
    // dialog is gone does not matter.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 2 + expected.size()), expected);
}

} // namespace
