// KvSysTray as a user has it: on a desktop (a virtual X server) with a
// notification area (trayer), its icon shown, the client started in a
// scheduled minute, a second instance turned away; its icon clicked, its
// menu used, and its self-upgrade from a local update server.

#include "platform/fs/DriveTree.h"
#include "platform/sync/NamedMutex.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/SuiteAccountTree.h"
#include "tests/support/TempDriveTree.h"
#include "tests/tray/program/DesktopUser.h"
#include "tests/tray/program/VirtualDisplay.h"
#include "tests/tray/program/XDesktop.h"
#include "tests/tray_update/HttpsTestServer.h"

#include <X11/keysym.h>
#include <openssl/evp.h>

#include <gmock/gmock.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A child process that is ended with the test.
class Child {
public:
    Child() = default;
    ~Child() { Stop(); }
    // As `user` when one is given (the tray program runs as the desktop
    // user, never as root), with `groups` as its supplementary groups.
    bool Start(const std::vector<std::string>& argv, const std::string& output,
               const passwd* user = nullptr, const std::vector<gid_t>& groups = {}) {
        m_pid = ::fork();
        if (m_pid == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setpgid(0, 0);
            if (user && (::setgroups(groups.size(), groups.data()) != 0 ||
                         ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0))
                ::_exit(126);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        return m_pid > 0;
    }
    void Signal(int signal) {
        if (m_pid > 0)
            ::kill(m_pid, signal);
    }
    bool Running() {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_status = status;
            return false;
        }
        return true;
    }
    // How it ended ("exit code 0", "signal 11"), empty while it runs.
    std::string Ended() {
        if (Running() || m_status < 0)
            return {};
        if (WIFEXITED(m_status))
            return "exit code " + std::to_string(WEXITSTATUS(m_status));
        return "signal " + std::to_string(WTERMSIG(m_status));
    }
    void Stop() {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 100 && Running(); ++i)
            std::this_thread::sleep_for(20ms);
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer;
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

template <class F> bool WaitFor(F&& condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

class KvSysTrayTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        m_build =
            std::getenv("KAVREN_BUILD_DIR") ? std::getenv("KAVREN_BUILD_DIR") : KAVREN_BUILD_DIR;
        for (const char* folder : {"c:\\xav\\bin", "c:\\xav\\config", "c:\\xav\\log"})
            makeFolder(folder);
        // A stand-in client that notes the queue manager it was given.
        const std::string client = host("c:\\xav\\bin\\Kavren.exe");
        writeFile("c:\\xav\\bin\\Kavren.exe",
                  "#!/bin/sh\necho \"$MQSERVER\" >> '" + host("c:\\xav\\bin") + "/ran.txt'\n");
        ::chmod(client.c_str(), 0755);
        ::setenv("XDG_RUNTIME_DIR", scratch().c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the notification area is trayer's
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("LSAN_OPTIONS", "suppressions=" KAVREN_SOURCE_DIR "/tests/tray/program/lsan.supp",
                 1);
        StartDisplay();
    }
    void TearDown() override {
        m_tray.Stop();
        m_area.Stop();
        m_x.reset();
        TempDriveTree::TearDown();
    }

    void StartDisplay() {
        m_x = std::make_unique<kv::test::VirtualDisplay>("800x600x24");
        m_display = m_x->name();
        if (!m_display.empty())
            ::setenv("DISPLAY", m_display.c_str(), 1);
    }

    std::string Log() const {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(host("c:\\xav\\log")))
            if (entry.path().filename().string().rfind("KvSysTrayTool.", 0) == 0)
                all += readFile("c:\\xav\\log\\" + entry.path().filename().string());
        return all;
    }

    // Whether the program's icon window sits inside trayer's panel.
    bool IconInPanel() const {
        const std::string tree = Capture("xwininfo -root -tree 2>/dev/null");
        const size_t panel = tree.find("(\"panel\" \"trayer\")");
        return panel != std::string::npos &&
               tree.find("(\"KvSysTray\" \"KvSysTray\")", panel) != std::string::npos;
    }

