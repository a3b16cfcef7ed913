// KvConfigure as a user has it: the program on a virtual X server, its
// sheet and menus worked from the keyboard, text pasted from the desktop's
// clipboard, its message boxes answered; what it did is read from the file
// it saved and from its log.
#include "tests/support/TempDriveTree.h"
#include "tests/tray/program/DesktopUser.h"
#include "tests/tray/program/VirtualDisplay.h"
#include "tests/tray/program/XDesktop.h"

#include <QClipboard>
#include <QGuiApplication>

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Window = kv::test::XDesktop::Window;

class KvConfigureTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        for (const char* folder : {"c:\\xav\\config", "c:\\xav\\log", "c:\\xav\\security"})
            makeFolder(folder);
        ::setenv("XDG_RUNTIME_DIR", scratch().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("LSAN_OPTIONS", "suppressions=" KAVREN_SOURCE_DIR "/tests/tray/program/lsan.supp",
                 1);
        StartDisplay();
    }
    void TearDown() override {
        EndProcess(m_editor);
        m_desktop.reset();
        if (m_x)
            xcb_disconnect(m_x);
        m_clipboardOwner.reset();
        m_display.reset();
        TempDriveTree::TearDown();
    }

    // A virtual X server on a display number of its own.
    void StartDisplay() {
        m_display = std::make_unique<kv::test::VirtualDisplay>("1024x768x24");
        const std::string& display = m_display->name();
        ASSERT_FALSE(display.empty()) << "the virtual X server (Xvfb) did not start";
        ::setenv("DISPLAY", display.c_str(), 1);
        m_desktop = std::make_unique<kv::test::XDesktop>(display);
        ASSERT_TRUE(m_desktop->Connected());
        m_x = xcb_connect(display.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_x), 0);
    }

    // Waits until the window has the keyboard: keys sent before would
    // reach a window that has not yet given any of its controls the focus.
    bool HasKeyboard(Window window) {
        return Until(
            [&] {
                xcb_get_input_focus_reply_t* reply =
                    xcb_get_input_focus_reply(m_x, xcb_get_input_focus(m_x), nullptr);
                const bool focused = reply && reply->focus == window;
                std::free(reply);
                return focused;
            },
            60s);
    }

    // The program, as the tray starts it: no arguments, as the desktop user;
    // its output kept.
    void StartEditor() {
        const std::string build =
            std::getenv("KAVREN_BUILD_DIR") ? std::getenv("KAVREN_BUILD_DIR") : KAVREN_BUILD_DIR;
        const std::string program = build + "/bin/KvConfigure";
        const std::string output = scratch() + "/editor.out";
        const passwd* user = nullptr;
        ASSERT_TRUE(kv::test::PrepareDesktopUser(scratch(), build, user));
        m_editor = ::fork();
        if (m_editor == 0) {
            std::FILE* out = std::fopen(output.c_str(), "w");
            ::dup2(::fileno(out), 1);
            ::dup2(::fileno(out), 2);
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 ||
                         ::setuid(user->pw_uid) != 0))
                ::_exit(126);
            ::execl(program.c_str(), "KvConfigure", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(m_editor, 0);
    }
    // How the program ended: its exit code, -1 while it runs on.
    int WaitForExit(std::chrono::seconds limit) {
        int status = 0;
        const bool ended =
            Until([&] { return ::waitpid(m_editor, &status, WNOHANG) == m_editor; }, limit);
        if (!ended)
            return -1;
        m_editor = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    static void EndProcess(pid_t& pid) {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    // Waits for the condition; the test's own clipboard keeps answering
    // the program meanwhile.
    static bool Until(const std::function<bool()>& condition, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (QGuiApplication::instance())
                QGuiApplication::processEvents();
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // The program's windows on the screen, the newest last (its sheet,
    // then a menu or a message box over it).
    std::vector<Window> Windows() {
        std::vector<Window> shown = m_desktop->ShownWindows("KvConfigure");
        std::sort(shown.begin(), shown.end());
        return shown;
    }
    // The window that comes up over those there now.
    Window NextWindow(const std::vector<Window>& before) {
        Window next = 0;
        Until(
            [&] {
                for (Window w : Windows())
                    if (std::find(before.begin(), before.end(), w) == before.end())
                        next = w;
                return next != 0;
            },
            60s);
        return next;
    }
    void Keys(Window window, std::initializer_list<uint32_t> keysyms) {
        for (uint32_t keysym : keysyms)
            m_desktop->Key(window, keysym);
    }
    // The menu's "Save": the menu bar from the keyboard (Alt, then Down
    // opens "Tasks" on its first entry), six entries down.
    void MenuSave(Window sheet) {
        Keys(sheet, {XK_Alt_L, XK_Down});
        const Window menu = NextWindow({sheet});
        ASSERT_NE(menu, 0u) << Log();
        Keys(menu, {XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Return});
        EXPECT_TRUE(Until(
            [&] {
                return Count(Log(), "File [c:\\xav\\config\\KavrenConfig.xml] "
                                    "written") > m_saves;
            },
            60s))
            << Log();
        ++m_saves;
    }
    // Puts the text on the desktop's clipboard, owned by this test.
    void Clipboard(const QString& text) {
        if (!m_clipboardOwner) {
            static int argc = 1;
            static char name[] = "configure_program_tests";
            static char* argv[] = {name, nullptr};
            m_clipboardOwner = std::make_unique<QGuiApplication>(argc, argv);
        }
        QGuiApplication::clipboard()->setText(text);
        QGuiApplication::processEvents();
    }
    // Pastes into the focused edit through its own menu (the Menu key,
    // then "&Paste").
    void Paste(Window sheet) {
        m_desktop->Key(sheet, XK_Menu);
        const Window menu = NextWindow({sheet});
        ASSERT_NE(menu, 0u) << Log();
        m_desktop->Key(menu, XK_p);
        const auto shown = [&](Window w) {
            const std::vector<Window> now = Windows();
            return std::find(now.begin(), now.end(), w) != now.end();
        };
        EXPECT_TRUE(Until([&] { return !shown(menu); }, 60s));
    }

    std::string Output() const {
        std::ifstream in(scratch() + "/editor.out", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string Log() const {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(host("c:\\xav\\log")))
            if (entry.path().filename().string().rfind("KvConfigure.", 0) == 0) {
                std::ifstream in(entry.path(), std::ios::binary);
                all.append(std::istreambuf_iterator<char>(in), {});
            }
        return all;
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // The sheet, once it is up and has shown its first page.
    Window Sheet() {
        const Window sheet = NextWindow({});
        EXPECT_TRUE(HasKeyboard(sheet)) << Log();
        return sheet;
    }
    // The file with one attribute's value replaced.
    static std::string With(std::string text, const std::string& attribute,
                            const std::string& value) {
        const size_t start = text.find(attribute + "=\"") + attribute.size() + 2;
        text.replace(start, text.find('"', start) - start, value);
        return text;
    }
    static std::string Fixture() {
        std::ifstream in(KAVREN_SOURCE_DIR "/tests/configure/data/editor-full.xml",
                         std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    static constexpr const char* kConfigFile = "c:\\xav\\config\\KavrenConfig.xml";
    xcb_connection_t* m_x = nullptr;
    std::unique_ptr<kv::test::VirtualDisplay> m_display;
    pid_t m_editor = -1;
    std::unique_ptr<kv::test::XDesktop> m_desktop;
    std::unique_ptr<QGuiApplication> m_clipboardOwner;
    size_t m_saves = 0;
};

TEST_F(KvConfigureTest, ASaveForAChangeElsewhereKeepsTextsLongerThanTheirFields) {
    // A 42-character host and a 141-character results folder.
    std::string file = With(Fixture(), "primary", "mq1.lab.example.practice-networks.internal");
    file = With(file, "folder", "c:\\" + std::string(138, 'r'));
    file = With(file, "keyid", "0x" + std::string(160, 'A'));
    writeFile(kConfigFile, file);
    StartEditor();
    const Window sheet = Sheet();
    ASSERT_NE(sheet, 0u) << Output();

    // The Folders tab; its first edit, then Copy Folder 1, at its end: "x".
    Keys(sheet, {XK_Right, XK_Tab, XK_Tab, XK_End, XK_x});
    ASSERT_TRUE(
        Until([&] { return Log().find("OnChangeFolderCopy1()") != std::string::npos; }, 60s))
        << Log();
    MenuSave(sheet);
    EXPECT_EQ(readFile(kConfigFile), With(file, "c1", "c:\\copy1x"));

    // Saved, nothing is asked on the way out.
    m_desktop->Key(sheet, XK_Escape);
    EXPECT_EQ(WaitForExit(60s), 0) << Log();
}

TEST_F(KvConfigureTest, AHostPastedWithItsLineBreakIsRefusedAtTheField) {
    writeFile(kConfigFile, Fixture());
    StartEditor();
    const Window sheet = Sheet();
    ASSERT_NE(sheet, 0u);
    // The Message Queues tab; Host is its eighth edit, taken whole.
    Keys(sheet, {XK_Right, XK_Right});
    for (int i = 0; i < 8; ++i)
        m_desktop->Key(sheet, XK_Tab);

    Clipboard("127.0.0.1\n");
    Paste(sheet);
    const Window box = NextWindow({sheet});
    ASSERT_NE(box, 0u) << "no message box\n" << Log();
    ASSERT_TRUE(HasKeyboard(box));
    EXPECT_NE(Log().find("|ERROR |A change of field [1008] was refused"), std::string::npos);
    m_desktop->Key(box, XK_Return);
    ASSERT_TRUE(Until([&] { return Windows().size() == 1; }, 60s));
    ASSERT_TRUE(HasKeyboard(sheet));

    // The field goes on taking what it may: the paste lands where the
    // refused one began.
    Clipboard("-2");
    Paste(sheet);
    ASSERT_TRUE(Until([&] { return Log().find("OnChangeMqHost()") != std::string::npos; }, 60s))
        << Log();
    EXPECT_EQ(Windows().size(), 1u) << "nothing more to refuse";
    MenuSave(sheet);
    const std::string saved = readFile(kConfigFile);
    EXPECT_EQ(saved, With(Fixture(), "primary", "mq1.lab.ex-2ample"));
    EXPECT_EQ(saved.find("&#10;"), std::string::npos);
}

TEST_F(KvConfigureTest, AFileThatCannotBeReadIsReportedAtTheLineOfItsFault) {
    // An older editor's Latin-1 letter on line 15.
    const std::string file = With(Fixture(), "folder", "c:\\r\xe9sultats");
    writeFile(kConfigFile, file);
    StartEditor();
    const Window box = NextWindow({});
    ASSERT_NE(box, 0u) << Output();
    ASSERT_TRUE(HasKeyboard(box));
    EXPECT_NE(Log().find("|ERROR |Cannot read [c:\\xav\\config\\KavrenConfig.xml]: "
                         "c:\\xav\\config\\KavrenConfig.xml line 15 column 23: the byte 0xE9 is "
                         "not part of a UTF-8 character"),
              std::string::npos)
        << Log();
    m_desktop->Key(box, XK_Return);
    EXPECT_EQ(WaitForExit(60s), 0) << Log();
    EXPECT_EQ(readFile(kConfigFile), file);
}

} // namespace

// Font configuration and the desktop bus keep caches for the life of the
// process on purpose; they are not the test's leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libdbus-1\n";
}
