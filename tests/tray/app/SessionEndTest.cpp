// The end of the session as the tray program hears it: SIGTERM and SIGHUP
// (and Ctrl+C's SIGINT) in whatever order and number the session sends
// them, some while the program is already on its way out. Each case runs in
// a process of its own, which must end with the code it chose, never by
// one of those signals.

#include "tray/SessionEnd.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Exit codes of the case's process.
constexpr int kEndedInOrder = 0;
constexpr int kNoEndSeen = 3;
constexpr int kNotCaught = 4;

void Send(const std::vector<int>& sequence) {
    for (int signal : sequence)
        ::kill(::getpid(), signal);
}

// The program's life in short: the object is made, the loop runs until
// the session's end is seen, the object goes, and the process ends a
// moment later. `atTheEnd` come after the object has gone; `storm` keeps a
// second thread sending SIGTERM and SIGHUP from the start to the exit.
[[noreturn]] void Session(const std::vector<int>& atTheStart, const std::vector<int>& atTheEnd,
                          bool storm) {
    int argc = 1;
    char name[] = "session_end";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::atomic<bool> stop{false};
    std::thread sender;
    int ends = 0;
    {
        CSessionEnd sessionEnd([&ends] {
            ++ends;
            QCoreApplication::quit();
        });
        if (!sessionEnd.Catching())
            ::_exit(kNotCaught);
        if (storm)
            sender = std::thread([&stop] {
                while (!stop.load())
                    Send({SIGTERM, SIGHUP});
            });
        Send(atTheStart);
        // A loop that never hears the end is ended by the time-out, and
        // says so by its code.
        QTimer::singleShot(20000, [] { QCoreApplication::exit(1); });
        if (QCoreApplication::exec() != 0)
            ::_exit(kNoEndSeen);
    }
    Send(atTheEnd);
    if (sender.joinable()) {
        // The storm goes on a while after the object has gone.
        for (int i = 0; i < 2000; ++i)
            Send({SIGHUP, SIGTERM});
        stop = true;
        sender.join();
    }
    ::_exit(ends > 0 ? kEndedInOrder : kNoEndSeen);
}

TEST(SessionEndTest, TheSessionsSignalsEndTheProgramInOrderHoweverTheyCome) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        std::vector<int> atTheStart;
        std::vector<int> atTheEnd;
        bool storm;
    } cases[] = {
        {"log-out: SIGTERM, then SIGHUP", {SIGTERM, SIGHUP}, {}, false},
        {"SIGHUP first", {SIGHUP, SIGTERM}, {}, false},
        {"Ctrl+C", {SIGINT}, {}, false},
        {"SIGHUP late, after the loop has ended", {SIGTERM}, {SIGHUP}, false},
        {"both late, and again", {SIGTERM}, {SIGHUP, SIGTERM, SIGHUP, SIGINT}, false},
        {"repeated from another thread, before and after the end", {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(Session(c.atTheStart, c.atTheEnd, c.storm),
                    testing::ExitedWithCode(kEndedInOrder), "");
    }
}

} // namespace
