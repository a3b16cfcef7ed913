// Which folders count as the suite's own: the install root and all below
// it, however the path is written and wherever its links lead.

#include "common/SuiteFolderRule.h"
#include "tests/support/TempDriveTree.h"

#include "platform/fs/DriveTree.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class SuiteFolderRuleTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        for (const char* f : {"c:\\xav\\bin", "c:\\xav\\log", "c:\\xav\\path\\old", "c:\\results",
                              "c:\\elsewhere", "c:\\xavier", "c:\\outside", "d:\\xav\\bin"})
            makeFolder(f);
        // A folder outside that leads into the program folder, one that
        // leads into the install root where nothing is yet, a whole drive
        // that is the C drive under another letter, and a folder inside the
        // install root that leads out of it.
        Link("c:\\xav\\bin", "c:\\elsewhere\\linked");
        Link("c:\\xav\\later", "c:\\dangling");
        Link("c:\\", "e:");
        Link("c:\\outside", "c:\\xav\\out");
        // A link written relative to its own folder.
        ASSERT_EQ(::symlink("../xav/bin", host("c:\\elsewhere\\relative").c_str()), 0);
    }
    void TearDown() override {
        kv::fs::SetCurrentDirectory("c:\\");
        TempDriveTree::TearDown();
    }

    void Link(const std::string& target, const std::string& at) {
        ASSERT_EQ(::symlink(host(target).c_str(), host(at).c_str()), 0) << at;
    }
};

TEST_F(SuiteFolderRuleTest, TheInstallRootAndAllBelowItHoweverWritten) {
    const struct {
        const char* folder;
        bool suite;
    } cases[] = {
        {"c:\\xav\\bin", true},
        {"C:\\XAV\\Bin", true},
        {"c:/xav/bin/", true},
        {"c:\\xav", true},
        {"c:\\XAV\\", true},
        {"c:\\xav\\log", true},
        {"c:\\xav\\path\\old", true},
        {"c:\\xav\\web", true},
        {"c:\\xav\\content", true},
        {"c:\\xav\\new-folder-not-there", true},
        {"c:\\xav\\new-folder-not-there\\deeper", true},
        {"c:\\results\\..\\xav\\bin", true},
        {"c:\\elsewhere\\linked", true},
        {"c:\\Elsewhere\\LINKED\\not-yet", true},
        {"c:\\elsewhere\\relative", true},
        {"c:\\dangling", true},
        {"e:\\xav\\bin", true},
        {"E:\\Xav", true},
        {"c:\\xav\\out", true},
        {"c:\\results", false},
        {"C:\\Results\\", false},
        {"c:\\results\\new-folder-not-there", false},
        {"c:\\xavier", false},
        {"c:\\xav-other", false},
        {"c:\\", false},
        {"c:\\outside", false},
        {"d:\\xav\\bin", false},
        {"", false},
    };
    for (const auto& c : cases) {
        CSuiteFolderRule rule;
        EXPECT_EQ(rule.IsSuiteFolder(c.folder), c.suite) << c.folder;
    }
}

TEST_F(SuiteFolderRuleTest, AFolderWithoutDriveOrRootIsTakenWhereTheProcessIs) {
    const struct {
        const char* current;
        const char* folder;
        bool suite;
    } cases[] = {
        {"c:\\xav", "bin", true},
        {"c:\\results", "bin", false},
        {"c:\\results", "..\\xav\\log", true},
        {"c:\\xav\\bin", "..\\..\\results", false},
        {"d:\\", "\\xav\\bin", false},
        {"c:\\results", "\\xav\\bin", true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(kv::fs::SetCurrentDirectory(c.current)) << c.current;
        CSuiteFolderRule rule;
        EXPECT_EQ(rule.IsSuiteFolder(c.folder), c.suite) << c.current << " " << c.folder;
    }
}

TEST_F(SuiteFolderRuleTest, ALinkLoopLeadsNowhereAndIsNoSuiteFolder) {
    ASSERT_EQ(::symlink(host("c:\\loop2").c_str(), host("c:\\loop1").c_str()), 0);
    ASSERT_EQ(::symlink(host("c:\\loop1").c_str(), host("c:\\loop2").c_str()), 0);
    CSuiteFolderRule rule;
    EXPECT_FALSE(rule.IsSuiteFolder("c:\\loop1\\inside"));
}

TEST_F(SuiteFolderRuleTest, TheRootItselfMayBeALink) {
    // An installation whose c:\xav is a link to the real folder.
    makeFolder("c:\\real-install\\bin");
    makeFolder("c:\\other-drive-folder");
    CSuiteFolderRule rule("c:\\suite");
    Link("c:\\real-install", "c:\\suite");
    EXPECT_TRUE(rule.IsSuiteFolder("c:\\real-install\\bin"));
    EXPECT_TRUE(rule.IsSuiteFolder("c:\\SUITE\\bin"));
    EXPECT_FALSE(rule.IsSuiteFolder("c:\\other-drive-folder"));
}

} // namespace
