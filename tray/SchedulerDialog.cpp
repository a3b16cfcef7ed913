/*
 * Keeps the six time texts and seven day flags that the schedule window shows, and applies each
 * user action to them. Typed text is range-checked in OnChange, arrow steps go through the spin
 * handlers to Alter, and OnOK validates the fields and hands Settings to CScheduleFile::Write.
 * m_previous holds the last text the model itself wrote into each edit, so a notice carrying that
 * same text is ignored. Every change the model makes to the fields ends in UpdateControls, which
 * calls onFieldsChanged so the window redraws. In the editor build, changes show the save button
 * and saving hides it again.
 */
#include "tray/SchedulerDialog.h"

#include "common/InstallRoot.h"
#include "common/XmlParser.h"
#include "tray/Log.h"
#include "tray/ScheduleFile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace {

// A leading decimal number as the C library reads one ("7x" is 7, "x" is
// 0), held well within bounds so that the minute arithmetic on it never
// overflows.
int64_t LeadingNumber(const std::string& text) {
    // The limit keeps hour * 60 + minute far inside 64 bits: at most 100000000 * 60 + 100000000 =
    // 6,100,000,000.
    constexpr int64_t kLimit = 100000000;
    return std::clamp<int64_t>(CScheduleFile::LeadingNumber(text), -kLimit, kLimit);
}

// The cast cannot lose digits because LeadingNumber is clamped to plus or minus 100000000.
int Number(const std::string& text) { return static_cast<int>(LeadingNumber(text)); }

// Zero-pads to two digits: 5 gives "05" and 0 gives "00", while 123 prints in full as "123".
std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

CLog& Log() { return *CLog::GetInstance(); }

} // namespace

// The defaults are 06:00 to 18:00 every 00:30, in Edit order, and they stay when the file cannot
// be read. The XML parser is initialised here, ahead of the read that OnInitDialog starts.
CSchedulerDialog::CSchedulerDialog(Build build)
    : m_build(build), m_text{"06", "00", "18", "00", "00", "30"} {
    Log().Object("CSchedulerDialog()");
    CXmlParser::Initialize();
}

CSchedulerDialog::~CSchedulerDialog() { Log().Object("~CSchedulerDialog()"); }

int CSchedulerDialog::ToMinutes(const std::string& hour, const std::string& minute) {
    // "1" and "30" give 90, and "x" and "5" give 5. The sum can exceed int (hour "99999999" alone
    // gives 5,999,999,940), hence the clamp to INT_MAX.
    const int64_t minutes = LeadingNumber(hour) * 60 + LeadingNumber(minute);
    return static_cast<int>(std::clamp<int64_t>(minutes, INT_MIN, INT_MAX));
}

std::string CSchedulerDialog::SchedulePath() const {
    // The editor page always uses the fixed folder, while the tray build asks GetDataPath for its
    // config folder. Reading uses kReadPath in both builds.
    if (m_build == Build::EditorPage)
        return std::string("C:\\xav\\config") + "\\schedule.xml";
    return std::string(GetDataPath("\\config")) + "\\schedule.xml";
}

bool CSchedulerDialog::OnInitDialog() {
    Log().Func("CSchedulerDialog::OnInitDialog()");
    // The page starts with its save button hidden, and the first handled change shows it.
    if (m_build == Build::EditorPage)
        HideSave();
    // "XXX" is a text that no digit-only edit can hold, so the first change of every edit is
    // handled rather than taken for no change.
    m_previous.fill("XXX");
    // The file is read before UpdateControls so that the controls first show the file's values.
    ReadScheduleFile();
    UpdateControls();
    m_hoursMode = true;
    return true;
}

void CSchedulerDialog::ReadScheduleFile() {
    // A missing or broken file leaves the defaults (the reader says why on
    // the console, never in the program log).
    CScheduleFile::Texts texts;
    if (!CScheduleFile::ReadTexts(kReadPath, texts))
        return;
    m_text = {texts.startHour, texts.startMinute,  texts.endHour,
              texts.endMinute, texts.intervalHour, texts.intervalMinute};
    // This loop only ticks. Days absent from the file keep their current flag, which on a new
    // object is unticked.
    for (int day = 0; day < kDays; ++day)
        if (texts.days[day])
            m_day[day] = 1;
}

