// scripts/install.sh laying out, or repairing, a drive tree: the folders
// whose programs the suite's own account runs are its own to change, the
// group shares temp without touching another's files, and the registry
// store is there for the group to read.

#include "common/DateStamp.h"
#include "common/InstallRoot.h"
#include "platform/fs/AccessList.h"
#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"
#include "tests/support/FolderTries.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDriveTree.h"
#include "tray/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kv::fs::FolderAccess;
using namespace kv::test;

class InstallTest : public TempDriveTree {
protected:
    TestSuiteGroup m_group;

    // A build with two small stand-in programs and the real KvReg, which
    // the install runs to make the registry store.
    std::string FakeBuild() const {
        const std::string build = scratch() + "/build";
        std::filesystem::remove_all(build);
        std::filesystem::create_directories(build + "/bin");
        for (const char* program : {"Kavren", "KvScheduler"}) {
            const std::string path = build + "/bin/" + program;
            std::ofstream(path) << "#!/bin/sh\nexit 0\n";
            ::chmod(path.c_str(), 0755);
        }
        std::filesystem::create_symlink(kv::test::BuiltProgram("KvReg"), build + "/bin/KvReg");
        return build;
    }

    int Install() const {
        const std::string command = std::string("'") + KAVREN_SOURCE_DIR +
                                    "/scripts/install.sh' '" + FakeBuild() + "' '" + scratch() +
                                    "/drives' >/dev/null";
        return std::system(command.c_str());
    }

    // The tree as an earlier version left it: every folder shared with the
    // group for writing, a program the group could change, and an upgrade
    // the group dropped.
    void EarlierTree() const {
        for (const char* folder :
             {"c:\\xav", "c:\\xav\\bin", "c:\\xav\\bin\\dll", "c:\\xav\\upgrade", "c:\\xav\\temp"})
            ASSERT_TRUE(kv::fs::CreateSharedDirectory(folder)) << folder;
        ASSERT_TRUE(kv::fs::WriteFileSafely("c:\\xav\\bin\\KvBatch", "old", true, 0770));
        ASSERT_TRUE(kv::fs::WriteFileSafely("c:\\xav\\bin\\dll\\libold.so", "old", true, 0770));
        ASSERT_TRUE(kv::fs::WriteFileSafely("c:\\xav\\upgrade\\KvSysTray.exe", "old", true, 0660));
    }
};

TEST_F(InstallTest, ProgramFoldersAreTheOwnersFreshOrLeftByAnEarlierVersion) {
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier version's tree" : "fresh");
        if (earlier) {
            std::filesystem::remove_all(host("c:\\xav"));
            EarlierTree();
        }
        ASSERT_EQ(Install(), 0);
        const struct {
            const char* folder;
            FolderAccess access;
        } kFolders[] = {
            {"c:\\xav", FolderAccess::OwnerWrites},
            {"c:\\xav\\bin", FolderAccess::OwnerWrites},
            {"c:\\xav\\bin\\dll", FolderAccess::OwnerWrites},
            {"c:\\xav\\upgrade", FolderAccess::OwnerWrites},
            {"c:\\xav\\temp", FolderAccess::GroupAddsOwn},
        };
        for (const auto& f : kFolders)
            EXPECT_TRUE(kv::fs::HasSharedAccess(f.folder, f.access)) << f.folder;
        for (const char* file :
             {"c:\\xav\\bin\\Kavren.exe", "c:\\xav\\bin\\KvReg", "c:\\xav\\bin\\KvBatch",
              "c:\\xav\\bin\\dll\\libold.so", "c:\\xav\\upgrade\\KvSysTray.exe"}) {
            struct stat st {};
            if (::stat(host(file).c_str(), &st) == 0) {
                EXPECT_EQ(st.st_mode & 0027, 0u) << file << ": only the owner writes";
            }
        }
    }
}

