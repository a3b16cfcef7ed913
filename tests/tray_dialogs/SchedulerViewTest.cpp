// The schedule window on the offscreen platform: typing, arrows, the
// buttons of each build and the warnings they bring up; and the picture of
// every dialog, written again when KAVREN_SCREENSHOT_DIR names a folder.

#include "tray/SchedulerView.h"
#include "tray/AboutDialog.h"
#include "tray/Picture.h"
#include "tray/Warnings.h"

#include "QtApp.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace {

using Build = CSchedulerDialog::Build;

// QtApp() makes the process's one QApplication on the offscreen platform before any widget is
// built.
class SchedulerViewTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        kv::test::QtApp();
        makeFolder("c:\\xav\\config");
    }
    // Records the dialogs the view would have run.
    void Watch(CSchedulerView& view) {
        // Any dialog the view would run is recorded by its title and answered with kDialogOk at
        // once, so no test blocks.
        view.runModal = [this](QDialog& dialog) {
            shown.push_back(dialog.windowTitle().toStdString());
            return kDialogOk;
        };
    }
    static void Key(QWidget* target, int key) {
        // The key press goes straight to the given widget, whatever has focus.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }
    std::vector<std::string> shown;
};

TEST_F(SchedulerViewTest, TypingIsKeptInRangeAndShownBack) {
    CSchedulerWindow window;
    CSchedulerView& view = window.View();
    EXPECT_EQ(window.windowTitle(), "Configure Task Scheduler");
    EXPECT_EQ(view.EditControl(CSchedulerDialog::StartHour)->text(), "06");
    EXPECT_EQ(view.EditControl(CSchedulerDialog::IntervalMinute)->text(), "30");

    // A minute of 75 is reset in both the edit and the model. An hour of 7 is kept as typed,
    // unpadded.
    view.EditControl(CSchedulerDialog::StartMinute)->setText("75");
    EXPECT_EQ(view.EditControl(CSchedulerDialog::StartMinute)->text(), "00");
    EXPECT_EQ(view.Model().Text(CSchedulerDialog::StartMinute), "00");

    view.EditControl(CSchedulerDialog::EndHour)->setText("7");
    EXPECT_EQ(view.Model().Text(CSchedulerDialog::EndHour), "7");
}

TEST_F(SchedulerViewTest, ArrowsAndUpDownStepTheirOwnTime) {
    CSchedulerWindow window;
    // The window is shown and events processed so setFocus takes effect. That focus is what picks
    // hours or minutes for the next step.
    window.show();
    CSchedulerView& view = window.View();
    QLineEdit* endMinute = view.EditControl(CSchedulerDialog::EndMinute);
    endMinute->setFocus();
    QApplication::processEvents();
    Key(endMinute, Qt::Key_Up);
    EXPECT_EQ(endMinute->text(), "01");
    EXPECT_EQ(view.EditControl(CSchedulerDialog::EndHour)->text(), "18");

    QLineEdit* startHour = view.EditControl(CSchedulerDialog::StartHour);
    startHour->setFocus();
    QApplication::processEvents();
    // The spin's delta signal is emitted by hand, as a click on it would. With focus on the start
    // hour, 06 becomes 05.
    emit view.SpinControl(CSchedulerDialog::kStart)->delta(-1);
    EXPECT_EQ(startHour->text(), "05");
}

TEST_F(SchedulerViewTest, SetEventWarnsThenSavesAndCloses) {
    CSchedulerWindow window;
    CSchedulerView& view = window.View();
    Watch(view);
    window.open();
    view.SaveButton()->click();
    EXPECT_EQ(shown, std::vector<std::string>{"No Days Selected!"});
    EXPECT_TRUE(window.isVisible());

    // End 05:00 is before start 06:00, so with Thursday now ticked the time warning comes up.
    view.EditControl(CSchedulerDialog::EndHour)->setText("5");
    view.DayBox(CSchedulerDialog::Thursday)->click();
    view.SaveButton()->click();
    EXPECT_EQ(shown.back(), "Invalid Schedule Times");

    view.EditControl(CSchedulerDialog::EndHour)->setText("7");
    // Return reaches the default button, the save. Start 06:00 and end 07:00 give runs at 6:00 and
    // 6:30, the second of which the check below finds.
    Key(view.EditControl(CSchedulerDialog::EndHour), Qt::Key_Return); // the default button
    QApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), kDialogOk);
    EXPECT_NE(readFile("c:\\xav\\config\\schedule.xml").find("<Thursday hour=\"6\" minute=\"30\" />"),
              std::string::npos);
}

