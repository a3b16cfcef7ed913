// The small modal dialogs: their answers to each button, Enter, Esc and the
// close box, and the header painted centred with the background showing
// through its white.

#include "tray/AboutDialog.h"
#include "tray/Picture.h"
#include "tray/Warnings.h"

#include "QtApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <memory>

namespace {

class WarningsTest : public ::testing::Test {
protected:
    void SetUp() override { kv::test::QtApp(); }

    // Opens the dialog without blocking and presses a key on the widget
    // that has the focus (the dialog when none has).
    static int PressKey(CMessageDialog& dialog, int key) {
        dialog.open();
        QApplication::processEvents();
        QWidget* target = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        QApplication::processEvents();
        EXPECT_FALSE(dialog.isVisible());
        return dialog.result();
    }
};

TEST_F(WarningsTest, ExitWarningKeepsTheProgramUnlessExitIsPressed) {
    {
        CExitWarning dialog;
        EXPECT_EQ(dialog.windowTitle(), "Exit Warning");
        ASSERT_NE(dialog.Button("Continue"), nullptr);
        EXPECT_TRUE(dialog.Button("Continue")->isDefault());
        EXPECT_FALSE(dialog.Button("Exit")->isDefault());
        EXPECT_EQ(PressKey(dialog, Qt::Key_Return), kDialogCancel);
    }
    {
        CExitWarning dialog;
        EXPECT_EQ(PressKey(dialog, Qt::Key_Escape), kDialogCancel);
    }
    {
        CExitWarning dialog;
        dialog.open();
        dialog.Button("Exit")->click();
        EXPECT_EQ(dialog.result(), kDialogOk);
    }
    {
        CExitWarning dialog;
        dialog.open();
        dialog.close(); // the close box
        EXPECT_EQ(dialog.result(), kDialogCancel);
    }
}

TEST_F(WarningsTest, ScheduleWarningsTakeTheirProgramsResources) {
    struct Case {
        DialogTemplate t;
        int resource, bitmap;
        const char* caption;
    };
    const Case cases[] = {
        {CDayWarning::Template(DialogBuild::Tray), 150, 145, "No Days Selected!"},
        {CDayWarning::Template(DialogBuild::Editor), 108, 133, "No Days Selected!"},
        {CTimeWarning::Template(DialogBuild::Tray), 148, 145, "Invalid Schedule Times"},
        {CTimeWarning::Template(DialogBuild::Editor), 111, 133, "Invalid Schedule Times"},
        {CExitWarning::Template(), 143, 149, "Exit Warning"},
        {CWarningDialog::Template(), 140, 149, "Key Generation Warning"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        EXPECT_EQ(c.t.resourceId, c.resource);
        EXPECT_EQ(c.t.headerBitmap, c.bitmap);
        EXPECT_EQ(c.t.caption, c.caption);
    }
    EXPECT_EQ(CDayWarning::Template(DialogBuild::Tray).texts[0].text,
              "You have not selected any day for the scheduled time to run.\n\n"
              "Please check at least one day to run.");
    EXPECT_EQ(CTimeWarning::Template(DialogBuild::Editor).texts[0].text,
              "The start and end times are invalid!.\n\nStart Time must be before End Time and the "
              "Interval must be less than the difference between Start and End Times.");

    CDayWarning day;
    EXPECT_EQ(PressKey(day, Qt::Key_Return), kDialogOk);
    CTimeWarning time(nullptr, DialogBuild::Editor);
    EXPECT_EQ(PressKey(time, Qt::Key_Escape), kDialogCancel);
}

TEST_F(WarningsTest, KeyGenerationWarningDefaultsToCancel) {
    CWarningDialog dialog;
    EXPECT_TRUE(dialog.Button("Cancel")->isDefault());
    EXPECT_EQ(PressKey(dialog, Qt::Key_Return), kDialogCancel);
}

TEST_F(WarningsTest, HeaderIsPaintedCentredOverTheDialogBackground) {
    for (int width : {279, 120}) {
        SCOPED_TRACE(width);
        CExitWarning dialog;
        dialog.setFixedSize(width, 150);
        const QImage shown = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage bitmap = CPicture::LoadBitmap(CPicture::kExitWarningBitmap);
        const QRgb ground = dialog.palette().color(QPalette::Window).rgb();
        const int left = CPicture::HeaderX(width);
        int checked = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = std::max(0, left); x < std::min(width, left + 160); ++x) {
                const QRgb source = bitmap.pixel(x - left, y);
                ASSERT_EQ(shown.pixel(x, y), source == qRgb(255, 255, 255) ? ground : source)
                    << x << "," << y;
                ++checked;
            }
        EXPECT_GT(checked, 0);
    }
}

TEST_F(WarningsTest, AboutBoxShowsTheTrayProgramsVersionAndTakesAnotherTemplate) {
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), "Kavren System Tray Tool");
    auto* version = about.findChild<QLabel*>("1057");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "9.0.15");
    EXPECT_EQ(PressKey(about, Qt::Key_Return), kDialogOk);

    DialogTemplate editor;
    editor.resourceId = 100;
    editor.caption = "About KvConfigure";
    editor.width = 235;
    editor.height = 55;
    editor.texts = {{"KvConfigure Version v2.7", 40, 10, 119, 8}};
    editor.buttons = {{"OK", kDialogOk, true, 178, 7}};
    CAboutDlg other(editor, nullptr);
    EXPECT_EQ(other.windowTitle(), "About KvConfigure");
    EXPECT_EQ(PressKey(other, Qt::Key_Escape), kDialogCancel);
}

} // namespace