// Where each account writes only its own files the group's folders get the
// sticky bit, also in a tree an earlier version made; where one account
// takes up what another left they keep 2770. The content purge's folder is
// made.
TEST_F(InstallTest, GroupFoldersWhereEachWritesItsOwnGetTheStickyBit) {
    const struct {
        const char* folder;
        FolderAccess access;
    } kFolders[] = {
        {"c:\\xav\\log", FolderAccess::GroupAddsOwn},
        {"c:\\xav\\security", FolderAccess::GroupAddsOwn},
        {"c:\\xav\\xfer", FolderAccess::GroupAddsOwn},
        {"c:\\xav\\xfer\\xml", FolderAccess::GroupAddsOwn},
        {"c:\\xav\\path", FolderAccess::GroupAddsOwn},
        {"c:\\xav\\content", FolderAccess::GroupAddsOwn},
        {"c:\\xav\\config", FolderAccess::GroupWrites},
        {"c:\\xav\\xfer\\ack", FolderAccess::GroupWrites},
        {"c:\\xav\\path\\tmp", FolderAccess::GroupWrites},
    };
    // As an earlier version shared them: 2770 everywhere.
    for (const auto& f : kFolders) {
        if (std::string(f.folder) == "c:\\xav\\content")
            continue;
        makeFolder(f.folder);
        ASSERT_TRUE(kv::fs::ShareWithSuiteGroup(host(f.folder))) << f.folder;
    }
    ASSERT_EQ(Install(), 0);
    for (const auto& f : kFolders)
        EXPECT_TRUE(kv::fs::HasSharedAccess(f.folder, f.access)) << f.folder;
}

// The services open their log once, at their start, and a scheduler may
// start before any client run has made the client's folder tree: a fresh
// install makes the log folder, so that its log keeps its lines from the
// first one on.
TEST_F(InstallTest, AFreshInstallMakesTheLogFolderSoAServiceLogsFromItsStart) {
    ASSERT_EQ(Install(), 0);
    EXPECT_TRUE(kv::fs::HasSharedAccess("c:\\xav\\log", kLogFolderAccess));

    const CLog::Build build = CLog::GetBuild();
    CLog::SelectBuild(CLog::Build::Scheduler);
    CLog* log = CLog::GetInstance();
    const std::string prefix = log->GetPrefix();
    const std::string file =
        "c:\\xav\\log\\KvScheduler." + CDateStamp::GetInstance()->DateText() + ".txt";
    log->SetPrefix("KvScheduler.");
    log->Open();
    log->VInfo("before any client run");
    log->Close();
    log->SetPrefix(prefix);
    CLog::SelectBuild(build);
    EXPECT_NE(readFile(file).find("|VInfo |before any client run\r\n"), std::string::npos)
        << readFile(file);
}

TEST_F(InstallTest, MembersChangeNoProgramAndNoOneElsesFileInTemp) {
    ASSERT_EQ(Install(), 0);
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    OtherAccount::OpenPathTo(host("c:\\"));
    ASSERT_TRUE(kv::fs::WriteFileSafely("c:\\xav\\bin\\dll\\libkv.so", "x", true, 0755));
    ASSERT_TRUE(kv::fs::WriteFileSafely("c:\\xav\\upgrade\\KvScheduler.exe", "x", true, 0755));
    ASSERT_TRUE(kv::fs::WriteFileSafely("c:\\xav\\temp\\kavren_update.exe", "x", true, 0750));
    constexpr uid_t kOtherMember = 54322;
    ASSERT_EQ(
        ::chown(host("c:\\xav\\temp\\kavren_update.exe").c_str(), kOtherMember, kTestSuiteGroup),
        0);
    const struct {
        const char* folder;
        const char* file;
        int member;
    } kCases[] = {
        {"c:\\xav\\bin", "Kavren.exe", kListsFolder},
        {"c:\\xav\\bin", "KvReg", kListsFolder},
        {"c:\\xav\\bin\\dll", "libkv.so", kListsFolder},
        {"c:\\xav\\upgrade", "KvScheduler.exe", kListsFolder},
        {"c:\\xav\\temp", "kavren_update.exe", kListsFolder | kCreatesFile},
    };
    for (const auto& c : kCases) {
        const int member = TryInFolder(host(c.folder), c.file, kTestSuiteGroup);
        EXPECT_EQ(member, c.member) << c.folder << ": a member " << DescribeTries(member);
        const int outsider = TryInFolder(host(c.folder), c.file, std::nullopt);
        EXPECT_EQ(outsider, 0) << c.folder << ": another account " << DescribeTries(outsider);
    }
    // Nor can a member move the program folder aside and put its own there.
    const int root = TryInFolder(host("c:\\xav"), "bin", kTestSuiteGroup);
    EXPECT_EQ(root, kListsFolder) << "c:\\xav: a member " << DescribeTries(root);
}

TEST_F(InstallTest, TheRegistryStoreIsMadeForTheOwnerToWriteAndTheGroupToRead) {
    ASSERT_EQ(Install(), 0);
    const std::string state = scratch() + "/state";
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(st.st_gid, kTestSuiteGroup);
    // The log files too: a reader that may not write needs them there.
    for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
        ASSERT_EQ(::stat((state + "/" + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << file;
        EXPECT_EQ(st.st_gid, kTestSuiteGroup) << file;
    }
}

} // namespace
