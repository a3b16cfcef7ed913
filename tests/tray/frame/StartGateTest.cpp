// The gate between the tray program's starts and the updater's: the check's
// thread closes it and waits there for a client run under way; the frame's
// thread gets no pass once it is closed.

#include "tray/StartGate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits for `done`, at most ten seconds.
template <class F> bool WaitFor(F&& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    return done();
}

TEST(StartGateTest, OpenGateGivesPassesAndClosesAtOnceWhenNoneIsHeld) {
    CStartGate gate;
    { EXPECT_TRUE(gate.Enter().has_value()); }
    EXPECT_TRUE(gate.CloseForUpdater({}));
    EXPECT_TRUE(gate.IsClosed());
    EXPECT_FALSE(gate.Enter().has_value()) << "no start once the updater's is decided";
    gate.Reopen();
    EXPECT_TRUE(gate.Enter().has_value()) << "the updater did not start after all";
}

// A client run under way ends before the updater starts, and the gate
// refuses every start from the moment the check decided, not from the
// moment it got through.
TEST(StartGateTest, UpdaterWaitsForTheRunUnderWayAndNothingStartsMeanwhile) {
    CStartGate gate;
    std::optional<CStartGate::CPass> run = gate.Enter();
    ASSERT_TRUE(run);
    std::future<bool> closed =
        std::async(std::launch::async, [&] { return gate.CloseForUpdater({}); });
    ASSERT_TRUE(WaitFor([&] { return gate.IsClosed(); }));
    EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout) << "started beside the run";
    EXPECT_FALSE(gate.Enter().has_value());

    // A pass moved along (into the handler that waits) is still one pass.
    std::optional<CStartGate::CPass> moved(std::move(*run));
    run.reset();
    EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout);
    moved.reset();
    EXPECT_TRUE(closed.get());
    EXPECT_FALSE(gate.Enter().has_value());
}

// The program ends while the check waits: the check gives up, and the gate
// is open as before (nothing was started).
TEST(StartGateTest, StopWhileWaitingGivesUpAndOpensTheGate) {
    CStartGate gate;
    std::optional<CStartGate::CPass> run = gate.Enter();
    std::stop_source stop;
    std::future<bool> closed =
        std::async(std::launch::async, [&] { return gate.CloseForUpdater(stop.get_token()); });
    ASSERT_TRUE(WaitFor([&] { return gate.IsClosed(); }));
    stop.request_stop();
    EXPECT_FALSE(closed.get());
    EXPECT_FALSE(gate.IsClosed());
    run.reset();
    EXPECT_TRUE(gate.Enter().has_value());
}

} // namespace
