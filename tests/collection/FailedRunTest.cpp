// Runs of the installed client that do not end well: no broker where the
// batch file points, a run that hangs and is ended by the watchdog, and a
// run of the suite's account that cannot open the key rings.
#include "tests/collection/InstalledSite.h"
#include "tests/lab/LabMessages.h"

#include "common/Configuration.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/SuiteAccountTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// The suite's account runs the client (root starts it on the account's
// installation) and cannot open the key rings. A ring that another account
// made, which the account may not read, is named with its owner and the
// install as the repair; any other cause keeps the text that sends the
// reader to the library. Nothing is collected either way.
TEST_F(FailedRunTest, ARingTheAccountCannotReadIsNamedWithTheRepair) {
    kv::test::TestAccount account;
    std::string why;
    ASSERT_TRUE(account.Made(&why)) << why;
    kv::test::ScopedVariable group("KAVREN_GROUP", std::to_string(account.gid()));
    constexpr const char* kDll = "ERROR - Crypto sub-system has failed - check DLL's\n";
    const struct {
        const char* what;
        uid_t owner; // 0: the account's
        mode_t mode;
        std::string says;
    } kCases[] = {
        {"a desktop user's ring", 65534, 0600,
         "ERROR - The key ring [c:\\xav\\security\\secring.pgp] cannot be read by the suite's "
         "account (Permission denied, it belongs to nobody): run the install again to give it "
         "back\n"},
        {"a damaged ring", 0, 0600, kDll},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Configure([](CConfiguration& config) { config.setDelayWait(0); });
        PutResult(aesQueue, kv::test::MakeAESMessage(kv::test::MakePitResult("6001", site), site));
        tree.writeFile("c:\\xav\\security\\secring.pgp", "not a key ring");
        kv::test::GiveTreeTo(tree, account.uid(), account.gid());
        kv::test::GiveTo(tree, "c:\\results", account.uid(), account.gid());
        const std::string ring = tree.host("c:\\xav\\security\\secring.pgp");
        ASSERT_EQ(::chown(ring.c_str(), c.owner ? c.owner : account.uid(), account.gid()), 0);
        ASSERT_EQ(::chmod(ring.c_str(), c.mode), 0);

        const kv::test::ProgramOutcome run = RunNow();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(Has(run.output, c.says)) << run.output;
        EXPECT_EQ(Has(run.output, kDll), c.says == kDll) << run.output;
        EXPECT_TRUE(Has(TodaysLog(), "Crypto Sub-System has failed initialisation - abort!"));
        EXPECT_FALSE(tree.exists("c:\\results\\path6001.pit"));
        EXPECT_EQ(Depth(aesQueue), 1);
        drain(aesQueue);
    }
}

} // namespace
