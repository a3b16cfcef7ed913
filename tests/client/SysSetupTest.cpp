#include "client/SysSetup.h"
#include "tests/support/LogFixture.h"

#include "platform/fs/AccessList.h"
#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"
#include "platform/registry/RegKey.h"
#include "tests/support/FolderTries.h"
#include "tests/support/OtherAccount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SysSetupTest : public kv::test::LogFixture {
protected:
    std::vector<std::string> linesStartingWith(const std::string& head) const {
        std::vector<std::string> out;
        for (const auto& m : logMessages())
            if (m.rfind(head, 0) == 0)
                out.push_back(m);
        return out;
    }
};

TEST_F(SysSetupTest, FreshTreeIsBuiltSharedAndInOrder) {
    {
        CSysSetup setup;
        setup.Setup();
    }
    using kv::fs::FolderAccess;
    const struct {
        const char* folder;
        FolderAccess access;
    } kCases[] = {
        {"c:\\xav\\bin", FolderAccess::OwnerWrites},
        {"c:\\xav\\bin\\dll", FolderAccess::OwnerWrites},
        {"c:\\xav\\upgrade", FolderAccess::OwnerWrites},
        {"c:\\xav\\path", FolderAccess::GroupAddsOwn},
        {"c:\\xav\\path\\process", FolderAccess::GroupAddsOwn},
        {"c:\\xav\\path\\tmp", FolderAccess::GroupWrites},
        {"c:\\xav\\path\\old", FolderAccess::GroupWrites},
        {"c:\\xav\\path\\kept", FolderAccess::GroupWrites},
        {"c:\\xav\\path\\outbox", FolderAccess::GroupWrites},
        {"c:\\xav\\xfer", FolderAccess::GroupAddsOwn},
        {"c:\\xav\\xfer\\xml", FolderAccess::GroupAddsOwn},
        {"c:\\xav\\xfer\\ack", FolderAccess::GroupWrites},
        {"c:\\xav\\xfer\\orm_ack", FolderAccess::GroupWrites},
        {"c:\\xav\\security", FolderAccess::GroupAddsOwn},
        {"c:\\xav\\config", FolderAccess::GroupWrites},
        {"c:\\xav\\temp", FolderAccess::GroupAddsOwn},
        {"c:\\xav\\content", FolderAccess::GroupAddsOwn},
    };
    for (const auto& c : kCases) {
        EXPECT_TRUE(kv::fs::IsDirectory(c.folder)) << c.folder;
        EXPECT_TRUE(kv::fs::HasSharedAccess(c.folder, c.access)) << c.folder;
    }
    for (const char* f : {"c:\\xav\\xfer\\intray", "c:\\xav\\xfer\\outtray", "c:\\xav\\web"})
        EXPECT_FALSE(kv::fs::Exists(f)) << f;
    const auto checked = linesStartingWith("Checking path [");
    ASSERT_EQ(checked.size(), 24u);
    EXPECT_EQ(checked[2], "Checking path [c:\\xav\\bin]");
    EXPECT_EQ(checked[22], "Checking path [c:\\xav\\temp]");
    EXPECT_EQ(checked.back(), "Checking path [c:\\xav\\content]");
    EXPECT_TRUE(logHas("CSysSetup"));
    EXPECT_TRUE(logHas("~CSysSetup"));
}

TEST_F(SysSetupTest, OnlyMissingFoldersAreRebuilt) {
    CSysSetup().Setup();
    ASSERT_TRUE(kv::fs::RemoveDirectory("c:\\xav\\xfer\\txd"));
    ASSERT_TRUE(kv::fs::RemoveDirectory("c:\\xav\\xfer\\orm_ack"));
    const auto before = linesStartingWith("Path [").size();
    CSysSetup().Setup();
    auto rebuilt = linesStartingWith("Path [");
    rebuilt.erase(rebuilt.begin(), rebuilt.begin() + before);
    EXPECT_EQ(rebuilt, (std::vector<std::string>{"Path [c:\\xav\\xfer\\txd] rebuilt",
                                                 "Path [c:\\xav\\xfer\\orm_ack] rebuilt"}));
}

TEST_F(SysSetupTest, MissingParentIsReportedAndTheStartGoesOn) {
    CSysSetup setup;
    // A file where the path folder belongs: nothing below it can be made.
    writeFile("c:\\xav\\path", "not a folder");
    setup.Setup();
    auto errors = linesStartingWith("Required base Directory not present");
    EXPECT_EQ(errors.size(), 6u); // old, new, tmp, process, kept, outbox
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\xav\\xfer\\xml"));
}

