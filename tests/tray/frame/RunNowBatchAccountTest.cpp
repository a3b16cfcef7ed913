// The tray program runs as the practice's desktop user, who may not write
// c:\xav\bin: its RunNow.bat goes to a folder of that user's own, and the
// client still runs from it.

#include "tray/RunNowBatch.h"

#include "common/KavrenConfig.h"
#include "platform/process/CommandLine.h"
#include "platform/process/Process.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class RunNowBatchAccountTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\bin");
        makeFolder("c:\\out");
        makeFolder("c:\\tmp");
        // As installed: the runner and the client are root's, c:\xav\bin
        // is not the desktop user's to write.
        const std::string bin = host("c:\\xav\\bin");
        std::filesystem::copy_file(std::string(KAVREN_BUILD_DIR) + "/bin/KvBatch",
                                   bin + "/KvBatch");
        writeFile("c:\\xav\\bin\\Kavren.exe",
                  "#!/bin/sh\necho \"$(id -u) $MQSERVER\" >> '" + host("c:\\out") + "/runs.txt'\n");
        for (const char* file : {"/KvBatch", "/Kavren.exe"})
            ::chmod((bin + file).c_str(), 0755);
        ::chmod(bin.c_str(), 0755);
        ::chmod(host("c:\\out").c_str(), 0777);
        ::chmod(host("c:\\tmp").c_str(), 01777);
        for (const char* folder : {"c:\\xav\\bin", "c:\\out", "c:\\tmp"})
            kv::test::OtherAccount::OpenPathTo(host(folder));
        ::unsetenv("KAVREN_BATCH");
    }
};

TEST_F(RunNowBatchAccountTest, TheDesktopUsersBatchLiesInAFolderOfItsOwnAndRunsTheClient) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    const std::string temp = host("c:\\tmp");
    const int result = kv::test::OtherAccount::Run([&] {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", temp.c_str(), 1);
        CKavrenConfig config;
        config.setIP("mq.lab");
        // As the tray program's run does it: write, start, wait, delete.
        if (!CRunNowBatch::Write(config))
            return 1;
        const std::string batch = CRunNowBatch::Path();
        const std::string folder = temp + "/kavren-" + std::to_string(::geteuid());
        if (batch != folder + "/RunNow.bat")
            return 2;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || (st.st_mode & 07777) != 0700)
            return 3;
        if (::stat(batch.c_str(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022))
            return 4;
        kv::process::StartInfo info;
        info.commandLine = kv::process::QuoteWord(batch);
        info.workingFolder = CRunNowBatch::kFolder;
        int exitCode = -1;
        if (!kv::process::RunAndWait(info, exitCode))
            return 5;
        CRunNowBatch::Remove();
        return ::access(batch.c_str(), F_OK) == 0 ? 6 : 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(exists("c:\\xav\\bin\\RunNow.bat"));
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    EXPECT_EQ(readFile("c:\\out\\runs.txt").substr(0, readFile("c:\\out\\runs.txt").find('(')),
              std::to_string(nobody->pw_uid) + " remote.access/TCP/mq.lab");
}

// A folder of that name that another account made first is not used.
TEST_F(RunNowBatchAccountTest, AFolderPlantedByAnotherAccountIsNotUsed) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    const std::string temp = host("c:\\tmp");
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string planted = temp + "/kavren-" + std::to_string(nobody->pw_uid);
    ASSERT_EQ(::mkdir(planted.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
    const int result = kv::test::OtherAccount::Run([&] {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", temp.c_str(), 1);
        CKavrenConfig config;
        if (CRunNowBatch::Write(config))
            return 1;
        return CRunNowBatch::Path().empty() ? 0 : 2;
    });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(std::filesystem::exists(planted + "/RunNow.bat"));
}

// The installing account (root, the scheduler service, and here whoever
// made the test's c:\xav) keeps writing c:\xav\bin\RunNow.bat.
TEST_F(RunNowBatchAccountTest, TheInstallingAccountWritesTheProgramFolder) {
    EXPECT_EQ(CRunNowBatch::Path(), CRunNowBatch::kPath);
    CKavrenConfig config;
    ASSERT_TRUE(CRunNowBatch::Write(config));
    struct stat st {};
    ASSERT_EQ(::stat(host(CRunNowBatch::kPath).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

} // namespace