void CSchedulerDialog::UpdateControls() {
    Log().Func("CSchedulerDialog::DoDataExchange()");
    if (onFieldsChanged)
        onFieldsChanged();
}

void CSchedulerDialog::EnableSave() {
    m_saveShown = true;
    if (onSaveButton)
        onSaveButton(true);
}

void CSchedulerDialog::HideSave() {
    m_saveShown = false;
    if (onSaveButton)
        onSaveButton(false);
}

void CSchedulerDialog::OnChangeStartHour() { OnChange(StartHour); }
void CSchedulerDialog::OnChangeStartMinute() { OnChange(StartMinute); }
void CSchedulerDialog::OnChangeEndHour() { OnChange(EndHour); }
void CSchedulerDialog::OnChangEendMinute() { OnChange(EndMinute); }
void CSchedulerDialog::OnChangeIntHour() { OnChange(IntervalHour); }
void CSchedulerDialog::OnChangEintMinute() { OnChange(IntervalMinute); }

void CSchedulerDialog::OnChange(Edit edit) {
    static const char* const kNames[kEdits] = {"OnChangeStartHour()", "OnChangeStartMinute()",
                                               "OnChangeEndHour()",   "OnChangEendMinute()",
                                               "OnChangeIntHour()",   "OnChangEintMinute()"};
    Log().Func(kNames[edit]);
    // m_previous holds the text the model last wrote into this edit, so this skips a notice for
    // text the model has just set.
    if (m_text[edit] == m_previous[edit]) {
        Log().Func("no change on value");
        return;
    }
    // Edits come in hour and minute pairs. EndMinute (3) gives kind 1, kEnd, whose edits are
    // EndHour (2) and EndMinute (3).
    const int kind = edit / 2;
    const int hour = Number(m_text[HourEdit(kind)]);
    const int minute = Number(m_text[MinuteEdit(kind)]);
    Log().VDebug("Values H %d  M %d ", hour, minute);

    // A minute above 59 is reset, so "75" becomes "00", and the start hour is reset in the same
    // way above 23. Texts within range are left exactly as typed.
    if (edit == MinuteEdit(kind)) {
        if (minute > 59) {
            m_text[edit] = TwoDigits(0);
            m_previous[edit] = m_text[edit];
            UpdateControls();
        }
    } else if (kind == kStart) {
        if (hour > 23) {
            m_text[edit] = TwoDigits(0);
            m_previous[edit] = m_text[edit];
            UpdateControls();
        }
    } else if (hour > 23) {
        // The end and interval keep their hour; only the minute goes.
        m_text[MinuteEdit(kind)] = TwoDigits(0);
        m_previous[edit] = m_text[edit];
        UpdateControls();
    }
    // Every handled change, whether or not it reset a text, marks the page dirty.
    if (m_build == Build::EditorPage)
        EnableSave();
}

// Even edits are hours. EndMinute (3) gives HourEdit(1) = EndHour (2), which does not match, so
// the arrows step minutes.
void CSchedulerDialog::OnSetFocus(Edit edit) { m_hoursMode = edit == HourEdit(edit / 2); }

void CSchedulerDialog::StartSpinControl(int delta) {
    Log().Func("StartSpinControl()");
    // Only +1 steps up; -1 and any other delta step down.
    const int operation = delta == 1 ? kUp : kDown;
    m_hoursMode ? AlterHours(kStart, operation) : AlterMinutes(kStart, operation);
}

void CSchedulerDialog::EndSpinControl(int delta) {
    Log().Func("EndSpinControl()");
    const int operation = delta == 1 ? kUp : kDown;
    m_hoursMode ? AlterHours(kEnd, operation) : AlterMinutes(kEnd, operation);
}

void CSchedulerDialog::IntervalSpinControl(int delta) {
    Log().Func("IntervalSpinControl()");
    const int operation = delta == 1 ? kUp : kDown;
    m_hoursMode ? AlterHours(kInterval, operation) : AlterMinutes(kInterval, operation);
}

