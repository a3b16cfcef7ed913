#pragma once
// The schedule editor's window: the three times as hour and minute edits
// with their up-down controls, the weekday boxes and the buttons of the
// build. `CSchedulerView` is the form itself (the editor puts it on its
// "Scheduler" tab); `CSchedulerWindow` is the tray program's modal
// "Configure Task Scheduler" dialog around it. All decisions are the
// model's (SchedulerDialog.h); the form passes input on and redraws.

#include "tray/SchedulerDialog.h"
#include "tray/MessageDialog.h"

#include <QDialog>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

// An up-down control: two arrow buttons that report +1 (up) or -1 (down)
// and change no text themselves.
class CUpDown : public QWidget {
    Q_OBJECT
public:
    explicit CUpDown(QWidget* parent);
signals:
    void delta(int step);
};

class CSchedulerView : public QWidget {
    Q_OBJECT
public:
    explicit CSchedulerView(CSchedulerDialog::Build build, QWidget* parent = nullptr);
    ~CSchedulerView() override;

    CSchedulerDialog& Model() { return *m_model; }

    // Caption of the box shown when the file cannot be written; the tray
    // program's title unless the program sets its own.
    void SetMessageCaption(const std::string& caption) { m_messageCaption = caption; }
    static constexpr const char* kTrayTitle = "Kavren Electronics Results Collection Software";

    // Runs the warnings and the message box; exec() unless a test puts
    // something else here.
    std::function<int(QDialog&)> runModal;

    // The controls, for the window around the form and for tests.
    QLineEdit* EditControl(CSchedulerDialog::Edit edit) const { return m_edits[edit]; }
    CUpDown* SpinControl(int kind) const { return m_spins[kind]; }
    QCheckBox* DayBox(CSchedulerDialog::Day day) const { return m_days[day]; }
    // "Set Event" or "Save Changes".
    QPushButton* SaveButton() const { return m_save; }
    QPushButton* CancelButton() const { return m_cancel; } // tray build
    QPushButton* EveryDayButton() const { return m_everyDay; } // editor build
    QPushButton* ClearButton() const { return m_clear; }       // editor build

signals:
    // The tray dialog's end: kDialogOk after saving (or failing to),
    // kDialogCancel on "Cancel".
    void finished(int result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Save();
    void Refresh();
    void ShowControl(QWidget* control, bool show);

    std::unique_ptr<CSchedulerDialog> m_model;
    std::array<QLineEdit*, CSchedulerDialog::kEdits> m_edits{};
    std::array<CUpDown*, 3> m_spins{};
    std::array<QCheckBox*, CSchedulerDialog::kDays> m_days{};
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_everyDay = nullptr;
    QPushButton* m_clear = nullptr;
    std::string m_messageCaption = kTrayTitle;
    bool m_refreshing = false;
};

// The tray program's modal schedule dialog, resource 142.
class CSchedulerWindow : public QDialog {
    Q_OBJECT
public:
    explicit CSchedulerWindow(QWidget* parent = nullptr);
    CSchedulerView& View() { return *m_view; }
    int DoModal() { return exec(); }
    void reject() override { done(kDialogCancel); }

private:
    CSchedulerView* m_view;
};
