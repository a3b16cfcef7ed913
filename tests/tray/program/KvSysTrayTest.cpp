// KvSysTray as a user has it: on a desktop (a virtual X server) with a
// notification area (trayer), its icon shown, the client started in a
// scheduled minute, a second instance turned away.

#include "platform/fs/DriveTree.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDriveTree.h"

#include <gmock/gmock.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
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
    bool Start(const std::vector<std::string>& argv, const std::string& output) {
        m_pid = ::fork();
        if (m_pid == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setpgid(0, 0);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        return m_pid > 0;
    }
    bool Running() {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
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
        ::setenv("LSAN_OPTIONS",
                 "suppressions=" KAVREN_SOURCE_DIR "/tests/tray/program/lsan.supp", 1);
        StartDisplay();
    }
    void TearDown() override {
        m_tray.Stop();
        m_area.Stop();
        if (m_xPid > 0) {
            ::kill(m_xPid, SIGTERM);
            ::waitpid(m_xPid, nullptr, 0);
        }
        TempDriveTree::TearDown();
    }

    void StartDisplay() {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            ::setpgid(0, 0);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        m_xPid = pid;
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            m_xPid = -1;
            return;
        }
        m_display = ":" + number;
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

    std::string m_build;
    std::string m_display;
    pid_t m_xPid = -1;
    Child m_area, m_tray;
};

TEST_F(KvSysTrayTest, IconShownScheduledMinuteRunsTheClientSecondInstanceQuits) {
    if (m_display.empty())
        GTEST_SKIP() << "the virtual X server (Xvfb) could not be started";

    // Run times in this minute and the next two, today: the first tick,
    // 15 seconds after the start, falls into one of them.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const char* days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                          "Thursday", "Friday", "Saturday"};
    std::string schedule = "<?xml version=\"1.0\" ?>\r\n<Xav>\r\n<Scheduler>\r\n";
    for (int i = 0; i < 3; ++i) {
        const int minutes = (local.tm_hour * 60 + local.tm_min + i) % 1440;
        schedule += std::string("<") + days[local.tm_wday] + " hour=\"" +
                    std::to_string(minutes / 60) + "\" minute=\"" + std::to_string(minutes % 60) +
                    "\" />\r\n";
    }
    writeFile("c:\\xav\\config\\schedule.xml", schedule + "</Scheduler>\r\n</Xav>\r\n");

    // The program starts before the notification area does, as it may at
    // log-on; it keeps trying.
    const std::string program = m_build + "/bin/KvSysTray";
    ASSERT_TRUE(m_tray.Start({program}, scratch() + "/tray.out"));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(m_area.Start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                              "--width", "200", "--height", "24"},
                             scratch() + "/trayer.out"));

    EXPECT_TRUE(WaitFor([&] { return IconInPanel(); }, 40s))
        << Capture("xwininfo -root -tree") << Log();
    EXPECT_TRUE(WaitFor([&] { return exists("c:\\xav\\bin\\ran.txt"); }, 60s)) << Log();
    EXPECT_THAT(readFile("c:\\xav\\bin\\ran.txt"),
                testing::MatchesRegex("remote\\.access/TCP/localhost\\(15(0[5-9]|10)\\)\n"));
    EXPECT_TRUE(m_tray.Running());

    const kv::test::ProgramOutcome second = kv::test::RunProgram(program, {}, {}, 60s);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_THAT(Log(), testing::HasSubstr("|VDebug|KvSysTray already running, aborting startup"));
    EXPECT_TRUE(m_tray.Running()) << "the first instance stays";
}

} // namespace
