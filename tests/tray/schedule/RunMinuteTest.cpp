// Which run minutes start a run, for both starters, and the record of the
// last one that outlives a restart and is shared by the tray program and
// the scheduler.

#include "tray/RunMinute.h"

#include "tests/support/OtherAccount.h"
#include "tests/support/TempDriveTree.h"
#include "tests/tray/FakeClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kv::test::FakeClock;

constexpr int kMonday = 1;

class RunMinuteTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\config");
    }
    static std::tm At(int hour, int minute, int second = 0, int weekday = kMonday) {
        return FakeClock(weekday, hour, minute, second).Now();
    }
    std::string Recorded() const { return readFile(CRunMinute::kPath); }
};

// A check in a run minute (true) or in a minute that is none (false), at
// a time of Monday, and whether it starts a run.
struct Check {
    int hour, minute, second;
    bool runTime;
    bool runs;
};

TEST_F(RunMinuteTest, RunMinutesInARowRunEveryOtherOneAndNoneTwice) {
    const Check checks[] = {
        {9, 59, 50, false, false}, {10, 0, 5, true, true},   {10, 0, 50, true, false},
        {10, 1, 5, true, false},   {10, 2, 5, true, true},   {10, 3, 5, true, false},
        {10, 4, 5, true, true},    {10, 5, 5, false, false}, {10, 6, 5, true, true},
        {10, 6, 20, false, false}, {10, 6, 35, true, false}, {23, 59, 5, true, true},
    };
    CRunMinute rule;
    for (const Check& c : checks) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" +
                     std::to_string(c.second));
        if (c.runTime)
            EXPECT_EQ(rule.Take(At(c.hour, c.minute, c.second)), c.runs);
        else
            rule.Clear();
    }
    // Midnight continues the stretch of the day before.
    EXPECT_FALSE(rule.Take(At(0, 0, 5, kMonday + 1)));
    EXPECT_TRUE(rule.Take(At(0, 1, 5, kMonday + 1)));
    EXPECT_EQ(Recorded(), "2026-03-03 00:01\r\n");
}

TEST_F(RunMinuteTest, ARestartDoesNotRunTheSameMinuteAgain) {
    {
        CRunMinute before;
        ASSERT_TRUE(before.Take(At(10, 0, 5)));
    }
    EXPECT_EQ(Recorded(), "2026-03-02 10:00\r\n");
    struct stat st {};
    ASSERT_EQ(::lstat(host(CRunMinute::kPath).c_str(), &st), 0);
    // The other starter's account reads it through the group (and replaces
    // it by a rename in the folder); other accounts get nothing.
    EXPECT_NE(st.st_mode & 0040, 0u);
    EXPECT_EQ(st.st_mode & 0007, 0u);

    // Started again in that minute (killed, or swapped by an upgrade): the
    // stretch goes on as if nothing had happened.
    CRunMinute after;
    EXPECT_FALSE(after.Take(At(10, 0, 40)));
    EXPECT_FALSE(after.Take(At(10, 1, 5)));
    EXPECT_TRUE(after.Take(At(10, 2, 5)));
    // A record from a day before is no reason not to run.
    CRunMinute nextWeek;
    EXPECT_TRUE(nextWeek.Take(At(10, 0, 5, kMonday + 7)));
}

TEST_F(RunMinuteTest, TheOtherStartersRunCounts) {
    CRunMinute scheduler, tray;
    ASSERT_TRUE(scheduler.Take(At(9, 0, 5)));
    scheduler.Clear();
    // The scheduler stands aside while the tray program runs; the tray
    // program runs 10:00 and ends within that minute.
    ASSERT_TRUE(tray.Take(At(10, 0, 10)));
    EXPECT_FALSE(scheduler.Take(At(10, 0, 40)));
    EXPECT_FALSE(scheduler.Take(At(10, 1, 5)));
    EXPECT_TRUE(scheduler.Take(At(10, 2, 5)));
    EXPECT_FALSE(tray.Take(At(10, 2, 20)));

    // An older record (one this process could not replace) does not undo
    // the run it made itself.
    writeFile(CRunMinute::kPath, "2026-03-02 09:00\r\n");
    EXPECT_FALSE(scheduler.Take(At(10, 2, 50)));
}

// What lies at the file's name is never followed, never holds the starter
// up and never stops a run: at worst it counts as no record.
TEST_F(RunMinuteTest, WhatLiesAtTheNameIsReplacedNotFollowed) {
    const std::string target = host("c:\\elsewhere.txt");
    const std::string name = host(CRunMinute::kPath);
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a record of this very minute",
         [&] {
             writeFile("c:\\elsewhere.txt", "2026-03-02 10:00\r\n");
             ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
         }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(name.c_str(), 0660), 0); }},
        {"another text", [&] { writeFile(CRunMinute::kPath, "soon\r\n"); }},
        {"a minute with more after it",
         [&] { writeFile(CRunMinute::kPath, "2026-03-02 10:00 and more\r\n"); }},
        {"a large file",
         [&] { writeFile(CRunMinute::kPath, "2026-03-02 10:00" + std::string(1 << 20, ' ')); }},
        {"a folder", [&] { makeFolder(CRunMinute::kPath); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(name);
        std::filesystem::remove(target);
        c.plant();
        CRunMinute rule;
        EXPECT_TRUE(rule.Take(At(10, 0, 30)));
        if (std::filesystem::is_directory(name))
            continue; // nothing can be written at its name: memory only
        EXPECT_EQ(Recorded(), "2026-03-02 10:00\r\n");
        // Written as a file of its own, not through what was there.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(name)));
    }
    // Where nothing can be recorded the process still keeps to the rule.
    CRunMinute memoryOnly;
    EXPECT_TRUE(memoryOnly.Take(At(11, 0, 5)));
    EXPECT_FALSE(memoryOnly.Take(At(11, 0, 20)));
}

// The scheduler writes the record as the suite's account, the tray program
// as the desktop user in the suite's group: each reads and replaces the
// other's in the configuration folder.
TEST_F(RunMinuteTest, TheSuitesAccountAndTheDesktopUserShareTheRecord) {
    const kv::test::TestSuiteGroup group;
    const std::string config = host("c:\\xav\\config");
    ASSERT_EQ(::chown(config.c_str(), ::geteuid(), kv::test::kTestSuiteGroup), 0);
    ASSERT_EQ(::chmod(config.c_str(), 02770), 0);
    kv::test::OtherAccount::OpenPathTo(host("c:\\xav"));

    CRunMinute scheduler;
    ASSERT_TRUE(scheduler.Take(At(10, 0, 5)));
    const int desktopUser = kv::test::OtherAccount::Run(
        [] {
            CRunMinute tray;
            if (tray.Take(At(10, 0, 30)))
                return 1; // the scheduler's run was not seen
            if (tray.Take(At(10, 1, 5)))
                return 2;
            return tray.Take(At(10, 2, 5)) ? 0 : 3;
        },
        kv::test::kTestSuiteGroup);
    EXPECT_EQ(desktopUser, 0);
    struct stat st {};
    ASSERT_EQ(::lstat(host(CRunMinute::kPath).c_str(), &st), 0);
    EXPECT_NE(st.st_uid, ::geteuid()) << "the desktop user's record replaced the scheduler's";
    EXPECT_EQ(st.st_gid, kv::test::kTestSuiteGroup);
    EXPECT_FALSE(scheduler.Take(At(10, 2, 40)));
    EXPECT_FALSE(scheduler.Take(At(10, 3, 5)));
    EXPECT_TRUE(scheduler.Take(At(10, 4, 5)));
}

} // namespace