TEST_F(SchedulerViewTest, TrayDialogClosesAfterTellingItCouldNotCreateTheFile) {
    // Without the config folder the save cannot create the file. The tray dialog shows its message
    // under kTrayTitle and then closes anyway.
    std::filesystem::remove_all(host("c:\\xav\\config"));
    CSchedulerWindow window;
    CSchedulerView& view = window.View();
    Watch(view);
    window.open();
    view.DayBox(CSchedulerDialog::Monday)->click();
    view.SaveButton()->click();
    EXPECT_EQ(shown, std::vector<std::string>{CSchedulerView::kTrayTitle});
    EXPECT_FALSE(window.isVisible());
}

TEST_F(SchedulerViewTest, EditorPageHidesSaveUntilSomethingChanges) {
    CSchedulerView page(Build::EditorPage);
    Watch(page);
    page.show();
    EXPECT_TRUE(page.SaveButton()->isHidden());
    EXPECT_EQ(page.SaveButton()->text(), "Save Changes");

    // Clear alone is enough to make the page dirty and show the button.
    page.ClearButton()->click();
    EXPECT_FALSE(page.SaveButton()->isHidden());
    page.SaveButton()->click();
    EXPECT_EQ(shown, std::vector<std::string>{"No Days Selected!"});

    page.EveryDayButton()->click();
    for (int day = 0; day < CSchedulerDialog::kDays; ++day)
        EXPECT_TRUE(page.DayBox(static_cast<CSchedulerDialog::Day>(day))->isChecked());
    page.SaveButton()->click();
    EXPECT_TRUE(page.SaveButton()->isHidden());
    EXPECT_TRUE(page.isVisible()); // the page stays

    // Every Day had ticked Sunday, so clicking its box unticks it in the model as well.
    page.DayBox(CSchedulerDialog::Sunday)->click();
    EXPECT_FALSE(page.SaveButton()->isHidden());
    EXPECT_FALSE(page.Model().IsDayTicked(CSchedulerDialog::Sunday));
}

// What a picture of a window must show: its texts (those of its visible
// labels, buttons, boxes and edits).
std::set<std::string> ShownTexts(const QWidget& window) {
    // isVisibleTo counts a child that would show with the window even when the window itself is
    // not shown. A set gives each distinct text once, so a count of 1 means "present".
    std::set<std::string> texts;
    for (const QWidget* child : window.findChildren<QWidget*>()) {
        if (!child->isVisibleTo(&window))
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(child))
            texts.insert(label->text().toStdString());
        else if (const auto* button = qobject_cast<const QAbstractButton*>(child))
            texts.insert(button->text().toStdString());
        else if (const auto* box = qobject_cast<const QGroupBox*>(child))
            texts.insert(box->title().toStdString());
        else if (const auto* edit = qobject_cast<const QLineEdit*>(child))
            texts.insert(edit->text().toStdString());
    }
    // Widgets with no text add "", which no shot expects.
    texts.erase("");
    return texts;
}

