/*
 * Checks that SafeFile and WriteFileSafely write a target only as a whole. Until Commit, the old
 * file (or no file) stands at the name, and a writer that is discarded, destroyed or killed leaves
 * no name behind. namesIn reads the host folder straight through readdir, so any leftover
 * temporary, dot-led or not, would show. Other cases cover a refused replace, the mode of a new
 * file, a link at the target, and ReadFileNoFollow.
 */
#include "platform/fs/SafeFile.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::fs {
namespace {

class SafeFileTest : public kv::test::TempDriveTree {
protected:
    // Every name in a host folder, dot names included.
    std::vector<std::string> namesIn(const std::string& suiteFolder) const {
        std::vector<std::string> names;
        // A missing folder gives an empty list. readdir order is unsorted, which is harmless
        // because each comparison here holds at most one name.
        if (DIR* d = ::opendir(host(suiteFolder).c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.emplace_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
};

TEST_F(SafeFileTest, TargetAppearsOnlyAtCommit) {
    makeFolder("c:\\res");
    writeFile("c:\\res\\a.pit", "old");
    SafeFile f;
    // The folder is named in another case than the one on the host.
    ASSERT_TRUE(f.Create("c:\\RES\\a.pit"));
    ASSERT_TRUE(f.Write("new contents"));
    EXPECT_EQ(readFile("c:\\res\\a.pit"), "old");
    ASSERT_TRUE(f.Commit());
    EXPECT_EQ(readFile("c:\\res\\a.pit"), "new contents");
    EXPECT_EQ(namesIn("c:\\res"), std::vector<std::string>{"a.pit"});
}

TEST_F(SafeFileTest, DiscardedOrDestroyedWriterLeavesNothing) {
    makeFolder("c:\\res");
    {
        SafeFile f;
        ASSERT_TRUE(f.Create("c:\\res\\b.pit"));
        ASSERT_TRUE(f.Write("half"));
    }
    EXPECT_TRUE(namesIn("c:\\res").empty());
}

// A writer killed before its commit runs no destructor: whatever it wrote
// must still be nowhere under any name, the target's or a temporary one.
TEST_F(SafeFileTest, KilledWriterLeavesNoFileBehind) {
    makeFolder("c:\\res");
    writeFile("c:\\res\\kept.pit", "old");
    for (const char* target : {"c:\\res\\new.pit", "c:\\res\\kept.pit"}) {
        // The child writes and then kills itself with SIGKILL, so no destructor or exit handler
        // runs. _exit(1) is reached only if Create or Write failed, and the signal check below
        // catches that.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SafeFile f;
            if (f.Create(target) && f.Write("half a result"))
                ::kill(::getpid(), SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << target;
        // This holds both for a new name and for one that already held "old": no temporary is left
        // and the old file is untouched.
        EXPECT_EQ(namesIn("c:\\res"), std::vector<std::string>{"kept.pit"}) << target;
        EXPECT_EQ(readFile("c:\\res\\kept.pit"), "old");
    }
}

TEST_F(SafeFileTest, CommitWithoutReplaceKeepsTheExistingFile) {
    makeFolder("c:\\res");
    writeFile("c:\\res\\c.dat", "first");
    Result r = WriteFileSafely("c:\\res\\c.dat", "second", /*replace=*/false);
    EXPECT_EQ(r.error, kAlreadyExists);
    EXPECT_EQ(readFile("c:\\res\\c.dat"), "first");
    EXPECT_EQ(namesIn("c:\\res").size(), 1u);
}

TEST_F(SafeFileTest, NewFileGetsTheModeAskedForAndNoLinkIsFollowed) {
    makeFolder("c:\\cfg");
    writeFile("c:\\elsewhere.txt", "precious");
    ASSERT_EQ(::symlink(host("c:\\elsewhere.txt").c_str(), host("c:\\cfg\\k.xml").c_str()), 0);
    // With umask 0, the mode checked is the one asked for, not one narrowed by the process's
    // umask.
    mode_t old = ::umask(0);
    ASSERT_TRUE(WriteFileSafely("c:\\cfg\\k.xml", "<x/>", true, kSecretFileMode));
    ::umask(old);
    struct stat st;
    // lstat sees a link as a link, so a regular file here shows the link was replaced;
    // elsewhere.txt keeping its text shows it was not written through.
    ASSERT_EQ(::lstat(host("c:\\cfg\\k.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, kSecretFileMode);
    EXPECT_EQ(readFile("c:\\elsewhere.txt"), "precious");
}

TEST_F(SafeFileTest, ReadNoFollowRefusesALink) {
    writeFile("c:\\secret.txt", "root only");
    ASSERT_EQ(::symlink(host("c:\\secret.txt").c_str(), host("c:\\link.xml").c_str()), 0);
    std::string data;
    EXPECT_FALSE(ReadFileNoFollow("c:\\link.xml", data));
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(ReadFileNoFollow("c:\\secret.txt", data));
    EXPECT_EQ(data, "root only");
}

TEST_F(SafeFileTest, MissingFolderFailsAtCreate) {
    SafeFile f;
    // Create fails at once when the folder is missing; it does not make the folder.
    EXPECT_FALSE(f.Create("c:\\nowhere\\x.txt"));
}

} // namespace
} // namespace kv::fs
