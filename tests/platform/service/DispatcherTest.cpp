// The program's side of the control channel against a scripted supervisor in
// this process: however the controls arrive (several in one read, a line
// split across reads), each one reaches the handler and is answered.

#include "platform/service/Dispatcher.h"
#include "platform/service/Channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <vector>

using namespace kv::service;
using namespace kv::service::detail;

namespace {

std::mutex g_lock;
std::vector<std::uint32_t> g_controls;
std::atomic<bool> g_stop{false};
StatusHandle g_handle = 0;

void Report(std::uint32_t state) {
    ServiceStatus status;
    status.currentState = state;
    status.controlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(g_handle, status);
}

void Handler(std::uint32_t control) {
    {
        std::lock_guard lock(g_lock);
        g_controls.push_back(control);
    }
    if (control == SERVICE_CONTROL_STOP)
        g_stop = true;
}

void ServiceMain(std::uint32_t, char**) {
    g_handle = RegisterServiceCtrlHandler("KvScripted", Handler);
    Report(SERVICE_RUNNING);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Report(SERVICE_STOPPED);
}

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_controls.clear();
        g_stop = false;
        char pattern[] = "/tmp/kv-dispatcher-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        const std::string path = m_folder + "/channel.sock";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        m_listen = CFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::bind(m_listen.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(m_listen.Get(), 4), 0);
        ::setenv(kChannelVariable, path.c_str(), 1);

        m_dispatcher = std::async(std::launch::async, [] {
            return StartServiceCtrlDispatcher("KvScripted", ServiceMain).code;
        });
        m_program = CFd(::accept(m_listen.Get(), nullptr, nullptr));
        ASSERT_TRUE(m_program.Valid());
        ASSERT_EQ(Next("HELLO").substr(0, 6), "HELLO ");
        ASSERT_EQ(Next("STATUS"), "STATUS 16 4 1 0 0 0 0");
    }

    void TearDown() override {
        // Whatever became of the test, the dispatcher and the service's main
        // function end: the main function by its flag, the dispatcher when
        // its channel closes.
        g_stop = true;
        m_program.Reset();
        if (m_dispatcher.valid())
            m_dispatcher.wait();
        ::unsetenv(kChannelVariable);
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }

    // The next line from the program starting with `word`; other lines are
    // skipped. Empty when none comes within two seconds.
    std::string Next(const std::string& word) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::string line;
        while (std::chrono::steady_clock::now() < end)
            if (ReadLine(m_program.Get(), m_buffer, line, 2000) == ReadResult::Line &&
                line.compare(0, word.size(), word) == 0)
                return line;
        return {};
    }

    std::string m_folder;
    CFd m_listen;
    CFd m_program;
    std::string m_buffer;
    std::future<long> m_dispatcher;
};

TEST_F(DispatcherTest, EveryControlIsAnsweredHoweverTheyArrive) {
    // The supervisor writes each control as it comes; two callers at once
    // mean two lines in one read, and a line may straddle two reads.
    const struct {
        const char* name;
        std::vector<const char*> writes;
    } cases[] = {
        {"one a write", {"CONTROL 1 130\n", "CONTROL 2 131\n", "CONTROL 3 132\n"}},
        {"all in one write", {"CONTROL 1 130\nCONTROL 2 131\nCONTROL 3 132\n"}},
        {"split inside a line", {"CONTROL 1 130\nCONTROL 2 1", "31\nCONTROL 3 132\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(g_lock);
            g_controls.clear();
        }
        for (const char* text : c.writes) {
            ASSERT_TRUE(WriteAll(m_program.Get(), text));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        EXPECT_EQ(Next("DONE"), "DONE 1 0");
        EXPECT_EQ(Next("DONE"), "DONE 2 0");
        EXPECT_EQ(Next("DONE"), "DONE 3 0");
        std::lock_guard lock(g_lock);
        EXPECT_EQ(g_controls, (std::vector<std::uint32_t>{130, 131, 132}));
    }

    ASSERT_TRUE(WriteAll(m_program.Get(), "CONTROL 4 1\n"));
    EXPECT_EQ(Next("DONE"), "DONE 4 0");
    EXPECT_EQ(Next("STATUS 16 1 "), "STATUS 16 1 0 0 0 0 0");
    ASSERT_EQ(m_dispatcher.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(m_dispatcher.get(), ERROR_SUCCESS);
}

} // namespace
