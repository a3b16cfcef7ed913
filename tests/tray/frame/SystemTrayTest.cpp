// The tray icon over a fake notification area.

#include "tray/SystemTray.h"

#include "common/DateStamp.h"
#include "tests/support/TempDriveTree.h"
#include "tests/tray/frame/TrayFakes.h"
#include "tray/Log.h"

#include <gmock/gmock.h>

namespace {

using testing::ElementsAre;

// Derives from TempDriveTree, whose makeFolder and readFile the timer test uses for its log
// folder.
class SystemTrayTest : public kv::test::TempDriveTree {
protected:
    // Each command the tray reports is recorded in order. The tray handles only message 0x40A for
    // icon 130: message 0x40B and icon 131 are refused below. Icon 165 is the one restored when an
    // animation stops.
    bool Create() {
        return m_tray.Create([this](uint32_t c) { m_commands.push_back(c); }, 0x40A, "tip", 165,
                             130);
    }
    kv::test::FakeShell m_shell;
    // m_shell is declared before m_tray, so it is built first and outlives the tray that refers to
    // it.
    CSystemTray m_tray{m_shell};
    std::vector<uint32_t> m_commands;
};

TEST_F(SystemTrayTest, NotificationAreaThatComesLateIsWaitedFor) {
    // The fake refuses the first two adds, so the third attempt succeeds, with a 2000 ms pause
    // after each refusal.
    m_shell.refuseAdds = 2;
    EXPECT_TRUE(Create());
    EXPECT_EQ(m_shell.addAttempts, 3);
    EXPECT_THAT(m_shell.pauses, ElementsAre(2000, 2000));
    EXPECT_TRUE(m_tray.IsEnabled());
    EXPECT_EQ(m_shell.shown.flags, 7u);
}

TEST_F(SystemTrayTest, NoNotificationAreaAfterFifteenAttempts) {
    // The fifteenth refusal ends the attempts, so there are 14 pauses: one between each pair of
    // attempts and none after the last.
    m_shell.refuseAdds = 15;
    EXPECT_FALSE(Create());
    EXPECT_EQ(m_shell.addAttempts, 15);
    EXPECT_EQ(m_shell.pauses.size(), 14u);
    // Nothing that touches the icon works then.
    EXPECT_FALSE(m_tray.SetIcon(171));
    // With no icon shown, GetIcon gives 0 and RemoveIcon deletes nothing.
    EXPECT_EQ(m_tray.GetIcon(), 0);
    m_tray.RemoveIcon();
    EXPECT_EQ(m_shell.deletes, 0);
}

TEST_F(SystemTrayTest, AnimationCyclesFromTheSecondFrameAndRestoresTheIcon) {
    ASSERT_TRUE(Create());
    // The list 171 to 177 has seven frames. Nine steps show 172 to 177, wrap to 171, then 172 and
    // 173; stopping restores 165.
    ASSERT_TRUE(m_tray.SetIconList(171, 177));
    m_tray.Animate(100, 5);
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(m_tray.AnimateNextFrame());
    m_tray.StopAnimation();
    EXPECT_THAT(m_shell.Icons(), ElementsAre(172, 173, 174, 175, 176, 177, 171, 172, 173, 165));

    // An invalid range keeps the list it had.
    EXPECT_FALSE(m_tray.SetIconList(177, 171));
    m_tray.Animate(100, 5);
    m_tray.AnimateNextFrame();
    EXPECT_EQ(m_shell.Icons().back(), 172);
}

TEST_F(SystemTrayTest, EmptyIconListAnimatesNothing) {
    ASSERT_TRUE(Create());
    EXPECT_FALSE(m_tray.AnimateNextFrame());
}

TEST_F(SystemTrayTest, MenuAndDoubleClick) {
    ASSERT_TRUE(Create());
    // Here the default is given by position, so item 4 is drawn bold.
    EXPECT_TRUE(m_tray.SetMenuDefaultItem(4, true));

    // TrackPopupMenu returns 0x8004, which the tray passes on as the command.
    m_shell.choice = 0x8004;
    EXPECT_EQ(m_tray.OnTrayNotification(130, CSystemTray::kRightButtonUp), 1);
    ASSERT_EQ(m_shell.menu.size(), 7u);
    const char* texts[] = {"About Kavren....",          "", "Configure Kavren", "Task Scheduler",
                           "Collect Pathology Results", "", "Exit Kavren"};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_STREQ(m_shell.menu[i].text, texts[i]);
    EXPECT_EQ(m_shell.boldItem, 4);

    m_shell.choice = 0; // dismissed
    m_tray.OnTrayNotification(130, CSystemTray::kRightButtonUp);
    EXPECT_EQ(m_tray.OnTrayNotification(130, CSystemTray::kLeftButtonDoubleClick), 1);
    EXPECT_EQ(m_tray.OnTrayNotification(130, 0x200), 1) << "other mouse messages";
    // Only two commands were sent: the dismissed menu and the 0x200 message sent none, and the
    // double click sent 0x8005.
    EXPECT_THAT(m_commands, ElementsAre(0x8004u, 0x8005u));

    // Another icon's events are none of this icon's business.
    EXPECT_EQ(m_tray.OnTrayNotification(131, CSystemTray::kLeftButtonDoubleClick), 0);
    EXPECT_FALSE(m_tray.WindowProc(0x40B, 130, CSystemTray::kLeftButtonDoubleClick));
    EXPECT_EQ(m_commands.size(), 2u);

    // A default given as a command id.
    EXPECT_TRUE(m_tray.SetMenuDefaultItem(0xE141, false));
    EXPECT_TRUE(m_tray.WindowProc(0x40A, 130, CSystemTray::kLeftButtonDoubleClick));
    EXPECT_EQ(m_commands.back(), 0xE141u);
    m_tray.OnTrayNotification(130, CSystemTray::kRightButtonUp);
    EXPECT_EQ(m_shell.boldItem, 6);
}

TEST_F(SystemTrayTest, RemovedOnceAndTooltipKept) {
    ASSERT_TRUE(Create());
    EXPECT_EQ(m_tray.GetTooltipText(), "tip");
    EXPECT_TRUE(m_tray.SetTooltipText(std::string(200, 'x')));
    // A 200-character tip is cut to 127 characters.
    EXPECT_EQ(m_shell.shown.tip.size(), 127u);
    m_tray.RemoveIcon();
    // The second removal deletes nothing more: the fake counts one delete.
    m_tray.RemoveIcon();
    EXPECT_EQ(m_shell.deletes, 1);
    EXPECT_FALSE(m_shell.visible);
}

// The icon's window knows one timer id; no timer is set on it, and any
// other id is noted as invalid.
TEST_F(SystemTrayTest, TimerEventsOfTheIconWindow) {
    makeFolder("c:\\xav\\log");
    CLog* log = CLog::GetInstance();
    log->Close();
    // The log is reopened under the "TrayTimer." prefix so that this test's lines go into their
    // own dated file.
    log->SetPrefix("TrayTimer.");
    log->Open();
    log->SetDebugOptions(0xFF);
    ASSERT_TRUE(Create());
    const struct {
        uint32_t id;
        bool invalid;
    } cases[] = {{4567, false}, {43, true}, {0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string path =
            "c:\\xav\\log\\TrayTimer." + CDateStamp::GetInstance()->DateText() + ".txt";
        // The file's size before the call marks where this event's lines begin.
        const std::size_t before = readFile(path).size();
        EXPECT_TRUE(m_tray.WindowProc(CSystemTray::kTimerMessage, c.id, 0));
        const std::string lines = readFile(path).substr(before);
        EXPECT_THAT(lines, testing::HasSubstr("|CSystemTray::OnTimer(UINT nIDEvent)\r\n"));
        EXPECT_EQ(lines.find("|VDebug|Invalid Timer event caught\r\n") != std::string::npos,
                  c.invalid)
            << lines;
    }
    // No timer event, valid or not, sends a command.
    EXPECT_TRUE(m_commands.empty());
    log->Close();
}

} // namespace