    // Run times for today: this minute and the `count` - 1 after it.
    void ScheduleFromNow(int count) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        const char* days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                              "Thursday", "Friday", "Saturday"};
        std::string schedule = "<?xml version=\"1.0\" ?>\r\n<Xav>\r\n<Scheduler>\r\n";
        for (int i = 0; i < count; ++i) {
            const int minutes = (local.tm_hour * 60 + local.tm_min + i) % 1440;
            schedule += std::string("<") + days[local.tm_wday] + " hour=\"" +
                        std::to_string(minutes / 60) + "\" minute=\"" +
                        std::to_string(minutes % 60) + "\" />\r\n";
        }
        writeFile("c:\\xav\\config\\schedule.xml", schedule + "</Scheduler>\r\n</Xav>\r\n");
    }

    // The program, then the notification area (the program keeps trying
    // until the area is there, as at log-on); true once its icon is shown.
    bool StartOnTheDesktop() {
        if (!StartTray())
            return false;
        std::this_thread::sleep_for(500ms);
        if (!m_area.Start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                           "--width", "200", "--height", "24"},
                          scratch() + "/trayer.out"))
            return false;
        m_desktop = std::make_unique<kv::test::XDesktop>(m_display);
        return WaitFor([&] { return IconInPanel() && Icon() != 0; }, 40s);
    }
    std::string Program() const { return m_build + "/bin/KvSysTray"; }
    // The program as the desktop user: the tests' own account, or, for
    // tests run as root, "nobody", whose drive tree, runtime and state
    // folders the test's then are.
    virtual bool StartTray() {
        const passwd* user = nullptr;
        return kv::test::PrepareDesktopUser(scratch(), m_build, user) &&
               m_tray.Start({Program()}, scratch() + "/tray.out", user);
    }
    // What the program printed.
    std::string Output() const {
        std::ifstream in(scratch() + "/tray.out", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    kv::test::XDesktop::Window Icon() const {
        return m_desktop->WindowInside("trayer", "KvSysTray");
    }
    // The program's shown windows other than its icon: its popup menu.
    std::vector<kv::test::XDesktop::Window> Popups() const {
        std::vector<kv::test::XDesktop::Window> popups;
        const auto icon = Icon();
        for (auto window : m_desktop->ShownWindows("KvSysTray"))
            if (window != icon)
                popups.push_back(window);
        return popups;
    }
    // A right click on the icon; true when the menu came up.
    // The icon's menu, clicked for again while none has opened: under load
    // the panel may take a moment before the icon takes clicks.
    bool OpenMenu() {
        for (int tries = 0; tries < 5; ++tries) {
            m_desktop->Click(Icon(), 3);
            if (WaitFor([&] { return !Popups().empty(); }, 8s))
                return true;
        }
        return false;
    }
    // A double click on the icon, again while none has reached it: under
    // load the panel may take a moment before the icon takes clicks.
    void DoubleClickUntilARunStarts() {
        for (int tries = 0; tries < 5; ++tries) {
            m_desktop->Click(Icon(), 1, 2);
            if (WaitFor([&] { return Log().find("CMainFrame::OnAnimate()") != std::string::npos; },
                        10s))
                return;
        }
    }
    // The entry `steps` down the open menu (separators are skipped: 4 is
    // "Collect Pathology Results"), chosen with the keyboard.
    void Choose(int steps) {
        const auto popup = Popups().front();
        for (int i = 0; i < steps; ++i)
            m_desktop->Key(popup, XK_Down);
        m_desktop->Key(popup, XK_Return);
    }
    // Whether a window with this title is on the desktop.
    static bool WindowTitled(const std::string& title) {
        return Capture("xwininfo -root -tree 2>/dev/null").find("\"" + title + "\"") !=
               std::string::npos;
    }
    // The program, waited for until it has ended on its own; how it ended.
    std::string Ending(std::chrono::seconds limit) {
        WaitFor([&] { return !m_tray.Running(); }, limit);
        return m_tray.Ended();
    }
    // A program of the stand-in's that notes its process id in `pidFile`
    // (in c:\xav\bin) and then waits a while.
    void InstallWaitingProgram(const std::string& path, const std::string& pidFile) {
        writeFile(path, "#!/bin/sh\necho $$ > '" + host("c:\\xav\\bin") + "/" + pidFile +
                            "'\nexec sleep 120\n");
        ::chmod(host(path).c_str(), 0755);
    }
    // The process id a waiting program noted, once it has; 0 if it never did.
    pid_t Noted(const std::string& pidFile) const {
        const std::string path = "c:\\xav\\bin\\" + pidFile;
        if (!WaitFor([&] { return readFile(path).find('\n') != std::string::npos; }, 30s))
            return 0;
        return static_cast<pid_t>(std::stol(readFile(path)));
    }
    int ClientRuns() const {
        const std::string ran = readFile("c:\\xav\\bin\\ran.txt");
        return static_cast<int>(std::count(ran.begin(), ran.end(), '\n'));
    }

    std::string m_build;
    std::string m_display;
    std::unique_ptr<kv::test::VirtualDisplay> m_x;
    Child m_area, m_tray;
    std::unique_ptr<kv::test::XDesktop> m_desktop;
};

TEST_F(KvSysTrayTest, IconShownScheduledMinuteRunsTheClientSecondInstanceQuits) {
    if (m_display.empty())
        GTEST_SKIP() << "the virtual X server (Xvfb) could not be started";

    // Run times in this minute and the next two, today: the first tick,
    // 15 seconds after the start, falls into one of them.
    ScheduleFromNow(3);
    const std::string program = Program();
    EXPECT_TRUE(StartOnTheDesktop()) << Capture("xwininfo -root -tree") << Log();
    EXPECT_TRUE(WaitFor([&] { return exists("c:\\xav\\bin\\ran.txt"); }, 60s)) << Log();
    EXPECT_THAT(readFile("c:\\xav\\bin\\ran.txt"),
                testing::MatchesRegex("remote\\.access/TCP/localhost\\(15(0[5-9]|10)\\)\n"));
    EXPECT_TRUE(m_tray.Running());

    auto second = [&] { return kv::test::RunProgram(program, {}, {}, 60s).exitCode; };
    EXPECT_EQ(::geteuid() == 0 ? kv::test::OtherAccount::Run(second) : second(), 0);
    EXPECT_THAT(Log(), testing::HasSubstr("|VDebug|KvSysTray already running, aborting startup"));
    EXPECT_TRUE(m_tray.Running()) << "the first instance stays";
}

// Root's tray program would run every client, editor and upgrade it starts
// as root: started as root, the program says why and does nothing at all,
// not even open its log.
TEST_F(KvSysTrayTest, TheProgramDoesNotRunAsRoot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the tests do not run as root";
    const kv::test::ProgramOutcome run = kv::test::RunProgram(Program(), {}, {}, 60s);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_THAT(run.output, testing::HasSubstr(
                                "ERROR - KvSysTray does not run as root: start it in the desktop "
                                "session of a member of the suite's group, as that member - "
                                "nothing done\n"));
    EXPECT_TRUE(std::filesystem::is_empty(host("c:\\xav\\log")));
    EXPECT_FALSE(std::filesystem::exists(scratch() + "/run/mutex"));
}

// A client the batch cannot run (here: none installed) is an error in the
// program's log, not just "Kavren Completed".
TEST_F(KvSysTrayTest, MissingClientIsAnErrorInTheLog) {
    if (m_display.empty())
        GTEST_SKIP() << "the virtual X server (Xvfb) could not be started";
    std::filesystem::remove(host("c:\\xav\\bin\\Kavren.exe"));
    ASSERT_TRUE(StartOnTheDesktop()) << Log();
    DoubleClickUntilARunStarts();
    ASSERT_TRUE(WaitFor([&] { return Log().find("Kavren Completed") != std::string::npos; }, 30s))
        << Log();
    const std::string log = Log();
    const std::string line =
        "|ERROR |RunNow.bat could not run the client: 'c:\\xav\\bin\\Kavren' is not "
        "recognized as an internal or external command, operable program or batch file.\r\n";
    ASSERT_THAT(log, testing::HasSubstr(line));
    EXPECT_LT(log.find(line), log.find("Kavren Completed"));
}

// The end of the session (log-out: SIGTERM, then SIGHUP) closes the
// program as its exit command does, wherever it is: its log closed, its
// instance mutex released, a client under way left to finish on its own.
// However the signals come, also again and again until the program has
// gone, it ends with 0, never by one of them.
TEST_F(KvSysTrayTest, EndOfTheSessionClosesAsTheExitCommandDoes) {
    if (m_display.empty())
        GTEST_SKIP() << "the virtual X server (Xvfb) could not be started";
    enum class Busy { Nothing, ExitWarning, ClientRun };
    const struct {
        const char* what;
        Busy busy;
        bool untilGone;
    } cases[] = {
        {"at rest", Busy::Nothing, false},
        {"exit warning open", Busy::ExitWarning, false},
        {"client running", Busy::ClientRun, false},
        {"at rest, SIGHUP and SIGTERM until it has gone", Busy::Nothing, true},
    };
    InstallWaitingProgram("c:\\xav\\bin\\Kavren.exe", "client.pid");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The notification area is up after the first start.
        if (&c == &cases[0]) {
            ASSERT_TRUE(StartOnTheDesktop()) << Log();
        } else {
            ASSERT_TRUE(StartTray());
            ASSERT_TRUE(WaitFor([&] { return Icon() != 0; }, 40s)) << Log();
        }
        const std::size_t logged = Log().size();
        pid_t client = 0;
        if (c.busy == Busy::ExitWarning) {
            ASSERT_TRUE(OpenMenu()) << Log();
            Choose(5);
            ASSERT_TRUE(WaitFor([&] { return WindowTitled("Exit Warning"); }, 20s)) << Log();
        } else if (c.busy == Busy::ClientRun) {
            DoubleClickUntilARunStarts();
            client = Noted("client.pid");
            ASSERT_GT(client, 0) << Log();
        }
        m_tray.Signal(SIGTERM);
        m_tray.Signal(SIGHUP);
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (c.untilGone && m_tray.Running() && std::chrono::steady_clock::now() < end) {
            m_tray.Signal(SIGHUP);
            m_tray.Signal(SIGTERM);
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(Ending(30s), "exit code 0") << Output() << Log();
        const std::string log = Log().substr(logged);
        EXPECT_THAT(log, testing::HasSubstr("|CMainFrame::OnEndSession()\r\n"));
        EXPECT_THAT(log, testing::HasSubstr("|Exit application called!\r\n"));
        EXPECT_THAT(log, testing::HasSubstr("|~CMainFrame()\r\n"));
        EXPECT_THAT(log, testing::HasSubstr("LOG CLOSED"));
        if (client > 0) {
            EXPECT_EQ(::kill(client, 0), 0) << "the client was ended with the program";
            ::kill(client, SIGKILL);
        }
        // Nobody holds the instance mutex any more, nor left it abandoned.
        kv::sync::CNamedMutex mutex;
        bool existed = true;
        ASSERT_TRUE(mutex.Create("Global\\SYS_TRAY_TOOL", true, &existed).ok());
        EXPECT_FALSE(existed);
        EXPECT_EQ(mutex.Wait(0), kv::sync::WAIT_OBJECT_0);
        mutex.Release();
        mutex.Release();
    }
}

} // namespace