// The pictures in the documentation, written again into
// $KAVREN_SCREENSHOT_DIR when that names a folder. Each shows its window
// whole, with its caption and texts, and the header bitmap at the top
// centre: every coloured pixel of the banner where the banner belongs, the
// dialog's background through its white ones.
TEST_F(SchedulerViewTest, ScreenshotOfEveryDialog) {
    const char* folder = std::getenv("KAVREN_SCREENSHOT_DIR");
    // Without the variable the pictures go to the scratch folder, so save() is still checked.
    const std::string target = folder ? folder : scratch();
    // Day elements without attributes are enough to tick their days. The texts are expected back
    // unpadded, and "0" appears once because the set merges the end and interval minutes.
    writeFile("c:\\xav\\config\\schedule.xml",
              "<Xav><StartTime hour=\"7\" minute=\"30\" /><EndTime hour=\"19\" minute=\"0\" />"
              "<IntervalTime hour=\"1\" minute=\"0\" /><Monday /><Wednesday /><Friday /></Xav>");
    CSchedulerWindow window;
    CSchedulerView page(Build::EditorPage);
    // This click also makes the page dirty, which is why "Save Changes" is among its expected
    // texts.
    page.EveryDayButton()->click();
    CExitWarning exitWarning;
    CDayWarning dayWarning;
    CTimeWarning timeWarning;
    CDayWarning editorDay(nullptr, DialogBuild::Editor);
    CTimeWarning editorTime(nullptr, DialogBuild::Editor);
    CWarningDialog keyWarning;
    CAboutDlg about;
    const std::vector<std::string> days = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                           "Friday", "Saturday", "Sunday"};
    const std::vector<std::string> timing = {"Start Time", "End Time", "Interval",
                                             "Start, End and Interval Timing", "Day of week"};
    const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string dayText = "You have not selected any day for the scheduled time to run.\n\n"
                                "Please check at least one day to run.";
    const std::string timeText =
        "The start and end times are invalid!.\n\nStart Time must be before End Time and the "
        "Interval must be less than the difference between Start and End Times.";
    struct Shot {
        QWidget* widget;
        const char* name;
        const char* caption;
        QSize size; // empty: as the layout makes it
        std::vector<std::string> texts;
        // The header field is matched against the banner below. For example, a width of 279 puts
        // its left edge at 59.
        int header; // bitmap id, 0 for none
    };
    const Shot shots[] = {
        {&window,
         "tray-schedule-dialog.png",
         "Configure Task Scheduler",
         {},
         with(with(timing, days), {"Set Event", "Cancel", "7", "30", "19", "0", "1"}),
         0},
        {&page,
         "editor-schedule-page.png",
         "",
         {},
         with(with(timing, days),
              {"Save Changes", "Every Day", "Clear", "7", "30", "19", "0", "1"}),
         0},
        {&exitWarning,
         "tray-exit-warning.png",
         "Exit Warning",
         {279, 154},
         {"By exiting this program you will disable the automated collection of pathology "
          "results.",
          "Exit", "Continue"},
         CPicture::kExitWarningBitmap},
        {&dayWarning,
         "tray-day-warning.png",
         "No Days Selected!",
         {279, 154},
         {dayText, "OK"},
         CPicture::kScheduleWarningBitmap},
        {&timeWarning,
         "tray-time-warning.png",
         "Invalid Schedule Times",
         {279, 154},
         {timeText, "OK"},
         CPicture::kScheduleWarningBitmap},
        {&editorDay,
         "editor-day-warning.png",
         "No Days Selected!",
         {279, 154},
         {dayText, "OK"},
         CPicture::kEditorWarningBitmap},
        {&editorTime,
         "editor-time-warning.png",
         "Invalid Schedule Times",
         {279, 154},
         {timeText, "OK"},
         CPicture::kEditorWarningBitmap},
        {&keyWarning,
         "key-generation-warning.png",
         "Key Generation Warning",
         {327, 164},
         {"By generating a new key you will not be able to collect existing pathology results. "
          "Clear all results first before doing a key generation.",
          "Generate New Key", "Cancel"},
         CPicture::kExitWarningBitmap},
        {&about,
         "tray-about.png",
         "Kavren System Tray Tool",
         {384, 177},
         {"Kavren System Tray Monitoring Tool", "For Support, contact your EDI Support Team.",
          "9.0.15", "OK"},
         0},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        EXPECT_EQ(shot.widget->windowTitle().toStdString(), shot.caption);
        // grab() renders the widget without a display. An empty expected size means the widget's
        // own size is the reference.
        const QImage image = shot.widget->grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), shot.size.isEmpty() ? shot.widget->size() : shot.size);
        const std::set<std::string> shown = ShownTexts(*shot.widget);
        for (const std::string& text : shot.texts)
            EXPECT_EQ(shown.count(text), 1u) << text;
        if (shot.header) {
            const QImage banner = CPicture::LoadBitmap(shot.header);
            // The bottom-right pixel serves as the dialog's background, which every white banner
            // pixel must show.
            const QRgb ground = image.pixel(image.width() - 1, image.height() - 1);
            const int left = CPicture::HeaderX(image.width());
            int wrong = 0;
            for (int y = 0; y < banner.height(); ++y)
                for (int x = 0; x < banner.width(); ++x) {
                    const QRgb source = banner.pixel(x, y);
                    const QRgb expected = source == qRgb(255, 255, 255) ? ground : source;
                    // Each banner pixel that differs from its expected colour at (left + x, y)
                    // adds one, and the total must be 0.
                    wrong += image.pixel(left + x, y) != expected;
                }
            EXPECT_EQ(wrong, 0);
        }
        // Each picture is written as a PNG named after its shot, and the save must succeed.
        EXPECT_TRUE(image.save(QString::fromStdString(target + "/" + shot.name)));
    }
}

} // namespace
