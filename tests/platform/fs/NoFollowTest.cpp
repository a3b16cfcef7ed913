// Links that another account puts where the suite opens, moves or removes
// files: a stream is never opened through one, a folder held by its
// descriptor is never one, and nothing moved or deleted there reaches what
// a link points at. Read-only files: kept by a delete unless the caller
// deletes those too.

#include "platform/fs/DriveTree.h"
#include "platform/fs/File.h"
#include "platform/fs/Files.h"
#include "platform/fs/Folder.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kv::fs::Folder;
using kv::fs::FolderEntry;
using Kind = FolderEntry::Kind;

class NoFollowTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\shared");
        writeFile("c:\\private\\secret.txt", "ROOT ONLY");
        ::chmod(host("c:\\private\\secret.txt").c_str(), 0600);
        makeFolder("c:\\private\\folder");
        writeFile("c:\\private\\folder\\passwd", "root:x:0:0");
    }
    void Plant(const std::string& link, const std::string& target) {
        ASSERT_EQ(::symlink(host(target).c_str(), host(link).c_str()), 0) << link;
    }
    bool IsLink(const std::string& path) {
        struct stat st {};
        return ::lstat(host(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
};

TEST_F(NoFollowTest, AStreamIsNeverOpenedThroughALink) {
    Plant("c:\\shared\\today.txt", "c:\\private\\secret.txt");
    // Where nothing is yet: an append would have made the file there.
    Plant("c:\\shared\\new.txt", "c:\\private\\made.txt");
    for (const char* mode : {"a+", "a", "ab", "w", "w+", "r", "rb", "r+"}) {
        for (const char* name : {"today.txt", "new.txt"}) {
            const std::string path = std::string("c:\\shared\\") + name;
            errno = 0;
            kv::fs::FilePtr f(kv::fs::OpenFile(path, mode));
            EXPECT_EQ(f, nullptr) << mode << " " << name;
            EXPECT_EQ(errno, ELOOP) << mode << " " << name;
            if (f)
                std::fputs("member's text\n", f.get());
        }
    }
    EXPECT_EQ(readFile("c:\\private\\secret.txt"), "ROOT ONLY");
    EXPECT_FALSE(exists("c:\\private\\made.txt"));
    EXPECT_TRUE(IsLink("c:\\shared\\today.txt"));
    EXPECT_EQ(kv::fs::FromErrno(ELOOP).error, kv::fs::kLinkNotFollowed);

    // A plain file is opened as before, text mode and all.
    kv::fs::FilePtr f(kv::fs::OpenFile("c:\\shared\\log.txt", "a+"));
    ASSERT_NE(f, nullptr);
    std::fputs("line\n", f.get());
    f.reset();
    EXPECT_EQ(readFile("c:\\shared\\log.txt"), "line\r\n");
}

// In a sticky folder the group writes (the log folder), today's log may
// be another account's: the desktop user's run made it first. A machine
// that protects such files (Debian's fs.protected_regular = 2, which the
// test script sets) refuses an open that may create another account's
// file even to root; the suite's streams open it as it is.
TEST_F(NoFollowTest, AnotherAccountsFileInAStickySharedFolderIsAppendedTo) {
    ASSERT_EQ(::chmod(host("c:\\shared").c_str(), 03770), 0);
    writeFile("c:\\shared\\today.txt", "member's line\r\n");
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(host("c:\\shared\\today.txt").c_str(), 65534, ::getegid()), 0);
    for (const char* mode : {"a", "a+"}) {
        kv::fs::FilePtr f(kv::fs::OpenFile("c:\\shared\\today.txt", mode));
        ASSERT_NE(f, nullptr) << mode << ": " << std::strerror(errno);
        std::fputs("suite's line\n", f.get());
    }
    EXPECT_EQ(readFile("c:\\shared\\today.txt"),
              "member's line\r\nsuite's line\r\nsuite's line\r\n");
    // A name that is not there is still made.
    kv::fs::FilePtr made(kv::fs::OpenFile("c:\\shared\\new.txt", "a"));
    EXPECT_NE(made, nullptr);
}

TEST_F(NoFollowTest, APipeAtTheNameIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(host("c:\\shared\\today.txt").c_str(), 0660), 0);
    // Nobody reads the pipe: an open or a write there would wait for ever.
    auto opened = std::async(std::launch::async, [] {
        for (const char* mode : {"a+", "a", "w", "r"}) {
            kv::fs::FilePtr f(kv::fs::OpenFile("c:\\shared\\today.txt", mode));
            if (f)
                return false;
        }
        return true;
    });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "an open waited on the pipe";
    EXPECT_TRUE(opened.get());
}