// The tree as another account of the machine meets it, and as the practice
// system's account, which is a member of the suite's group.
class SuiteTreeAccessTest : public SysSetupTest {
protected:
    kv::test::TestSuiteGroup m_group;
    // What an account manages, one bit per try: read a result, write an
    // order into the orders folder, drop a command file, list a folder.
    int TryAs(std::optional<gid_t> group) {
        const std::string result = host("c:\\xav\\path\\old\\result.pit");
        const std::string order = host("c:\\xav\\xfer\\orders") + "/order.hl7";
        const std::string command = host("c:\\xav\\xfer\\xml") + "/planted.xml";
        const std::string root = host("c:\\xav\\path");
        return kv::test::OtherAccount::Run(
            [=] {
                int managed = 0;
                int fd = ::open(result.c_str(), O_RDONLY);
                if (fd >= 0) {
                    managed |= 1;
                    ::close(fd);
                }
                fd = ::open(order.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                if (fd >= 0) {
                    managed |= 2;
                    ::close(fd);
                }
                fd = ::open(command.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                if (fd >= 0) {
                    managed |= 4;
                    ::close(fd);
                }
                fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
                if (fd >= 0) {
                    managed |= 8;
                    ::close(fd);
                }
                return managed;
            },
            group);
    }
};

TEST_F(SuiteTreeAccessTest, OwnerAndSuiteGroupShareTheTreeOtherAccountsGetNothing) {
    CSysSetup().Setup();
    // (The fixture made the root and the log folder already; existing folders
    // keep their access.)
    for (const char* f :
         {"c:\\xav\\path", "c:\\xav\\config", "c:\\xav\\xfer\\xml", "c:\\xav\\path\\old"}) {
        struct stat st {};
        ASSERT_EQ(::stat(host(f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0007, 0u) << f << ": nothing for other accounts";
        EXPECT_EQ(st.st_mode & 0070, 0070u) << f << ": the group reads and writes";
        if (::geteuid() == 0) {
            EXPECT_EQ(st.st_gid, kv::test::kTestSuiteGroup) << f;
        }
    }
    ASSERT_TRUE(kv::fs::WriteFileSafely("c:\\xav\\path\\old\\result.pit", "result", true, 0666));

    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    kv::test::OtherAccount::OpenPathTo(host("c:\\"));
    EXPECT_EQ(TryAs(std::nullopt), 0) << "an ordinary account reached the suite's files";
    // The practice system's account reads results and writes its orders;
    // it cannot plant commands either: those the client refuses.
    EXPECT_EQ(TryAs(kv::test::kTestSuiteGroup) & (1 | 2 | 8), 1 | 2 | 8);
}

// What the practice's account (a member of the suite's group) and any
// other account manage in the folders the tree makes: the programs,
// libraries and upgrades that the suite's own account runs are its own to
// change; the schedule is the desktop user's to write; in temp members
// leave files without touching each other's.
TEST_F(SuiteTreeAccessTest, MembersChangeNothingTheSuiteRunsAndNoOneElsesFiles) {
    CSysSetup().Setup();
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    kv::test::OtherAccount::OpenPathTo(host("c:\\"));
    using namespace kv::test;
    constexpr int kReadsOnly = kListsFolder;
    constexpr uid_t kOtherMember = 54322; // any account but "nobody"
    constexpr int kEverything =
        kListsFolder | kWritesFile | kCreatesFile | kRenamesFile | kReplacesFile | kDeletesFile;
    const struct {
        const char* folder;
        const char* file;
        mode_t mode; // of the file left there
        uid_t owner; // who left it: the suite's account (root) or another member
        int member;  // what a member of the group manages
    } kCases[] = {
        {"c:\\xav\\bin", "Kavren.exe", 0755, 0, kReadsOnly},
        {"c:\\xav\\bin\\dll", "libkv.so", 0755, 0, kReadsOnly},
        {"c:\\xav\\upgrade", "KvScheduler.exe", 0755, 0, kReadsOnly},
        {"c:\\xav\\config", "schedule.xml", 0660, 0, kEverything},
        {"c:\\xav\\temp", "kavren_update.exe", 0750, kOtherMember, kListsFolder | kCreatesFile},
        // Command files and the sub-folders the client keeps beside them: a
        // member adds files of its own, never one (or a link) in place of
        // the suite's.
        {"c:\\xav\\xfer\\xml", "20261214010203-00042.xml", 0640, 0, kListsFolder | kCreatesFile},
        // The parent of the exchange folders: none of them is renamed away.
        {"c:\\xav\\xfer", "xml.old", 0640, 0, kListsFolder | kCreatesFile},
        // Uploads remove the practice system's files, whoever runs the client.
        {"c:\\xav\\xfer\\ack", "pms.ack", 0660, kOtherMember, kEverything},
    };
    const auto leave = [&](const auto& c) {
        const std::string path = std::string(c.folder) + "\\" + c.file;
        ASSERT_TRUE(kv::fs::WriteFileSafely(path, "#!/bin/sh\n", true, c.mode)) << path;
        ASSERT_EQ(::chown(host(path).c_str(), c.owner, kTestSuiteGroup), 0) << path;
    };
    for (const auto& c : kCases) {
        leave(c);
        const int member = TryInFolder(host(c.folder), c.file, kTestSuiteGroup);
        EXPECT_EQ(member, c.member) << c.folder << ": a member " << DescribeTries(member);
        leave(c);
        const int outsider = TryInFolder(host(c.folder), c.file, std::nullopt);
        EXPECT_EQ(outsider, 0) << c.folder << ": another account " << DescribeTries(outsider);
    }
}

TEST_F(SysSetupTest, ProductSuiteIsOneOfTheNamedSuites) {
    EXPECT_FALSE(CSysSetup::IsProductSuite("Terminal Server")); // no value at all
    kv::registry::CRegKey key;
    ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine,
                           "System\\CurrentControlSet\\Control\\ProductOptions")
                    .ok());
    ASSERT_TRUE(key.SetMultiString("ProductSuite", {"Enterprise", "Terminal Server"}).ok());
    EXPECT_TRUE(CSysSetup::IsProductSuite("Terminal Server"));
    EXPECT_TRUE(CSysSetup::IsProductSuite("Enterprise"));
    EXPECT_FALSE(CSysSetup::IsProductSuite("Terminal"));
    EXPECT_FALSE(CSysSetup::IsProductSuite(""));
}

} // namespace
