// The tray menu and icons as Qt draws them (offscreen platform).

#include "tray/QtTrayShell.h"
#include "tray/SystemTray.h"
#include "tray/TrayIcons.h"

#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>

#include <algorithm>
#include <cstdlib>

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "tray_qt_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

class TrayMenuTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        App();
    }
};

TEST_F(TrayMenuTest, MenuTextsCommandsAndTheDefaultInBold) {
    const auto menu = CQtTrayShell::BuildMenu(CSystemTray::LoadMenu(130), 4);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 7);
    const std::pair<const char*, unsigned> expected[] = {{"About Kavren....", 0xE140},
                                                         {"", 0},
                                                         {"Configure Kavren", 0x8003},
                                                         {"Task Scheduler", 0x8004},
                                                         {"Collect Pathology Results", 0x8005},
                                                         {"", 0},
                                                         {"Exit Kavren", 0xE141}};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(actions[i]->isSeparator(), expected[i].second == 0) << i;
        if (actions[i]->isSeparator())
            continue;
        EXPECT_EQ(actions[i]->text().toStdString(), expected[i].first);
        EXPECT_EQ(actions[i]->data().toUInt(), expected[i].second);
        EXPECT_TRUE(actions[i]->isEnabled()) << "every entry has a handler";
        EXPECT_EQ(actions[i]->font().bold(), i == 4) << i;
    }
    EXPECT_EQ(menu->defaultAction(), actions[4]);
}

TEST_F(TrayMenuTest, EveryIconIsDrawnAndTheFramesDiffer) {
    EXPECT_FALSE(TrayIcons::Has(164));
    EXPECT_TRUE(TrayIcons::Load(170).isNull());
    std::vector<QImage> frames;
    for (int id : {165, 171, 172, 173, 174, 175, 176, 177}) {
        ASSERT_TRUE(TrayIcons::Has(id));
        const QImage image = TrayIcons::Load(id).pixmap(32, 32).toImage();
        ASSERT_FALSE(image.isNull()) << id;
        for (const QImage& other : frames)
            EXPECT_NE(image, other) << id;
        frames.push_back(image);
    }
}

TEST_F(TrayMenuTest, NoNotificationAreaOffscreenSoNoIcon) {
    CQtTrayShell shell(nullptr);
    TrayIconData data;
    data.id = 130;
    data.icon = 165;
    data.flags = TrayIconData::kIcon | TrayIconData::kTip | TrayIconData::kMessage;
    EXPECT_FALSE(shell.AddIcon(data));
    EXPECT_FALSE(shell.DeleteIcon(data));
}

// Dark pixels of the menu's picture inside one entry's rectangle: its text.
int Ink(const QImage& image, const QRect& entry) {
    int ink = 0;
    for (int y = entry.top(); y <= entry.bottom(); ++y)
        for (int x = entry.left(); x <= entry.right(); ++x)
            ink += qGray(image.pixel(x, y)) < 128;
    return ink;
}

// The picture of the menu in the documentation; written again into
// $KAVREN_SCREENSHOT_DIR when that names a folder. It shows the whole menu,
// a text in every entry, and the default entry, and only that one, drawn
// heavier than in a menu without a default.
TEST_F(TrayMenuTest, ScreenshotOfTheTrayMenu) {
    const char* folder = std::getenv("KAVREN_SCREENSHOT_DIR");
    const std::string target = (folder ? std::string(folder) : scratch()) + "/tray-menu.png";
    const auto menu = CQtTrayShell::BuildMenu(CSystemTray::LoadMenu(130), 4);
    const auto plain = CQtTrayShell::BuildMenu(CSystemTray::LoadMenu(130), -1);
    menu->adjustSize();
    plain->adjustSize();
    const QImage image = menu->grab().toImage();
    const QImage plainImage = plain->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), menu->size());
    const QList<QAction*> actions = menu->actions();
    const QList<QAction*> plainActions = plain->actions();
    ASSERT_EQ(actions.size(), plainActions.size());
    for (int i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(i);
        if (actions[i]->isSeparator())
            continue;
        // The same stretch of both menus: the narrower one's width.
        QRect entry = menu->actionGeometry(actions[i]);
        entry.setWidth(std::min(entry.width(), plain->actionGeometry(plainActions[i]).width()));
        const int ink = Ink(image, entry);
        const int plainInk = Ink(plainImage, plain->actionGeometry(plainActions[i]) & entry);
        EXPECT_GT(ink, 0) << "no text drawn";
        if (i == 4)
            EXPECT_GT(ink, plainInk) << "the default entry is not bold";
        else
            EXPECT_EQ(ink, plainInk);
    }
    EXPECT_TRUE(image.save(QString::fromStdString(target)));
}

} // namespace

// The font library keeps a cache for the life of the process that the leak
// checker would report at exit; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