TEST_F(NoFollowTest, AFolderIsNeverHeldThroughALink) {
    Plant("c:\\shared\\underway", "c:\\private\\folder");
    Plant("c:\\shared\\nowhere", "c:\\private\\none");
    for (const char* path : {"c:\\shared\\underway", "c:\\shared\\nowhere"}) {
        Folder folder;
        const kv::fs::Result r = folder.Open(path);
        EXPECT_EQ(r.error, kv::fs::kLinkNotFollowed) << path;
        EXPECT_FALSE(folder.IsOpen()) << path;
        EXPECT_TRUE(folder.Entries("*.*").empty()) << path;
    }
    Folder missing;
    EXPECT_EQ(missing.Open("c:\\shared\\missing").error, kv::fs::kFileNotFound);
}

TEST_F(NoFollowTest, EntriesAreDescribedAsTheyAreNotAsWhatTheyPointAt) {
    writeFile("c:\\shared\\a.ack", "a");
    writeFile("c:\\shared\\B.ACK", "b");
    writeFile("c:\\shared\\c.txt", "c");
    makeFolder("c:\\shared\\d.ack");
    Plant("c:\\shared\\e.ack", "c:\\private\\secret.txt");
    Plant("c:\\shared\\f.ack", "c:\\private\\folder");
    Folder folder;
    ASSERT_TRUE(folder.Open("C:\\SHARED"));
    std::vector<std::pair<std::string, Kind>> found;
    for (const FolderEntry& e : folder.Entries("*.ack"))
        found.emplace_back(e.name, e.kind);
    EXPECT_EQ(found, (std::vector<std::pair<std::string, Kind>>{{"B.ACK", Kind::File},
                                                                {"a.ack", Kind::File},
                                                                {"d.ack", Kind::Folder},
                                                                {"e.ack", Kind::Link},
                                                                {"f.ack", Kind::Link}}));
    EXPECT_EQ(folder.Entries("*.*").size(), 6u);
}

// The suite's names are case-blind, held folder or not: a tray's reply of
// the same name in another case is replaced, not kept beside the new one,
// and without replace it is in the way.
TEST_F(NoFollowTest, AMoveMeetsTheTargetsEntryOfTheSameNameInAnyCase) {
    makeFolder("c:\\shared\\from");
    makeFolder("c:\\shared\\to");
    writeFile("c:\\shared\\to\\REPLY.HL7", "old");
    Folder from, to;
    ASSERT_TRUE(from.Open("c:\\shared\\from"));
    ASSERT_TRUE(to.Open("c:\\shared\\to"));
    writeFile("c:\\shared\\from\\reply.hl7", "new");
    EXPECT_EQ(from.Move("reply.hl7", to, "reply.hl7", false).error, kv::fs::kAlreadyExists);
    ASSERT_TRUE(from.Move("reply.hl7", to, "reply.hl7", true));
    std::vector<std::string> names;
    for (const FolderEntry& e : to.Entries("*.*"))
        names.push_back(e.name);
    EXPECT_EQ(names, std::vector<std::string>{"REPLY.HL7"});
    EXPECT_EQ(readFile("c:\\shared\\to\\REPLY.HL7"), "new");
}

