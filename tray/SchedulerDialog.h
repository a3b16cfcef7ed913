#pragma once
// The weekly schedule editor behind the tray program's "Configure Task
// Scheduler" dialog and the configuration editor's "Scheduler" page: a
// start time, an end time (exclusive) and an interval, each as an hour and
// a minute text, and the seven weekday boxes. It reads schedule.xml back
// into its fields, keeps the texts in range as they are typed, steps them
// with the up-down controls, checks them, and writes the file.
//
// It holds what the window's controls show; the window (SchedulerView.h)
// hands every edit, tick, focus change and arrow step to the handlers here
// and redraws its controls when told to. Tests drive it without a window.

#include <array>
#include <functional>
#include <string>

class CSchedulerDialog {
public:
    // The tray program's modal dialog, or the editor's property page. The
    // page hides its "Save Changes" button until something changes, saves to
    // the fixed folder c:\xav\config, and stays open after saving.
    enum class Build { Tray, EditorPage };

    // The six edits, in the order of their time kinds.
    enum Edit { StartHour, StartMinute, EndHour, EndMinute, IntervalHour, IntervalMinute, kEdits };
    // Time kinds of AlterHours and AlterMinutes.
    enum Kind { kStart = 0, kEnd = 1, kInterval = 2 };
    enum Operation { kUp = 0, kDown = 1 };
    // Monday first, as the file lists the days.
    enum Day { Monday, Tuesday, Wednesday, Thursday, Friday, Saturday, Sunday, kDays };

    // What "Set Event" / "Save Changes" came to; the window shows the
    // matching dialog or message box.
    enum class SaveResult {
        TimeWarning,  // end before start, or no usable interval
        DayWarning,   // no weekday ticked
        CreateFailed, // "Could not create the Schedule XML file!"
        Saved,
    };

    explicit CSchedulerDialog(Build build = Build::Tray);
    ~CSchedulerDialog();
    CSchedulerDialog(const CSchedulerDialog&) = delete;
    CSchedulerDialog& operator=(const CSchedulerDialog&) = delete;

    Build GetBuild() const { return m_build; }

    // Called whenever the fields changed under the controls ("move the
    // fields into the controls"), and when the page's save button is shown
    // or hidden.
    std::function<void()> onFieldsChanged;
    std::function<void(bool shown)> onSaveButton;

    // The fields, as the controls show them.
    const std::string& Text(Edit edit) const { return m_text[edit]; }
    void SetText(Edit edit, const std::string& text) { m_text[edit] = text; }
    bool IsDayTicked(Day day) const { return m_day[day] != 0; }
    void SetDay(Day day, bool ticked) { m_day[day] = ticked ? 1 : 0; }
    bool HoursMode() const { return m_hoursMode; }
    bool SaveButtonShown() const { return m_saveShown; }
    const std::string& PreviousValue(Edit edit) const { return m_previous[edit]; }

    // Reads schedule.xml into the fields (defaults when it is missing or
    // unreadable) and gets ready for input.
    bool OnInitDialog();

    // Text changed in an edit; the window has stored the new text first.
    void OnChangeStartHour();
    void OnChangeStartMinute();
    void OnChangeEndHour();
    void OnChangEendMinute();
    void OnChangeIntHour();
    void OnChangEintMinute();
    void OnChange(Edit edit);

    // An edit gained the focus: the arrows now step hours or minutes.
    void OnSetFocus(Edit edit);

    // An up-down control was clicked or an arrow key pressed; delta +1 is
    // up, anything else down.
    void StartSpinControl(int delta);
    void EndSpinControl(int delta);
    void IntervalSpinControl(int delta);

    void AlterHours(int kind, int operation);
    void AlterMinutes(int kind, int operation);

    // The editor page's buttons and day boxes.
    void OnSetAll();
    void OnClearAll();
    void OnSetDirty();

    // Checks the fields and writes the file.
    SaveResult OnOK();

    // The file that OnOK writes for this build, and the one both read.
    std::string SchedulePath() const;
    static constexpr const char* kReadPath = "c:\\xav\\config\\schedule.xml";

    // Hour x 60 + minute, each converted as a leading decimal number (text
    // that is not a number counts as 0).
    static int ToMinutes(const std::string& hour, const std::string& minute);

private:
    void ReadScheduleFile();
    void UpdateControls();
    void EnableSave();
    void HideSave();
    void Alter(int kind, int operation, bool hours);
    static Edit HourEdit(int kind) { return static_cast<Edit>(kind * 2); }
    static Edit MinuteEdit(int kind) { return static_cast<Edit>(kind * 2 + 1); }

    Build m_build;
    std::array<std::string, kEdits> m_text;
    std::array<int, kDays> m_day{};
    std::array<std::string, kEdits> m_previous;
    bool m_hoursMode = true;
    bool m_saveShown = true;
};
