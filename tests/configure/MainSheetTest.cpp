// The sheet: its tabs and menu, the probe of the client's run mutex, and
// every way out of the editor in both access modes.
#include "tests/configure/EditorFixture.h"

#include "configure/MainSheet.h"
#include "platform/sync/NamedMutex.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QTabWidget>

#include <atomic>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace configure::test {
namespace {

using Dialog = CPrompts::Dialog;

// Fixture for the sheet's own behaviour; each test starts from the full fixture file.
class MainSheetTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        writeFile(kConfigFile, FullFixture());
    }
    // A change as a page makes it.
    static void Change(CMainSheet& sheet) {
        sheet.show();
        sheet.SetActivePage(&sheet.QueuesPage());
        sheet.QueuesPage().Edit(1009)->setText("CHANGED.DATA");
    }
    static void LogIn(CMainSheet& sheet) {
        CLoginPage& login = sheet.LoginPage();
        login.EnsureInitialised();
        // The expected code is computed for the site name shown on the Login page and entered as a
        // user would, then confirmed with OnPinEntered.
        login.Edit(2012)->setText(QString::fromStdString(CLoginPage::ExpectedCode("VELSITE01")));
        login.OnPinEntered();
        // As in any helper, this ASSERT ends only LogIn; the tests' later checks then fail on
        // their own.
        ASSERT_FALSE(CConfiguration::GetInstance()->IsReadOnly());
    }
    // Saved is true only when the file on disk holds the marker Change put in the Queues edit.
    bool Saved() const { return readFile(kConfigFile).find("CHANGED.DATA") != std::string::npos; }
};