TEST_F(NoFollowTest, MovesAndDeletesUnderAFolderNeverReachWhatALinkPointsAt) {
    makeFolder("c:\\shared\\from");
    makeFolder("c:\\shared\\to");
    Folder from, to;
    ASSERT_TRUE(from.Open("c:\\shared\\from"));
    ASSERT_TRUE(to.Open("c:\\shared\\to"));

    // Without replace an entry at the target, a link that leads nowhere
    // included, is kept, and so is the file.
    writeFile("c:\\shared\\from\\a.xml", "a");
    Plant("c:\\shared\\to\\a.xml", "c:\\private\\made.xml");
    EXPECT_EQ(from.Move("a.xml", to, "a.xml", false).error, kv::fs::kAlreadyExists);
    EXPECT_FALSE(exists("c:\\private\\made.xml"));
    EXPECT_EQ(readFile("c:\\shared\\from\\a.xml"), "a");
    // With replace the link itself is replaced.
    ASSERT_TRUE(from.Move("a.xml", to, "a.xml", true));
    EXPECT_FALSE(IsLink("c:\\shared\\to\\a.xml"));
    EXPECT_EQ(readFile("c:\\shared\\to\\a.xml"), "a");
    EXPECT_TRUE(kv::fs::IsFile("c:\\shared\\to\\a.xml")) << "the drive tree was told";

    // A link is moved as the link, and removed as the link.
    Plant("c:\\shared\\from\\b.xml", "c:\\private\\secret.txt");
    ASSERT_TRUE(from.Move("b.xml", to, "b.xml", false));
    EXPECT_TRUE(IsLink("c:\\shared\\to\\b.xml"));
    ASSERT_TRUE(to.Delete("b.xml"));
    EXPECT_FALSE(IsLink("c:\\shared\\to\\b.xml"));
    EXPECT_EQ(readFile("c:\\private\\secret.txt"), "ROOT ONLY");

    // A folder is refused by the delete.
    makeFolder("c:\\shared\\to\\sub");
    EXPECT_EQ(to.Delete("sub").error, kv::fs::kAccessDenied);

    // The descriptor holds the folder that was opened, whatever stands at
    // its name afterwards.
    ASSERT_EQ(::rename(host("c:\\shared\\to").c_str(), host("c:\\shared\\old").c_str()), 0);
    Plant("c:\\shared\\to", "c:\\private\\folder");
    writeFile("c:\\shared\\from\\c.xml", "c");
    ASSERT_TRUE(from.Move("c.xml", to, "c.xml", false));
    EXPECT_EQ(readFile("c:\\shared\\old\\c.xml"), "c");
    EXPECT_FALSE(exists("c:\\private\\folder\\c.xml"));
}

TEST_F(NoFollowTest, PathMovesAndCopiesNeverFollowALink) {
    Plant("c:\\shared\\link.xml", "c:\\private\\secret.txt");
    ASSERT_TRUE(kv::fs::MoveFile("c:\\shared\\link.xml", "c:\\shared\\moved.xml", false));
    EXPECT_TRUE(IsLink("c:\\shared\\moved.xml"));
    EXPECT_EQ(kv::fs::CopyFile("c:\\shared\\moved.xml", "c:\\shared\\copy.xml", true).error,
              kv::fs::kLinkNotFollowed);
    EXPECT_FALSE(exists("c:\\shared\\copy.xml"));
    writeFile("c:\\shared\\plain.xml", "plain");
    Plant("c:\\shared\\target.xml", "c:\\private\\made.xml");
    EXPECT_EQ(kv::fs::MoveFile("c:\\shared\\plain.xml", "c:\\shared\\target.xml", false).error,
              kv::fs::kAlreadyExists)
        << "a link at the target is an existing file";
    EXPECT_FALSE(exists("c:\\private\\made.xml"));
}

TEST_F(NoFollowTest, ReadOnlyFilesAreKeptUnlessTheCallerDeletesThem) {
    const struct {
        const char* name;
        mode_t mode;
        kv::fs::ReadOnlyFiles readOnly;
        bool deleted;
    } cases[] = {
        {"kept.ack", 0444, kv::fs::ReadOnlyFiles::Keep, false},
        {"gone.ack", 0444, kv::fs::ReadOnlyFiles::Delete, true},
        {"plain.ack", 0644, kv::fs::ReadOnlyFiles::Keep, true},
    };
    for (const bool byFolder : {false, true}) {
        for (const auto& c : cases) {
            const std::string path = std::string("c:\\shared\\") + c.name;
            writeFile(path, "MSA|AA|1\r");
            ASSERT_EQ(::chmod(host(path).c_str(), c.mode), 0);
            Folder folder;
            ASSERT_TRUE(folder.Open("c:\\shared"));
            const kv::fs::Result r =
                byFolder ? folder.Delete(c.name, c.readOnly) : kv::fs::DeleteFile(path, c.readOnly);
            EXPECT_EQ(static_cast<bool>(r), c.deleted) << c.name << (byFolder ? " by folder" : "");
            EXPECT_EQ(exists(path), !c.deleted) << c.name;
            if (!c.deleted) {
                EXPECT_EQ(r.error, kv::fs::kAccessDenied);
                ::chmod(host(path).c_str(), 0644);
                kv::fs::DeleteFile(path);
            }
        }
    }
}

} // namespace
