// The updater is started as one argv, without a shell, in its folder.

#include "tray/UpdaterStart.h"

#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace {

class UpdaterStartTest : public kv::test::TempDriveTree {
protected:
    // Waits for the updater's note to appear, up to a generous limit.
    std::string WaitForFile(const std::string& suitePath) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            const std::string text = readFile(suitePath);
            if (text.find("end\n") != std::string::npos)
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return readFile(suitePath);
    }
};

TEST_F(UpdaterStartTest, ArgumentsReachTheUpdaterUntouched) {
    makeFolder("c:\\xav\\bin");
    // Writes its working folder and each argument on a line of its own.
    writeFile("c:\\xav\\temp\\kavren_update.exe",
              "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; echo end; } > ran.txt\n");
    ASSERT_EQ(chmod(host("c:\\xav\\temp\\kavren_update.exe").c_str(), 0700), 0);

    CSpawnStarter starter;
    ASSERT_TRUE(starter.Start("c:\\xav\\temp\\kavren_update.exe", {"-a;touch${IFS}hacked", "$HOME"},
                              "c:\\xav\\bin", true));
    const std::string text = WaitForFile("c:\\xav\\bin\\ran.txt");
    EXPECT_EQ(text, host("c:\\xav\\bin") + "\n[-a;touch${IFS}hacked]\n[$HOME]\nend\n");
    EXPECT_FALSE(exists("c:\\xav\\bin\\hacked"));
}

TEST_F(UpdaterStartTest, MissingUpdaterIsReported) {
    makeFolder("c:\\xav\\bin");
    CSpawnStarter starter;
    EXPECT_FALSE(starter.Start("c:\\xav\\temp\\kavren_update.exe", {}, "c:\\xav\\bin", false));
}

} // namespace
