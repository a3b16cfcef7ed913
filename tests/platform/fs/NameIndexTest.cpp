// Case-insensitive lookups answered from what the drive tree remembers of a
// folder: the answers must be those of a fresh read of the folder, whoever
// changed it and however.
#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::fs {
namespace {

class NameIndexTest : public kv::test::TempDriveTree {
protected:
    // Name part of the host path that a suite path resolves to.
    std::string resolvedName(const std::string& suitePath) { return NameOf(HostPath(suitePath)); }

    // A change by another process: straight on the host, and with the
    // folder's time moved on, as a change in a later clock tick would.
    void outsideCreate(const std::string& hostFile) {
        std::FILE* f = std::fopen(hostFile.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        bumpFolderTime(hostFile);
    }
    void outsideRemove(const std::string& hostFile) {
        ASSERT_EQ(::unlink(hostFile.c_str()), 0);
        bumpFolderTime(hostFile);
    }
    void bumpFolderTime(const std::string& hostFile) {
        const std::string folder = hostFile.substr(0, hostFile.rfind('/'));
        static time_t next = 1000000000;
        struct timespec t[2] = {{next, 0}, {next, 0}};
        ++next;
        ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), t, 0), 0);
    }
};

TEST_F(NameIndexTest, RemembersNamesAndKeepsTheRules) {
    makeFolder("c:\\res");
    // Straight on the host: through the drive tree the second would be
    // the first again.
    for (const char* name : {"b.PIT", "B.pit", "c.pit"})
        ASSERT_EQ(::close(::open((host("c:\\res") + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    // Twice each: the first read of the folder and the remembered names
    // must give the same answers.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(resolvedName("c:\\res\\b.pit"), "B.pit") << round; // first in byte order
        EXPECT_EQ(resolvedName("c:\\res\\b.PIT"), "b.PIT") << round; // as written wins
        EXPECT_EQ(resolvedName("c:\\RES\\C.PIT"), "c.pit") << round;
        EXPECT_EQ(resolvedName("c:\\res\\new.pit"), "new.pit") << round;
    }
}

TEST_F(NameIndexTest, SeesWhatAnotherProcessAddedOrRemoved) {
    makeFolder("c:\\res");
    writeFile("c:\\res\\old.pit", "");
    ASSERT_EQ(resolvedName("c:\\res\\NEW.pit"), "NEW.pit"); // the folder is read now
    outsideCreate(host("c:\\res") + "/New.Pit");
    EXPECT_EQ(resolvedName("c:\\res\\NEW.pit"), "New.Pit");
    outsideRemove(host("c:\\res") + "/New.Pit");
    EXPECT_EQ(resolvedName("c:\\res\\NEW.pit"), "NEW.pit");
}

TEST_F(NameIndexTest, FollowsTheLayersOwnChanges) {
    makeFolder("c:\\res");
    ASSERT_EQ(resolvedName("c:\\res\\a.pit"), "a.pit");
    ASSERT_TRUE(WriteFileSafely("c:\\res\\Made.pit", "x"));
    EXPECT_EQ(resolvedName("c:\\res\\MADE.PIT"), "Made.pit");
    ASSERT_TRUE(MoveFile("c:\\res\\made.pit", "c:\\res\\Moved.pit", false));
    EXPECT_EQ(resolvedName("c:\\res\\made.pit"), "made.pit");
    EXPECT_EQ(resolvedName("c:\\res\\moved.PIT"), "Moved.pit");
    ASSERT_TRUE(CopyFile("c:\\res\\moved.pit", "c:\\res\\Copy.pit", true));
    EXPECT_EQ(resolvedName("c:\\res\\COPY.pit"), "Copy.pit");
    ASSERT_TRUE(DeleteFile("c:\\res\\copy.pit"));
    EXPECT_EQ(resolvedName("c:\\res\\COPY.pit"), "COPY.pit");
    ASSERT_TRUE(CreateDirectory("c:\\res\\Sub"));
    EXPECT_EQ(resolvedName("c:\\res\\SUB"), "Sub");
    ASSERT_TRUE(RemoveDirectory("c:\\res\\sub"));
    EXPECT_EQ(resolvedName("c:\\res\\SUB"), "SUB");
}

TEST_F(NameIndexTest, RemembersFoldersOnlyWhileTheyStand) {
    makeFolder("c:\\xav\\path\\tmp");
    writeFile("c:\\xav\\path\\tmp\\r.dat", "1");
    ASSERT_EQ(HostPath("c:\\xav\\path\\tmp\\r.dat"), host("c:\\xav\\path\\tmp") + "/r.dat");
    // Renamed to another case from outside: the remembered folder is gone,
    // so the path is resolved again.
    ASSERT_EQ(::rename(host("c:\\xav\\path").c_str(), (host("c:\\xav") + "/PATH").c_str()), 0);
    EXPECT_EQ(HostPath("c:\\xav\\path\\tmp\\r.dat"), host("c:\\xav") + "/PATH/tmp/r.dat");
    // A name as written that appears beside a folder reached through a fold
    // is the one meant from then on.
    ASSERT_EQ(::mkdir((host("c:\\xav") + "/path").c_str(), 0777), 0);
    bumpFolderTime(host("c:\\xav") + "/path");
    EXPECT_EQ(HostPath("c:\\xav\\path\\tmp\\r.dat"), host("c:\\xav") + "/path/tmp/r.dat");
}

TEST_F(NameIndexTest, AFolderMadeAnewIsReadAnew) {
    makeFolder("c:\\res");
    writeFile("c:\\res\\Gone.pit", "");
    ASSERT_EQ(resolvedName("c:\\res\\gone.pit"), "Gone.pit");
    ASSERT_EQ(::unlink((host("c:\\res") + "/Gone.pit").c_str()), 0);
    ASSERT_EQ(::rmdir(host("c:\\res").c_str()), 0);
    makeFolder("c:\\res");
    writeFile("c:\\res\\Other.pit", "");
    EXPECT_EQ(resolvedName("c:\\res\\gone.pit"), "gone.pit");
    EXPECT_EQ(resolvedName("c:\\res\\other.pit"), "Other.pit");
}

} // namespace
} // namespace kv::fs
