// A scheduled minute of the scheduler's worker, on a fake clock, runs the
// installed client through RunNow.bat and the batch runner, and the client
// collects the laboratory's result from the test broker.

#include "scheduler/ThreadLogic.h"

#include "tests/collection/InstalledSite.h"
#include "tests/lab/LabMessages.h"
#include "tests/tray/FakeClock.h"

#include "common/Configuration.h"
#include "common/DataFile.h"
#include "common/ProgramLog.h"
#include "tray/Log.h"

#include <gtest/gtest.h>

namespace {

// The fixture switches the log and data files to the scheduler's build and makes the log the
// program log, as the scheduler itself runs. TearDown undoes these steps before the site's own
// teardown, so later tests see the current build again.
class ScheduledCollectionTest : public kv::test::InstalledSite {
protected:
    void SetUp() override {
        InstalledSite::SetUp();
        // When the site's setup skipped or failed, the test will not run, so no scheduler log is
        // opened for it.
        if (IsSkipped() || HasFatalFailure())
            return;
        CLog::SelectBuild(CLog::Build::Scheduler);
        CDataFile::SelectBuild(CDataFile::Build::Scheduler);
        CLog::UseAsProgramLog();
        CLog::GetInstance()->SetPrefix("KvScheduler.");
        CLog::GetInstance()->Open();
        CLog::GetInstance()->SetDebugOptions(0xFF);
    }
    void TearDown() override {
        CLog::GetInstance()->Close();
        CLog::SelectBuild(CLog::Build::Current);
        CDataFile::SelectBuild(CDataFile::Build::Current);
        SetProgramLog(nullptr);
        InstalledSite::TearDown();
    }
};

TEST_F(ScheduledCollectionTest, ARunMinuteCollectsTheSitesResults) {
    Configure([](CConfiguration& c) {
        c.setAESKeyID("K7");
        c.setIP2("");
    });
    kv::test::PitSpec pit;
    pit.run = "4321";
    pit.site = site;
    // The lab's result is queued before any run; its message is made with the site name followed
    // by the key id configured above.
    PutResult(aesQueue, kv::test::MakeAESMessage(kv::test::MakePit(pit), site + "K7"));
    tree.writeFile("c:\\xav\\config\\schedule.xml",
                   "<?xml version=\"1.0\" ?>\r\n<Xav>\r\n<Scheduler>\r\n"
                   "<Wednesday hour=\"7\" minute=\"30\" />\r\n</Scheduler>\r\n</Xav>\r\n");

    // Day 3 is Wednesday, as day 1 is Monday elsewhere in the suite; 7:29:50 is ten seconds before
    // the scheduled 7:30.
    kv::test::FakeClock clock(3, 7, 29, 50);
    CThreadLogic logic(&clock);
    logic.CheckConfigChanged();
    EXPECT_EQ(logic.GetConfig().getIP(), "127.0.0.1");
    // Outside the run minute nothing is collected: no result is filed and the queue still holds
    // its one message.
    logic.CheckAndRun();
    EXPECT_FALSE(tree.exists("c:\\results\\path4321.pit"));
    EXPECT_EQ(Depth(aesQueue), 1);

    // At 7:30:05, inside the scheduled minute, this check runs the client, which takes the
    // message, files it, acknowledges it and logs the collection.
    clock.Set(3, 7, 30, 5);
    logic.CheckAndRun();
    EXPECT_EQ(Depth(aesQueue), 0);
    EXPECT_EQ(FiledPit("c:\\results\\path4321.pit"), kv::test::MakePit(pit));
    EXPECT_EQ(Replies(labAckQueue), std::vector<std::string>{"PIT ack DnvSite|4321"});
    EXPECT_TRUE(Has(TodaysLog(), "|Vinfo |[1] Files collected.\r\n")) << TodaysLog();
    EXPECT_TRUE(Has(TodaysLog("KvScheduler."), "|Kavren Completed"));
}

} // namespace
