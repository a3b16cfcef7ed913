// The three kinds of folder the suite shares with its group: what the group
// may do in each, what new entries inherit, and that a folder of one kind
// is not taken for another.
#include "platform/fs/AccessList.h"
#include "platform/fs/DriveTree.h"
#include "platform/fs/SafeFile.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kv::fs {
namespace {

class AccessListTest : public kv::test::TempDriveTree {
protected:
    kv::test::TestSuiteGroup m_group;
};

const FolderAccess kKinds[] = {FolderAccess::GroupWrites, FolderAccess::OwnerWrites,
                               FolderAccess::GroupAddsOwn};

TEST_F(AccessListTest, EachKindGrantsTheGroupItsPartAndHandsItOn) {
    ::umask(022);
    const struct {
        FolderAccess access;
        const char* folder;
        mode_t mode;      // of the folder
        mode_t fileGroup; // the group's part of a file written 0666 inside
    } kCases[] = {
        {FolderAccess::GroupWrites, "c:\\shared", 02770, 060},
        {FolderAccess::OwnerWrites, "c:\\programs", 02750, 040},
        {FolderAccess::GroupAddsOwn, "c:\\scratch", 03770, 060},
    };
    for (const auto& c : kCases) {
        ASSERT_TRUE(CreateSharedDirectory(c.folder, c.access)) << c.folder;
        struct stat st {};
        ASSERT_EQ(::stat(HostPath(c.folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.folder;
        for (FolderAccess kind : kKinds)
            EXPECT_EQ(HasSharedAccess(c.folder, kind), kind == c.access) << c.folder;

        const std::string file = std::string(c.folder) + "\\file.txt";
        ASSERT_TRUE(WriteFileSafely(file, "x", true, 0666)) << file;
        ASSERT_EQ(::stat(HostPath(file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, c.fileGroup) << file << ": others get nothing";
        if (::geteuid() == 0) {
            EXPECT_EQ(st.st_gid, kv::test::kTestSuiteGroup) << file;
        }
    }
}

TEST_F(AccessListTest, AnExistingFolderIsGivenTheKindWholeNamedEntriesIncluded) {
    ASSERT_TRUE(CreateSharedDirectory("c:\\bin"));
    const std::string host = HostPath("c:\\bin");
    // What an earlier version, or a hand, may have left: the group writes,
    // and so does a named account.
    ASSERT_EQ(std::system(("setfacl -m u:nobody:rwx,d:u:nobody:rwx '" + host + "'").c_str()), 0);
    ASSERT_TRUE(ShareWithSuiteGroup(host, FolderAccess::OwnerWrites));
    EXPECT_TRUE(HasSharedAccess("c:\\bin", FolderAccess::OwnerWrites));
    EXPECT_FALSE(HasSharedAccess("c:\\bin", FolderAccess::GroupWrites));
}

} // namespace
} // namespace kv::fs
