// The schedule window on the offscreen platform: typing, arrows, the
// buttons of each build and the warnings they bring up. Also writes a
// screenshot of every dialog when KAVREN_SCREENSHOT_DIR names a folder.

#include "tray/AboutDialog.h"
#include "tray/SchedulerView.h"
#include "tray/Warnings.h"

#include "QtApp.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>

namespace {

using Build = CSchedulerDialog::Build;

class SchedulerViewTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        kv::test::QtApp();
        makeFolder("c:\\xav\\config");
    }
    // Records the dialogs the view would have run.
    void Watch(CSchedulerView& view) {
        view.runModal = [this](QDialog& dialog) {
            shown.push_back(dialog.windowTitle().toStdString());
            return kDialogOk;
        };
    }
    static void Key(QWidget* target, int key) {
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

    view.EditControl(CSchedulerDialog::StartMinute)->setText("75");
    EXPECT_EQ(view.EditControl(CSchedulerDialog::StartMinute)->text(), "00");
    EXPECT_EQ(view.Model().Text(CSchedulerDialog::StartMinute), "00");

    view.EditControl(CSchedulerDialog::EndHour)->setText("7");
    EXPECT_EQ(view.Model().Text(CSchedulerDialog::EndHour), "7");
}

TEST_F(SchedulerViewTest, ArrowsAndUpDownStepTheirOwnTime) {
    CSchedulerWindow window;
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

    view.EditControl(CSchedulerDialog::EndHour)->setText("5");
    view.DayBox(CSchedulerDialog::Thursday)->click();
    view.SaveButton()->click();
    EXPECT_EQ(shown.back(), "Invalid Schedule Times");

    view.EditControl(CSchedulerDialog::EndHour)->setText("7");
    Key(view.EditControl(CSchedulerDialog::EndHour), Qt::Key_Return); // the default button
    QApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), kDialogOk);
    EXPECT_NE(readFile("c:\\xav\\config\\schedule.xml").find("<Thursday hour=\"6\" minute=\"30\" />"),
              std::string::npos);
}

TEST_F(SchedulerViewTest, TrayDialogClosesAfterTellingItCouldNotCreateTheFile) {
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

    page.DayBox(CSchedulerDialog::Sunday)->click();
    EXPECT_FALSE(page.SaveButton()->isHidden());
    EXPECT_FALSE(page.Model().IsDayTicked(CSchedulerDialog::Sunday));
}

TEST_F(SchedulerViewTest, ScreenshotOfEveryDialog) {
    const char* folder = std::getenv("KAVREN_SCREENSHOT_DIR");
    const std::string target = folder ? folder : scratch();
    writeFile("c:\\xav\\config\\schedule.xml",
              "<Xav><StartTime hour=\"7\" minute=\"30\" /><EndTime hour=\"19\" minute=\"0\" />"
              "<IntervalTime hour=\"1\" minute=\"0\" /><Monday /><Wednesday /><Friday /></Xav>");
    CSchedulerWindow window;
    CSchedulerView page(Build::EditorPage);
    page.EveryDayButton()->click();
    CExitWarning exitWarning;
    CDayWarning dayWarning;
    CTimeWarning timeWarning;
    CDayWarning editorDay(nullptr, DialogBuild::Editor);
    CTimeWarning editorTime(nullptr, DialogBuild::Editor);
    CWarningDialog keyWarning;
    CAboutDlg about;
    const std::pair<QWidget*, const char*> shots[] = {
        {&window, "tray-schedule-dialog.png"},   {&page, "editor-schedule-page.png"},
        {&exitWarning, "tray-exit-warning.png"}, {&dayWarning, "tray-day-warning.png"},
        {&timeWarning, "tray-time-warning.png"}, {&editorDay, "editor-day-warning.png"},
        {&editorTime, "editor-time-warning.png"}, {&keyWarning, "key-generation-warning.png"},
        {&about, "tray-about.png"},
    };
    for (const auto& [widget, name] : shots) {
        const QImage image = widget->grab().toImage();
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_TRUE(image.save(QString::fromStdString(target + "/" + name))) << name;
    }
}

} // namespace
