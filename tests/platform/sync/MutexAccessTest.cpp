// Who may take the suite's named mutexes: the suite's account and the
// accounts of its group (the tray program runs as the desktop user), never
// another account of the machine, which could otherwise hold the client's
// run mutex and stop every collection.

#include "platform/sync/NamedMutex.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/TempDriveTree.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv::sync;
using kv::test::OtherAccount;

namespace {

constexpr const char* kClient = "KAVREN_ALREADY_RUNNING";

class MutexAccessTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        m_folder = scratch() + "/run/mutex";
    }
    static struct stat Stat(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    }
    // In a child as another account: 0 when the mutex could be created and
    // owned, 1 when it was refused.
    static int TakeAs(std::optional<gid_t> group) {
        return OtherAccount::Run(
            [] {
                CNamedMutex mutex;
                if (!mutex.Create(kClient, true).ok())
                    return 1;
                const std::uint32_t got = mutex.Wait(0);
                return got == WAIT_OBJECT_0 || got == WAIT_ABANDONED ? 0 : 1;
            },
            group);
    }
    kv::test::TestSuiteGroup m_group;
    std::string m_folder;
};

TEST_F(MutexAccessTest, FolderAndLockFilesBelongToTheSuiteGroupOnly) {
    CNamedMutex mutex;
    ASSERT_TRUE(mutex.Create(kClient, false).ok());
    if (::geteuid() == 0) {
        const struct stat folder = Stat(m_folder);
        EXPECT_EQ(folder.st_mode & 07777, 03770u) << "not writable, not even searchable, by others";
        EXPECT_EQ(folder.st_gid, kv::test::kTestSuiteGroup);
        const struct stat file = Stat(m_folder + "/" + kClient);
        EXPECT_EQ(file.st_mode & 07777, 0660u) << "no lock file open to every account";
        EXPECT_EQ(file.st_gid, kv::test::kTestSuiteGroup);
    } else {
        EXPECT_EQ(Stat(m_folder).st_mode & 0007, 0u);
        EXPECT_EQ(Stat(m_folder + "/" + kClient).st_mode & 0007, 0u);
    }
}

TEST_F(MutexAccessTest, AFolderLeftOpenByAnEarlierVersionIsClosedAtTheNextUse) {
    ASSERT_EQ(::mkdir(m_folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(m_folder.c_str(), 01777), 0);
    const std::string file = m_folder + "/" + kClient;
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0666);
    ::close(fd);

    CNamedMutex mutex;
    ASSERT_TRUE(mutex.Create(kClient, true).ok());
    EXPECT_EQ(Stat(m_folder).st_mode & 0007, 0u);
    EXPECT_EQ(Stat(file).st_mode & 0007, 0u);
}

TEST_F(MutexAccessTest, AnotherAccountCannotHoldTheRunMutexAMemberOfTheGroupCan) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    OtherAccount::OpenPathTo(scratch() + "/run");
    {
        CNamedMutex mutex; // the folder and the file exist, as after a client run
        ASSERT_TRUE(mutex.Create(kClient, false).ok());
    }
    EXPECT_EQ(TakeAs(std::nullopt), 1) << "an ordinary account took the client's run mutex";
    EXPECT_EQ(OtherAccount::Run([this] {
                  return ::open((m_folder + "/" + kClient).c_str(), O_RDONLY) < 0 ? 0 : 1;
              }),
              0)
        << "an ordinary account opened the lock file";
    EXPECT_EQ(TakeAs(kv::test::kTestSuiteGroup), 0) << "the tray program's account must share it";

    // While the client holds it, a member of the group sees it held.
    CNamedMutex client;
    ASSERT_TRUE(client.Create(kClient, true).ok());
    EXPECT_EQ(TakeAs(kv::test::kTestSuiteGroup), 1);
}

// A member (the tray program's desktop user) made the lock file first, in
// the folder of the suite's account: the suite still opens it, where a
// machine protects files in shared sticky folders (Debian's
// fs.protected_regular = 2, which the test script sets) and an open that
// may create refuses another account's file even to root.
TEST_F(MutexAccessTest, ALockFileAMemberMadeFirstIsSharedStill) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    OtherAccount::OpenPathTo(scratch() + "/run");
    {
        CNamedMutex folder; // the folder is the suite's, as after its first run
        ASSERT_TRUE(folder.Create("KAVREN_FOLDER_MADE", false).ok());
    }
    ASSERT_EQ(TakeAs(kv::test::kTestSuiteGroup), 0);
    ASSERT_NE(Stat(m_folder + "/" + kClient).st_uid, ::geteuid()) << "the member made the file";
    CNamedMutex client;
    ASSERT_TRUE(client.Create(kClient, true).ok());
    const std::uint32_t got = client.Wait(0);
    EXPECT_TRUE(got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) << got;
}

} // namespace