namespace {

using kv::test::HttpsTestServer;

std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// The program with the laboratory's server asking for an upgrade (the
// marker) and a local update server that the program trusts.
class KvSysTrayUpgradeTest : public KvSysTrayTest {
protected:
    void SetUp() override {
        KvSysTrayTest::SetUp();
        makeFolder("c:\\xav\\upgrade");
        makeFolder("c:\\xav\\temp");
        writeFile("c:\\xav\\upgrade\\do_upgrade", "placeholder");
        writeFile("c:\\xav\\config\\KavrenConfig.xml",
                  "<?xml version=\"1.0\"?>\n<Kavren><ClientQueues site=\"GP0042\"/></Kavren>\n");
        m_server = kv::test::TrustedUpdateServer(*this);
        ASSERT_TRUE(m_server);
    }
    void TearDown() override {
        m_tray.Stop();
        m_server.reset();
        KvSysTrayTest::TearDown();
    }

    // An update whose updater notes that it ran, in its working folder.
    static constexpr const char* kUpdater = "#!/bin/sh\necho \"$@\" > updated.txt\n";
    void OfferUpdate() {
        m_server->Answer("/kavren/version.manifest", {200, Manifest()});
        m_server->Answer("/kavren/kavren_update.bin", {200, kUpdater});
    }
    static std::string Manifest() {
        return "enabled=true\nupdatefile=kavren_update.bin\nupdateoptions=-quiet\nchecksum=" +
               Md5Hex(kUpdater) + "\n";
    }

