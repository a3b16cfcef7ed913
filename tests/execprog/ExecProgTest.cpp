// The tray launcher: starts c:\xav\bin\KvSysTray.exe in c:\xav\bin whatever
// its arguments, does not wait for it, and says so when it cannot start it.

#include "tests/support/ProgramRun.h"
#include "tests/support/TempDriveTree.h"

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

class ExecProgTest : public kv::test::TempDriveTree {};

TEST_F(ExecProgTest, StartsTheTrayProgramAndEndsAtOnce) {
    // The tray program lets go of the launcher's output, notes its folder
    // and arguments, then keeps running until the test lets it go (or its
    // drive tree is gone, so that it never outlives the test).
    writeFile("c:\\xav\\bin\\KvSysTray.exe",
              "#!/bin/sh\nexec >/dev/null 2>&1\necho \"$(pwd) [$*]\" > '" + host("c:\\") +
                  "/tray.txt'\nwhile [ -d '" + host("c:\\") + "' ] && [ ! -e '" + host("c:\\") +
                  "/go' ]; do sleep 0.1; done\n");
    ASSERT_EQ(::chmod(host("c:\\xav\\bin\\KvSysTray.exe").c_str(), 0755), 0);

    const kv::test::ProgramOutcome run =
        kv::test::RunProgram("KvExecProg", {"-x", "KvConfigure.exe"}, {}, std::chrono::seconds(20));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!exists("c:\\tray.txt") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string tray = readFile("c:\\tray.txt");
    ASSERT_FALSE(tray.empty());
    const std::string folder = tray.substr(0, tray.find(" ["));
    EXPECT_TRUE(std::filesystem::equivalent(folder, host("c:\\xav\\bin"))) << tray;
    EXPECT_EQ(tray.substr(tray.find(" [")), " []\n");
    writeFile("c:\\go", "");
}

TEST_F(ExecProgTest, AMissingTrayProgramIsReported) {
    makeFolder("c:\\xav\\bin");
    const kv::test::ProgramOutcome run = kv::test::RunProgram("KvExecProg", {});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "ERROR - Process startup failed!\n");
}

// The launcher is run by the upgrade batch as root: a tray program that
// another account could have put there is not started.
TEST_F(ExecProgTest, ATrayProgramOthersMayChangeIsNotStarted) {
    // What is wrong with the file, its mode, and whether it is another
    // account's.
    const std::tuple<const char*, mode_t, bool> cases[] = {
        {"group-writable", 0775, false},
        {"writable by every account", 0757, false},
        {"not executable", 0644, false},
        {"another account's", 0755, true},
    };
    for (const auto& [what, mode, nobodys] : cases) {
        SCOPED_TRACE(what);
        writeFile("c:\\xav\\bin\\KvSysTray.exe",
                  "#!/bin/sh\ntouch '" + host("c:\\") + "/tray.txt'\n");
        const std::string tray = host("c:\\xav\\bin\\KvSysTray.exe");
        ASSERT_EQ(::chmod(tray.c_str(), mode), 0);
        if (nobodys && (::geteuid() != 0 || ::chown(tray.c_str(), 65534, 65534) != 0))
            continue; // only root gives a file away; CI runs as root
        const kv::test::ProgramOutcome run = kv::test::RunProgram("KvExecProg", {});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, "ERROR - Process startup failed!\n");
        EXPECT_FALSE(exists("c:\\tray.txt"));
    }
}

} // namespace