TEST_F(MainSheetTest, PagesStandInTheirTabOrderAndTheMenuReachesThem) {
    CMainSheet sheet;
    const char* captions[] = {"Login", "Folders", "Message Queues", "PIT / HL7",
                              "Debug", "Crypto",  "Scheduler"};
    ASSERT_EQ(sheet.GetPageCount(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(sheet.GetPage(i)->Caption().toStdString(), captions[i]);
    EXPECT_EQ(sheet.windowTitle().toStdString(), "Kavren Configuration Program v2.7");
    // The Login page is active first on a fresh sheet.
    EXPECT_EQ(sheet.GetActivePage(), &sheet.LoginPage());

    const struct {
        unsigned id;
        CEditorPage* page;
    } items[] = {{ID_QUEUES, &sheet.QueuesPage()},         {ID_DEBUG_LEVELS, &sheet.DebugPage()},
                 {ID_FILE_PATHS, &sheet.FolderPage()},     {ID_ACKS, &sheet.AckPage()},
                 {ID_PROCESS_CONTROL, &sheet.DebugPage()}, {ID_SCHEDULER, &sheet.SchedulerPage()}};
    // Each command starts from the Login page, so a command that does nothing fails the check;
    // Process Control and Debug Levels both lead to the Debug page.
    for (const auto& item : items) {
        sheet.SetActivePage(&sheet.LoginPage());
        sheet.OnCommand(item.id, 0);
        // On failure the command id is printed in hex.
        EXPECT_EQ(sheet.GetActivePage(), item.page) << std::hex << item.id;
    }
    // The menu bar carries the commands under their texts.
    QStringList texts;
    // The items of all the menus are joined in bar order, so the single string also checks their
    // order across menus.
    for (QAction* popup : sheet.MenuBar()->actions())
        for (QAction* action : popup->menu()->actions())
            texts << action->text();
    EXPECT_EQ(texts.join(","), "Queues,Debug Levels,File Paths,Scheduler,ACKs,Process Control,"
                               "Save,Exit,About");
}

// Enter itself, sent as a key, is KeyboardTest's.
TEST_F(MainSheetTest, CommandOneIsSwallowedAndAboutShowsTheAboutBox) {
    // Command IDOK returns true and leaves the sheet open even with a change pending.
    CMainSheet sheet;
    Change(sheet);
    EXPECT_TRUE(sheet.OnCommand(IDOK, 0));
    EXPECT_FALSE(sheet.IsClosed());
    // The prompts fake takes its answers from this queue in order.
    prompts.answers = {IDOK};
    sheet.OnCommand(ID_ABOUT, 0);
    EXPECT_EQ(prompts.shown, std::vector<Dialog>{Dialog::About});
}

TEST_F(MainSheetTest, TheWindowOpensCentredWithTheLoginPagesFonts) {
    CMainSheet sheet;
    sheet.show();
    QApplication::processEvents();
    const QRect area = sheet.screen()->availableGeometry();
    // A tolerance of one pixel allows for rounding when halving an odd size.
    EXPECT_LE(std::abs(sheet.frameGeometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(sheet.frameGeometry().center().y() - area.center().y()), 1);
    EXPECT_LT(sheet.width(), area.width());

    const struct {
        const char* shown;
        int pixels;
    } labels[] = {{"VELSITE01", 16}, {"Read Only", 8}};
    for (const auto& label : labels) {
        QLabel* found = nullptr;
        // If several labels match, the last one found is checked.
        for (QLabel* candidate : sheet.LoginPage().findChildren<QLabel*>())
            if (candidate->text() == label.shown)
                found = candidate;
        ASSERT_NE(found, nullptr) << label.shown;
        EXPECT_EQ(found->font().pixelSize(), label.pixels) << label.shown;
        EXPECT_TRUE(found->font().bold()) << label.shown;
    }
}

TEST_F(MainSheetTest, OpeningAndLeavingAtOnceWritesNothing) {
    // A file with an empty root replaces the full fixture for this test.
    writeFile(kConfigFile, "<?xml version='1.0' ?>\r\n<Kavren>\r\n</Kavren>\r\n");
    const std::string before = readFile(kConfigFile);
    // Each pass builds and destroys its own sheet, once leaving by the Exit command and once by
    // closing; with no change, neither route prompts or writes.
    for (bool exitCommand : {true, false}) {
        CMainSheet sheet;
        if (exitCommand)
            sheet.OnCommand(ID_EXIT, 0);
        else
            sheet.close();
        EXPECT_TRUE(sheet.IsClosed());
    }
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(readFile(kConfigFile), before);
}

TEST_F(MainSheetTest, MenuSaveWritesInEitherModeAndTheSheetStaysOpen) {
    CMainSheet sheet;
    Change(sheet);
    // The sheet is still read-only here, and the menu's Save writes anyway.
    ASSERT_TRUE(CConfiguration::GetInstance()->IsReadOnly());
    sheet.OnCommand(ID_SAVE, 0);
    EXPECT_TRUE(Saved());
    EXPECT_FALSE(CConfiguration::GetInstance()->IsDirty());
    EXPECT_FALSE(sheet.IsClosed());
}

// Every row of the ways out, one case each.
struct WayOut {
    const char* name;
    // True runs LogIn first, leaving read-only mode.
    bool readWrite;
    bool exitCommand; // else the close button (Esc runs the same check)
    // Answers fed to the prompts fake, used in order; every one must be consumed.
    std::vector<int> answers;
    // Dialogs the sheet must show, in order.
    std::vector<Dialog> shown;
    // Whether the change must be on disk afterwards.
    bool saved;
    // Whether the sheet must end closed.
    bool closed;
};

void PrintTo(const WayOut& way, std::ostream* out) {
    *out << way.name;
}

class WaysOutTest : public MainSheetTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(WaysOutTest, AsTheModeAndTheAnswersDecide) {
    const WayOut& way = GetParam();
    CMainSheet sheet;
    if (way.readWrite)
        LogIn(sheet);
    Change(sheet);
    prompts.answers.assign(way.answers.begin(), way.answers.end());
    if (way.exitCommand)
        sheet.OnCommand(ID_EXIT, 0);
    else
        sheet.close();
    EXPECT_EQ(prompts.shown, way.shown);
    EXPECT_EQ(Saved(), way.saved);
    EXPECT_EQ(sheet.IsClosed(), way.closed);
    // A row listing more answers than the sheet asked for fails here.
    EXPECT_TRUE(prompts.answers.empty());
}

// In read-write mode, Cancel to the first Save prompt on Exit brings a second one, and its answer
// decides; in read-only mode, a dismissed warning keeps the sheet open on Exit but not on close.
INSTANTIATE_TEST_SUITE_P(
    Rows, WaysOutTest,
    ::testing::Values(
        WayOut{"ReadWriteExitSave", true, true, {IDOK}, {Dialog::SaveData}, true, true},
        WayOut{"ReadWriteExitQuitThenSave",
               true,
               true,
               {IDCANCEL, IDOK},
               {Dialog::SaveData, Dialog::SaveData},
               true,
               true},
        WayOut{"ReadWriteExitQuitTwice",
               true,
               true,
               {IDCANCEL, IDCANCEL},
               {Dialog::SaveData, Dialog::SaveData},
               false,
               true},
        WayOut{"ReadWriteCloseSave", true, false, {IDOK}, {Dialog::SaveData}, true, true},
        WayOut{"ReadWriteCloseQuit", true, false, {IDCANCEL}, {Dialog::SaveData}, false, true},
        WayOut{
            "ReadOnlyExitConfirmed", false, true, {IDOK}, {Dialog::LostDataWarning}, false, true},
        WayOut{"ReadOnlyExitDismissedStaysOpen",
               false,
               true,
               {IDCANCEL},
               {Dialog::LostDataWarning},
               false,
               false},
        WayOut{"ReadOnlyCloseEndsWhateverTheAnswer",
               false,
               false,
               {IDCANCEL},
               {Dialog::LostDataWarning},
               false,
               true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainSheetTest, ReadOnlyLeftOpenCanLogInAndLeaveWithTheSavePrompt) {
    CMainSheet sheet;
    Change(sheet);
    prompts.answers = {IDCANCEL};
    // The Cancel answer to the read-only warning keeps the sheet open, which the next assert
    // requires.
    sheet.OnCommand(ID_EXIT, 0);
    ASSERT_FALSE(sheet.IsClosed());
    // After logging in, Exit goes through the Save prompt instead of the warning, and OK saves.
    LogIn(sheet);
    prompts.answers = {IDOK};
    sheet.OnCommand(ID_EXIT, 0);
    EXPECT_TRUE(Saved());
    EXPECT_TRUE(sheet.IsClosed());
}

TEST_F(MainSheetTest, ARefusedSaveIsExplainedAndKeepsTheChangesOnScreen) {
    CMainSheet sheet;
    LogIn(sheet);
    Change(sheet);
    // Something takes the file's place that no save can replace.
    ASSERT_EQ(::unlink(host(kConfigFile).c_str()), 0);
    makeFolder(kConfigFile);

    sheet.OnCommand(ID_SAVE, 0);
    // Exactly one message is expected, and it must contain the refusal text.
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_NE(prompts.messages[0].find("could not be saved"), std::string::npos);
    EXPECT_TRUE(CConfiguration::GetInstance()->IsDirty());

    // Exit answered OK meets the same refusal: a second message, the sheet stays open, and the
    // edit keeps its text.
    prompts.answers = {IDOK};
    sheet.OnCommand(ID_EXIT, 0);
    EXPECT_FALSE(sheet.IsClosed());
    EXPECT_EQ(prompts.messages.size(), 2u);
    EXPECT_EQ(sheet.QueuesPage().Edit(1009)->text().toStdString(), "CHANGED.DATA");
    EXPECT_TRUE(CConfiguration::GetInstance()->IsDirty());

    prompts.answers = {IDOK};
    // Closing fails the same way and adds a third message.
    sheet.close();
    EXPECT_FALSE(sheet.IsClosed());
    EXPECT_EQ(prompts.messages.size(), 3u);
}

// The client probe tests write no configuration file; they deal only with the named mutex.
class ClientProbeTest : public EditorFixture {};

TEST_F(ClientProbeTest, NoMutexMeansNoClient) {
    EXPECT_FALSE(CMainSheet::IsClientRunning());
}

TEST_F(ClientProbeTest, AMutexThatNobodyOwnsMeansNoClientAndStaysFree) {
    kv::sync::CNamedMutex mine;
    // Created by this thread but not owned.
    ASSERT_TRUE(mine.Create("KAVREN_ALREADY_RUNNING", false).ok());
    EXPECT_FALSE(CMainSheet::IsClientRunning());
    // The probe did not keep it.
    std::thread other([] {
        kv::sync::CNamedMutex again;
        ASSERT_TRUE(again.Open("KAVREN_ALREADY_RUNNING").ok());
        EXPECT_EQ(again.Wait(0), kv::sync::WAIT_OBJECT_0);
        again.Release();
    });
    other.join();
}

TEST_F(ClientProbeTest, AnOwnedMutexWarnsBeforeTheSheet) {
    // owned and done form a handshake between the threads, so the probe runs only while the other
    // thread holds the mutex.
    std::atomic<bool> owned{false}, done{false};
    std::thread live([&] {
        kv::sync::CNamedMutex held;
        // Created owned, so the mutex is held from the start.
        ASSERT_TRUE(held.Create("KAVREN_ALREADY_RUNNING", true).ok());
        owned = true;
        while (!done)
            std::this_thread::yield();
        held.Release();
    });
    while (!owned)
        std::this_thread::yield();
    EXPECT_TRUE(CMainSheet::IsClientRunning());
    prompts.answers = {IDOK};
    {
        CMainSheet sheet;
        // With a client found, building the sheet shows the data loss warning once, answered OK,
        // and the sheet still builds all seven pages.
        EXPECT_EQ(prompts.shown, std::vector<Dialog>{Dialog::DataLossWarning});
        EXPECT_EQ(sheet.GetPageCount(), 7);
    }
    done = true;
    live.join();
}

TEST_F(ClientProbeTest, AMutexLeftByAnEndedClientCountsAsRunningAndIsReleased) {
    // keep stays open in this process while the child runs.
    kv::sync::CNamedMutex keep;
    ASSERT_TRUE(keep.Create("KAVREN_ALREADY_RUNNING", false).ok());
    const pid_t child = ::fork();
    // The child takes the mutex and exits without releasing it.
    if (child == 0) {
        kv::sync::CNamedMutex taken;
        const bool ok =
            taken.Open("KAVREN_ALREADY_RUNNING").ok() && taken.Wait(0) == kv::sync::WAIT_OBJECT_0;
        ::_exit(ok ? 0 : 1); // ends owning it
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit status of zero means the child got ownership before it ended.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The first probe counts the abandoned mutex as a running client; the second finds it free, so
    // the ownership the first wait received was released.
    EXPECT_TRUE(CMainSheet::IsClientRunning());
    // The abandoned wait's ownership was given back.
    EXPECT_FALSE(CMainSheet::IsClientRunning());
}

} // namespace
} // namespace configure::test
