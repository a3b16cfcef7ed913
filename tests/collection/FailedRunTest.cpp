// Runs of the installed client that do not end well: no broker where the
// batch file points, and a run that hangs and is ended by the watchdog.
#include "tests/collection/InstalledSite.h"
#include "tests/lab/LabMessages.h"

#include "common/Configuration.h"

#include <gtest/gtest.h>

namespace {

class FailedRunTest : public kv::test::InstalledSite {};

TEST_F(FailedRunTest, NoBrokerLeavesTheResultsWaitingForTheNextRun) {
    // The shared broker stays up; nothing listens on 127.0.0.2, which is
    // where both the batch file and the configured hosts point.
    Configure([](CConfiguration& c) {
        c.setIP("127.0.0.2");
        c.setIP2("127.0.0.2");
        c.setDelayWait(0);
    });
    PutResult(aesQueue, kv::test::MakeAESMessage(kv::test::MakePitResult("4001", site), site));

    const kv::test::ProgramOutcome run = RunNow("127.0.0.2");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "All attempts failed miserably, Giving up!\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "MQSERVER is: remote.access/TCP/127.0.0.2(")) << run.output;
    EXPECT_TRUE(Has(TodaysLog(), "|ERROR |Cannot connect to MQ server.\r\n"));
    EXPECT_EQ(Depth(aesQueue), 1);
    EXPECT_FALSE(tree.exists("c:\\results\\path4001.pit"));
    EXPECT_EQ(Depth(authQueue), 0);
}

TEST_F(FailedRunTest, AHungRunIsEndedByTheWatchdogAndTheNextRunCollects) {
    // The exit delay writes nothing to the log: with a short watchdog period
    // it looks like a hang, after the collection.
    Configure([](CConfiguration& c) { c.setDelayWait(30); });
    PutResult(aesQueue, kv::test::MakeAESMessage(kv::test::MakePitResult("5001", site), site));
    kv::test::ProgramOutcome run =
        RunNow("127.0.0.1", {{"KAVREN_WATCHDOG_POLL_MS", "100"}, {"KAVREN_WATCHDOG_POLLS", "20"}});
    EXPECT_EQ(run.exitCode, 10) << run.output;
    EXPECT_TRUE(Has(TodaysLog(), "|Vinfo |Hang detected. Committing harikiri.\r\n"));
    EXPECT_TRUE(tree.exists("c:\\results\\path5001.pit"));

    // Nothing of the killed run stands in the way of the next one.
    Configure([](CConfiguration& c) { c.setDelayWait(0); });
    PutResult(aesQueue, kv::test::MakeAESMessage(kv::test::MakePitResult("5002", site), site));
    run = RunNow();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "Disconnected OK\n")) << run.output;
    EXPECT_TRUE(tree.exists("c:\\results\\path5002.pit"));
    EXPECT_EQ(Depth(aesQueue), 0);
}

} // namespace
