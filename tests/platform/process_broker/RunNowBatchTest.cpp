// RunNow.bat as the starters write it, started the way they start it: the
// batch runner sets MQSERVER and runs c:\xav\bin\Kavren, which collects a
// result from the broker and files it.
#include "tests/collection/InstalledSite.h"
#include "tests/lab/LabMessages.h"

#include "common/Configuration.h"

#include "platform/fs/SafeFile.h"
#include "platform/process/Process.h"
#include "platform/process/ProgramFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class RunNowBatchTest : public kv::test::InstalledSite {};

TEST_F(RunNowBatchTest, TheBatchStartsTheClientWhichCollectsFromTheBroker) {
    const std::string keyId = "K7";
    Configure([&](CConfiguration& c) { c.setAESKeyID(keyId); });
    kv::test::PitSpec pit;
    pit.run = "4321";
    pit.site = site;
    PutResult(aesQueue, kv::test::MakeAESMessage(kv::test::MakePit(pit), site + keyId), "R4321.pit");

    // The file as the tray program and the scheduler write it for a site
    // without a secondary host. MQSERVER reaches the client only through it.
    const std::string port = std::to_string(1505 + ::getpid() % 6);
    // Written, as they write it, for its owner alone to change: the folder's
    // inherited access list would otherwise let the group write it, and
    // such a batch is not run.
    ASSERT_TRUE(kv::fs::WriteFileSafely("c:\\xav\\bin\\RunNow.bat",
                                        "@echo off\r\n"
                                        "set PATH=c:\\xav\\bin;%PATH%\r\n"
                                        "set MQSERVER=remote.access/TCP/127.0.0.1(" +
                                            port +
                                            ")\r\n"
                                            "c:\\xav\\bin\\Kavren\r\n",
                                        true, kv::process::kBatchFileMode));
    ::unsetenv("MQSERVER");
    ::unsetenv("KAVREN_BATCH"); // the installed runner in c:\xav\bin is the one used

    kv::process::StartInfo info;
    info.commandLine = "c:\\xav\\bin\\RunNow.bat";
    info.workingFolder = "c:\\xav\\bin";
    info.window = kv::process::WindowMode::Minimised;
    kv::process::CProcess batch;
    const kv::process::Result started = batch.Start(info);
    ASSERT_TRUE(started) << started.text;
    EXPECT_EQ(batch.Wait(), 0);

    EXPECT_EQ(Depth(aesQueue), 0);
    EXPECT_EQ(FiledPit("c:\\results\\path4321.pit"), kv::test::MakePit(pit));
    EXPECT_TRUE(Has(TodaysLog(), "127.0.0.1")) << TodaysLog();
}

} // namespace