    // The program ended by itself, in order, after one client run and the
    // updater's start.
    void ExpectEndedForTheUpdater() {
        EXPECT_EQ(Ending(90s), "exit code 0") << Output() << Log();
        EXPECT_EQ(ClientRuns(), 1);
        EXPECT_EQ(readFile("c:\\xav\\bin\\updated.txt"), "-quiet\n");
        const std::string log = Log();
        EXPECT_THAT(log, testing::HasSubstr("|Upgrading....\r\n"));
        EXPECT_THAT(log, testing::HasSubstr("|RemoveIcon()\r\n"));
        EXPECT_THAT(log, testing::HasSubstr("LOG CLOSED"));
        EXPECT_FALSE(IconInPanel());
    }

    std::unique_ptr<HttpsTestServer> m_server;
};

// How the client run that precedes the upgrade check was started; the
// last, a double click with the icon's menu open when the answer comes.
enum class Path { Menu, DoubleClick, Timer, MenuOpenMeanwhile };

struct UpgradePath {
    const char* name;
    Path path;
};

class KvSysTrayUpgradePathTest : public KvSysTrayUpgradeTest,
                                 public testing::WithParamInterface<UpgradePath> {};

// The updater replaces the program: it removes its icon and ends on its
// own, whichever way the run began, also from inside the icon's own menu.
TEST_P(KvSysTrayUpgradePathTest, EndsCleanlyOnceTheUpdaterRuns) {
    if (m_display.empty())
        GTEST_SKIP() << "the virtual X server (Xvfb) could not be started";
    OfferUpdate();
    if (GetParam().path == Path::Timer)
        ScheduleFromNow(3);
    if (GetParam().path == Path::MenuOpenMeanwhile) {
        // A manifest that takes a few seconds to come.
        HttpsTestServer::Response slow{200, Manifest() + std::string(40, '#')};
        slow.trickleMs = 100;
        m_server->Answer("/kavren/version.manifest", slow);
    }
    ASSERT_TRUE(StartOnTheDesktop()) << Log();

    switch (GetParam().path) {
    case Path::Menu:
        ASSERT_TRUE(OpenMenu()) << Log();
        Choose(4);
        break;
    case Path::DoubleClick:
        DoubleClickUntilARunStarts();
        break;
    case Path::Timer:
        break;
    case Path::MenuOpenMeanwhile:
        DoubleClickUntilARunStarts();
        ASSERT_TRUE(WaitFor([&] { return m_server->Holding(); }, 30s)) << Log();
        ASSERT_TRUE(OpenMenu()) << Log();
        break;
    }
    ExpectEndedForTheUpdater();
}

INSTANTIATE_TEST_SUITE_P(Paths, KvSysTrayUpgradePathTest,
                         testing::Values(UpgradePath{"Menu", Path::Menu},
                                         UpgradePath{"DoubleClick", Path::DoubleClick},
                                         UpgradePath{"Timer", Path::Timer},
                                         UpgradePath{"MenuOpenMeanwhile", Path::MenuOpenMeanwhile}),
                         [](const testing::TestParamInfo<UpgradePath>& info) {
                             return std::string(info.param.name);
                         });

// An update server that takes the request and never answers: the icon's
// menu, its commands and the scheduled minutes go on meanwhile.
TEST_F(KvSysTrayUpgradeTest, StalledUpdateServerLeavesMenuAndTimerWorking) {
    if (m_display.empty())
        GTEST_SKIP() << "the virtual X server (Xvfb) could not be started";
    HttpsTestServer::Response stalled;
    stalled.stall = true;
    m_server->Answer("/kavren/version.manifest", stalled);
    ASSERT_TRUE(StartOnTheDesktop()) << Log();

    DoubleClickUntilARunStarts();
    ASSERT_TRUE(WaitFor([&] { return m_server->Holding(); }, 30s)) << Log();
    ASSERT_EQ(ClientRuns(), 1);

    // The menu comes up while the transfer waits, and its command runs the
    // client again; the check under way is not started twice.
    ASSERT_TRUE(OpenMenu()) << Log();
    EXPECT_TRUE(m_server->Holding()) << "the menu came only after the transfer was given up";
    Choose(4);
    EXPECT_TRUE(WaitFor([&] { return ClientRuns() == 2; }, 20s)) << Log();
    EXPECT_TRUE(WaitFor(
        [&] {
            return Log().find("|Upgrade check under way, not starting another\r\n") !=
                   std::string::npos;
        },
        20s))
        << Log();

    // A run minute that comes up meanwhile starts the client.
    ScheduleFromNow(3);
    EXPECT_TRUE(WaitFor([&] { return ClientRuns() == 3; }, 40s)) << Log();
    EXPECT_TRUE(m_tray.Running()) << Output();
}

// What is open on the desktop when the check's answer comes: a dialog
// (chosen from the icon's menu, so the icon's own click is still being
// handled beneath it), or the configuration editor.
struct OpenWhenAnswered {
    const char* name;
    int entry;         // steps down the menu
    const char* title; // the dialog's, or null for the editor
};

class KvSysTrayOpenWhenAnsweredTest : public KvSysTrayUpgradeTest,
                                      public testing::WithParamInterface<OpenWhenAnswered> {};

// The dialogs close, then the icon goes, and the program ends in order; the
// editor is its user's and is left open.
TEST_P(KvSysTrayOpenWhenAnsweredTest, UpdaterStartEndsTheProgramInOrder) {
    if (m_display.empty())
        GTEST_SKIP() << "the virtual X server (Xvfb) could not be started";
    const char* title = GetParam().title;
    if (!title)
        InstallWaitingProgram("c:\\xav\\bin\\KvConfigure.exe", "editor.pid");
    OfferUpdate();
    HttpsTestServer::Response held{200, Manifest()};
    held.held = true;
    m_server->Answer("/kavren/version.manifest", held);
    ASSERT_TRUE(StartOnTheDesktop()) << Log();
    DoubleClickUntilARunStarts();
    ASSERT_TRUE(WaitFor([&] { return m_server->Holding(); }, 30s)) << Log();
    ASSERT_TRUE(OpenMenu()) << Log();
    Choose(GetParam().entry);
    pid_t editor = 0;
    if (title) {
        ASSERT_TRUE(WaitFor([&] { return WindowTitled(title); }, 20s)) << Log();
    } else {
        editor = Noted("editor.pid");
        ASSERT_GT(editor, 0) << Log();
    }

    m_server->Release();
    ExpectEndedForTheUpdater();
    if (title)
        EXPECT_FALSE(WindowTitled(title));
    if (editor > 0) {
        EXPECT_THAT(Log(), testing::HasSubstr("|KvConfigure left running\r\n"));
        EXPECT_EQ(::kill(editor, 0), 0) << "the editor was ended with the program";
        ::kill(editor, SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(Open, KvSysTrayOpenWhenAnsweredTest,
                         testing::Values(OpenWhenAnswered{"AboutBox", 1, "Kavren System Tray Tool"},
                                         OpenWhenAnswered{"ScheduleDialog", 3,
                                                          "Configure Task Scheduler"},
                                         OpenWhenAnswered{"ExitWarning", 5, "Exit Warning"},
                                         OpenWhenAnswered{"Editor", 2, nullptr}),
                         [](const testing::TestParamInfo<OpenWhenAnswered>& info) {
                             return std::string(info.param.name);
                         });

// A desktop user's tray program on a tree of the suite's own account: the
// user is a member of the suite's group, and the account's agent answers
// its requests. What the program starts for the user is the account's, and
// the user's own files under the install root are its log alone.
class KvSysTrayOfAMemberTest : public KvSysTrayUpgradeTest {
protected:
    void SetUp() override {
        KvSysTrayUpgradeTest::SetUp();
        if (m_display.empty() || ::geteuid() != 0)
            return;
        ASSERT_TRUE(m_account.Made());
        m_group.emplace("KAVREN_GROUP", m_account.name());
        // The stand-in client notes, after its connection, the account ids
        // of itself, of the runner of RunNow.bat and of what started it.
        writeFile("c:\\xav\\bin\\Kavren.exe",
                  "#!/bin/sh\nuid() { awk '/^Uid:/{print $2}' /proc/$1/status; }\n"
                  "starter=$(awk '/^PPid:/{print $2}' /proc/$PPID/status)\n"
                  "echo \"$MQSERVER $(id -u) $(uid $PPID) $(uid $starter)\" >> '" +
                      host("c:\\xav\\bin") + "/ran.txt'\n");
        ::chmod(host("c:\\xav\\bin\\Kavren.exe").c_str(), 0750);
        // The tree as the install lays it out for the account and its group.
        makeFolder("c:\\xav\\security");
        std::filesystem::create_directories(scratch() + "/run/mutex");
        kv::test::GiveTreeTo(*this, m_account.uid(), m_account.gid());
        for (const auto& [folder, mode] :
             std::vector<std::pair<std::string, mode_t>>{{host("c:\\xav\\log"), 03770},
                                                         {host("c:\\xav\\config"), 02770},
                                                         {host("c:\\xav\\temp"), 03770},
                                                         {scratch() + "/run", 0755},
                                                         {scratch() + "/run/mutex", 03770}})
            ::chmod(folder.c_str(), mode);
        kv::test::OtherAccount::OpenPathTo(m_build + "/bin");
        kv::test::OtherAccount::OpenPathTo(KAVREN_SOURCE_DIR "/tests/tray/program");
        const passwd* account = ::getpwnam(m_account.name().c_str());
        ASSERT_NE(account, nullptr);
        ASSERT_TRUE(m_agent.Start({m_build + "/bin/KvTrayAgent"}, scratch() + "/agent.out", account,
                                  {m_account.gid()}));
        ASSERT_TRUE(
            WaitFor([&] { return std::filesystem::exists(scratch() + "/run/tray.sock"); }, 30s));
    }
    void TearDown() override {
        m_tray.Stop();
        m_agent.Stop();
        m_group.reset();
        KvSysTrayUpgradeTest::TearDown();
    }
    bool Skipped() const { return m_display.empty() || ::geteuid() != 0; }

    bool StartTray() override {
        const passwd* user = ::getpwnam("nobody");
        return user && m_tray.Start({Program()}, scratch() + "/tray.out", user, {m_account.gid()});
    }

    // Every file under the install root that `uid` owns.
    std::vector<std::string> FilesOf(uid_t uid) const {
        std::vector<std::string> files;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(scratch() + "/drives")) {
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) == 0 && st.st_uid == uid)
                files.push_back(entry.path().filename().string());
        }
        return files;
    }

    kv::test::TestAccount m_account;
    std::optional<kv::test::ScopedVariable> m_group;
    Child m_agent;
};

TEST_F(KvSysTrayOfAMemberTest, ARunFromTheTrayIsTheAccountsEveryProcessOfIt) {
    if (Skipped())
        GTEST_SKIP() << "needs the virtual X server and the tests' own accounts";
    std::filesystem::remove(host("c:\\xav\\upgrade\\do_upgrade"));
    ASSERT_TRUE(StartOnTheDesktop()) << Log();
    DoubleClickUntilARunStarts();
    ASSERT_TRUE(WaitFor([&] { return Log().find("Kavren Completed") != std::string::npos; }, 60s))
        << Log() << readFile("c:\\xav\\bin\\ran.txt");
    const std::string account = std::to_string(m_account.uid());
    EXPECT_THAT(readFile("c:\\xav\\bin\\ran.txt"),
                testing::MatchesRegex("remote\\.access/TCP/localhost\\(15(0[5-9]|10)\\) " +
                                      account + " " + account + " " + account + "\n"));
    // The user's own files under the install root: its tray's log.
    const passwd* user = ::getpwnam("nobody");
    ASSERT_NE(user, nullptr);
    for (const std::string& file : FilesOf(user->pw_uid))
        EXPECT_EQ(file.rfind("KvSysTrayTool.", 0), 0u) << file;
    for (const auto& entry : std::filesystem::directory_iterator(host("c:\\xav\\log"))) {
        std::ifstream in(entry.path());
        const std::string text(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(text.find("not permitted"), std::string::npos) << entry.path() << text;
    }
}

// The self-upgrade whichever desktop user's tray noticed it: the account
// downloads and starts the updater, and the program ends as before.
TEST_F(KvSysTrayOfAMemberTest, TheUpgradeIsTheAccountsAndTheTrayEndsForIt) {
    if (Skipped())
        GTEST_SKIP() << "needs the virtual X server and the tests' own accounts";
    OfferUpdate();
    ASSERT_TRUE(StartOnTheDesktop()) << Log();
    DoubleClickUntilARunStarts();
    ExpectEndedForTheUpdater();
    for (const char* file : {"c:\\xav\\temp\\kavren_update.exe", "c:\\xav\\bin\\updated.txt"}) {
        struct stat st {};
        ASSERT_EQ(::stat(host(file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_uid, m_account.uid()) << file;
    }
    EXPECT_FALSE(exists("c:\\xav\\upgrade\\do_upgrade"));
}

} // namespace