void CSchedulerDialog::AlterHours(int kind, int operation) { Alter(kind, operation, true); }

void CSchedulerDialog::AlterMinutes(int kind, int operation) { Alter(kind, operation, false); }

void CSchedulerDialog::Alter(int kind, int operation, bool hours) {
    // This check guards the public AlterHours and AlterMinutes against kinds outside
    // kStart..kInterval, which would index past m_text.
    if (kind < kStart || kind > kInterval)
        return;
    Log().VDebug(hours ? "AlterHours()  Type %d  Op %d " : "AlterMinutes()  Type %d  Op %d ", kind,
                 operation);
    int hour = Number(m_text[HourEdit(kind)]);
    int minute = Number(m_text[MinuteEdit(kind)]);
    Log().VDebug("Before values   H %d  M %d ", hour, minute);
    if (hours) {
        if (operation == kUp)
            ++hour;
        else if (hour > 0)
            --hour;
    } else {
        // Stepping down stops at minute 0; it does not borrow from the hour.
        if (operation == kUp)
            ++minute;
        else if (minute > 0)
            --minute;
        // Stepping up from 59 carries into the hour: 10:59 up by a minute gives 11:00.
        if (minute >= 60) {
            minute = 0;
            ++hour;
        }
    }
    // Hours wrap from 23 to 0, also after a minute carry, so 23:59 up by a minute gives 00:00.
    // Stepping down stops at 0 instead.
    if (hour > 23)
        hour = 0;
    m_text[HourEdit(kind)] = TwoDigits(hour);
    m_text[MinuteEdit(kind)] = TwoDigits(minute);
    // Both texts are recorded as the model's own, so a later OnChange bringing the same text
    // counts as no change.
    m_previous[HourEdit(kind)] = m_text[HourEdit(kind)];
    m_previous[MinuteEdit(kind)] = m_text[MinuteEdit(kind)];
    UpdateControls();
    if (m_build == Build::EditorPage)
        EnableSave();
}

void CSchedulerDialog::OnSetAll() {
    Log().Func("CSchedulerDialog::OnSetAll()");
    // Every flag is set to 1, the value that OnOK takes as ticked.
    m_day.fill(1);
    UpdateControls();
    EnableSave();
}

void CSchedulerDialog::OnClearAll() {
    Log().Func("CSchedulerDialog::OnClearAll()");
    m_day.fill(0);
    UpdateControls();
    EnableSave();
}

void CSchedulerDialog::OnSetDirty() {
    Log().Func("CSchedulerDialog::OnSetDirty()");
    EnableSave();
}

CSchedulerDialog::SaveResult CSchedulerDialog::OnOK() {
    Log().Func("CSchedulerDialog::OnOK()");
    // For 06:00 to 18:00 every 00:30 this gives start 360, end 1080 and interval 30. An end equal
    // to the start passes this check.
    const int end = ToMinutes(m_text[EndHour], m_text[EndMinute]);
    const int start = ToMinutes(m_text[StartHour], m_text[StartMinute]);
    if (end < start)
        return SaveResult::TimeWarning;
    // A negative interval would never reach the end: the file would grow
    // until the disk is full. It is as unusable as none.
    const int interval = ToMinutes(m_text[IntervalHour], m_text[IntervalMinute]);
    if (interval <= 0)
        return SaveResult::TimeWarning;
    // Any nonzero flag counts here, but the settings below take only a flag of exactly 1 as
    // ticked.
    bool anyDay = false;
    for (int ticked : m_day)
        anyDay = anyDay || ticked != 0;
    if (!anyDay)
        return SaveResult::DayWarning;

    // The new schedule replaces the old one whole; when it cannot be
    // written, the old one stays in force rather than none at all.
    CScheduleFile::Settings settings;
    settings.start = start;
    settings.end = end;
    settings.interval = interval;
    for (int day = 0; day < kDays; ++day)
        settings.days[day] = m_day[day] == 1;
    const kv::fs::Result written = CScheduleFile::Write(SchedulePath(), settings);
    // The page's save button is hidden whether or not the write succeeded.
    if (m_build == Build::EditorPage)
        HideSave();
    return written ? SaveResult::Saved : SaveResult::CreateFailed;
}
