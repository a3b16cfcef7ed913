// The sheet from the keyboard: the Tab key walks each page's controls in
// the order of its template, and Enter, wherever the focus is, does
// nothing at all.
#include "tests/configure/EditorFixture.h"

#include "configure/MainSheet.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

namespace configure::test {
namespace {

// Fixture for the keyboard tests; each test starts from the full fixture file and builds its own
// CMainSheet afterwards, so every sheet meets the same configuration.
class KeyboardTest : public EditorFixture {
protected:
    void SetUp() override {
        // The base SetUp runs first so the file helpers and prompts fake are ready before the file
        // is written.
        EditorFixture::SetUp();
        writeFile(kConfigFile, FullFixture());
    }
    // Shows the sheet as the active window on the page, the focus on the
    // control.
    static void FocusOn(CMainSheet& sheet, CEditorPage& page, QWidget* control) {
        // The window must be shown and active before any control can hold the focus; both
        // activation calls are made, and the assert below checks that one of them took effect.
        sheet.show();
        sheet.activateWindow();
        QApplication::setActiveWindow(&sheet);
        sheet.SetActivePage(&page);
        // Lets the page switch and the activation settle before the focus checks read them.
        QApplication::processEvents();
        // These ASSERTs end only FocusOn when they fail, which is why each caller wraps it in
        // ASSERT_NO_FATAL_FAILURE so the test stops too.
        ASSERT_EQ(QApplication::activeWindow(), &sheet);
        ASSERT_NE(control, nullptr);
        // The focus arrives with the same reason a Tab press gives it, so the walk starts as a
        // keyboard user would.
        control->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control);
    }
    // Sends press and release straight to the target, then drains the queue so any focus change or
    // posted work the key caused is done before the caller reads focusWidget.
    static void Press(QWidget* target, Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        QApplication::processEvents();
    }
};

// One page's expected walk: name names the test case, page picks the page out of a sheet built
// inside the test, and ids lists the control ids in Tab order, starting with the one that gets the
// focus first.
struct TabOrder {
    const char* name;
    std::function<CEditorPage&(CMainSheet&)> page;
    std::vector<int> ids;
};

// Lets gtest print a row by its name rather than as raw bytes.
void PrintTo(const TabOrder& order, std::ostream* out) {
    *out << order.name;
}

class TabOrderTest : public KeyboardTest, public ::testing::WithParamInterface<TabOrder> {};

TEST_P(TabOrderTest, TabWalksTheControlsInTheTemplatesOrder) {
    const TabOrder& order = GetParam();
    CMainSheet sheet;
    CEditorPage& page = order.page(sheet);
    // The focus goes on the first expected id, so the walk below starts from the head of ids.
    ASSERT_NO_FATAL_FAILURE(FocusOn(sheet, page, page.Item(order.ids.front())));

    // Each press of Tab, until the focus comes round again; controls of
    // the sheet itself (the tabs) are passed on the way.
    std::vector<int> walked{CEditorPage::IdOf(QApplication::focusWidget())};
    // Sixty presses bound the loop, so a focus that never comes back to the first control fails at
    // the EXPECT_EQ instead of hanging.
    for (int presses = 0; presses < 60; ++presses) {
        Press(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // Focus on a widget outside the page, such as the sheet's tabs, is passed over and not
        // recorded.
        if (!page.isAncestorOf(focus))
            continue;
        const int id = CEditorPage::IdOf(focus);
        // Returning to the first control closes the cycle: for Login, walked starts as {2012}, one
        // Tab adds 2014, the next Tabs pass the tabs and land on 2012 again, so walked is {2012,
        // 2014}.
        if (id == order.ids.front())
            break;
        walked.push_back(id);
    }
    // A missing, extra, repeated or misplaced control makes the lists differ.
    EXPECT_EQ(walked, order.ids);
}

// The last lambda turns each row's name into the case name, giving Pages/TabOrderTest.Debug and so
// on.
INSTANTIATE_TEST_SUITE_P(Pages, TabOrderTest,
                         ::testing::Values(
                             // The HL7 box comes after the process boxes.
                             TabOrder{"Debug",
                                      [](CMainSheet& s) -> CEditorPage& { return s.DebugPage(); },
                                      {1000, 1001, 1002, 1003, 1006, 1004, 1005, 2001, 2000, 1050,
                                       1051, 1052, 1053, 2016, 2018}},
                             // The radios have no tab stop; the DI box comes last.
                             TabOrder{"PitHl7",
                                      [](CMainSheet& s) -> CEditorPage& { return s.AckPage(); },
                                      {1022, 1019, 1018, 1017, 2005, 2006, 2010}},
                             // The disabled backup edit is passed.
                             TabOrder{"Folders",
                                      [](CMainSheet& s) -> CEditorPage& { return s.FolderPage(); },
                                      {1060, 1062, 1063, 1064, 1065, 1066, 2007, 2011, 2020}},
                             TabOrder{"Queues",
                                      [](CMainSheet& s) -> CEditorPage& { return s.QueuesPage(); },
                                      {1012, 1010, 1009, 1016, 1014, 1015, 1011, 1008, 1007}},
                             TabOrder{"Login",
                                      [](CMainSheet& s) -> CEditorPage& { return s.LoginPage(); },
                                      {2012, 2014}}),
                         [](const auto& info) { return std::string(info.param.name); });

// One case of the Enter test: the page to show and the id of the control given the focus.
struct EnterAt {
    const char* name;
    std::function<CEditorPage&(CMainSheet&)> page;
    int id; // the control with the focus
};

void PrintTo(const EnterAt& at, std::ostream* out) {
    *out << at.name;
}

class EnterKeyTest : public KeyboardTest, public ::testing::WithParamInterface<EnterAt> {};

TEST_P(EnterKeyTest, EnterDoesNothingWhereverTheFocusIs) {
    const EnterAt& at = GetParam();
    CMainSheet sheet;
    CEditorPage& page = at.page(sheet);
    // Kept to compare with the focus after the keys, which must not have moved.
    QWidget* control = page.Item(at.id);
    ASSERT_NO_FATAL_FAILURE(FocusOn(sheet, page, control));
    // Byte copy of the file before the keys, so any write at all shows up below.
    const std::string before = readFile(kConfigFile);

    // Both the main Return key and the keypad Enter key go to whichever widget holds the focus.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
        Press(QApplication::focusWidget(), key);

    // Each check below rules out one thing Enter could have triggered: closing, a prompt or
    // message, a focus move, a change, a save, or a login.
    EXPECT_FALSE(sheet.IsClosed());
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_EQ(QApplication::focusWidget(), control);
    EXPECT_FALSE(CConfiguration::GetInstance()->IsDirty()) << "no button was pressed";
    EXPECT_EQ(readFile(kConfigFile), before);
    // The fixture starts read-only, so still being read-only means the Login button was not
    // triggered.
    EXPECT_TRUE(CConfiguration::GetInstance()->IsReadOnly()) << "Login not pressed";
}

INSTANTIATE_TEST_SUITE_P(
    Controls, EnterKeyTest,
    ::testing::Values(
        EnterAt{"FolderEdit", [](CMainSheet& s) -> CEditorPage& { return s.FolderPage(); }, 1060},
        EnterAt{"DefaultsButton", [](CMainSheet& s) -> CEditorPage& { return s.FolderPage(); },
                2011},
        EnterAt{"QueueEdit", [](CMainSheet& s) -> CEditorPage& { return s.QueuesPage(); }, 1009},
        EnterAt{"LoginButton", [](CMainSheet& s) -> CEditorPage& { return s.LoginPage(); }, 2014},
        EnterAt{"CheckCodeEdit", [](CMainSheet& s) -> CEditorPage& { return s.LoginPage(); }, 2012},
        EnterAt{"PitAckBox", [](CMainSheet& s) -> CEditorPage& { return s.AckPage(); }, 1017},
        EnterAt{"SelectAllButton", [](CMainSheet& s) -> CEditorPage& { return s.DebugPage(); },
                2001}),
    [](const auto& info) { return std::string(info.param.name); });

// Enter on the Scheduler view's Save button, which the test takes as pressed only if the schedule
// file appears.
TEST_F(KeyboardTest, EnterDoesNotPressTheSchedulesSaveChanges) {
    CMainSheet sheet;
    sheet.SetActivePage(&sheet.SchedulerPage());
    CSchedulerView* view = sheet.SchedulerPage().View();
    ASSERT_NE(view, nullptr);
    // The every-day click comes first; the visibility assert below requires the Save button to be
    // shown once it has happened.
    view->EveryDayButton()->click();
    ASSERT_NO_FATAL_FAILURE(FocusOn(sheet, sheet.SchedulerPage(), view->SaveButton()));
    ASSERT_TRUE(view->SaveButton()->isVisible());
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
        Press(QApplication::focusWidget(), key);
    // The test reads the absence of this file as proof that Save was not pressed.
    EXPECT_FALSE(exists("c:\\xav\\config\\schedule.xml"));
    EXPECT_TRUE(view->SaveButton()->isVisible());
    EXPECT_FALSE(sheet.IsClosed());
}

} // namespace
} // namespace configure::test
