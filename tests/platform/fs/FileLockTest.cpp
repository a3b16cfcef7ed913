/*
 * Tests CUnsharedFile, whose Open is refused with kSharingViolation while the file is open for
 * writing, in another process or this one. Open is not refused for readers. TestLock reports
 * kLockViolation where a lock held by another process overlaps the tested range. CFileHolder
 * children hold the file, each in one of the Hold ways, until they are stopped.
 */
#include "platform/fs/FileLock.h"

#include "platform/fs/DriveTree.h"
#include "tests/platform/fs/FileHolder.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace kv::fs {
namespace {

using kv::test::CFileHolder;
using Hold = CFileHolder::Hold;

constexpr const char* kOrder = "c:\\xav\\xfer\\orders\\a.orm";

class FileLockTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        // Every test starts from the same order file, and its size sets the ranges tested below.
        writeFile(kOrder, "MSH|^~\\&|PMS\r0123456789");
    }
};

TEST_F(FileLockTest, AFileNobodyHoldsOpensAndItsRangeIsFree) {
    CUnsharedFile f;
    ASSERT_TRUE(f.Open(kOrder));
    EXPECT_TRUE(f.TestLock(0, FileSize(kOrder)));
    EXPECT_TRUE(f.TestLock(FileSize(kOrder), FileSize(kOrder)));
    // Readers do not stand in the way: only a writer means "not finished".
    CFileHolder reader;
    ASSERT_TRUE(reader.Start(host(kOrder), Hold::Reading));
    CUnsharedFile again;
    EXPECT_TRUE(again.Open(kOrder));
}

TEST_F(FileLockTest, AWriterInAnotherProcessRefusesTheOpenUntilItCloses) {
    CFileHolder writer;
    ASSERT_TRUE(writer.Start(host(kOrder), Hold::Writing));
    CUnsharedFile f;
    const Result r = f.Open(kOrder);
    EXPECT_EQ(r.error, kSharingViolation) << r.text;
    EXPECT_FALSE(f.IsOpen());
    // Once the writer has been killed and reaped, the same object opens the file.
    writer.Stop();
    EXPECT_TRUE(f.Open(kOrder));
}

TEST_F(FileLockTest, AWriterInThisProcessCountsToo) {
    // The other platform refused an unshared open against any handle, the
    // program's own included.
    const int fd = ::open(host(kOrder).c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    CUnsharedFile f;
    EXPECT_EQ(f.Open(kOrder).error, kSharingViolation);
    ::close(fd);
    EXPECT_TRUE(f.Open(kOrder));
}

// A held length of 0 locks from the start to the end of the file and beyond, so it also covers a
// test past the end. A lock from size to size+10 misses 0..size but catches a test that starts at
// size.
TEST_F(FileLockTest, LocksOfOtherHoldersAreSeenWhereTheyOverlap) {
    const int64_t size = FileSize(kOrder);
    struct Case {
        Hold how;
        off_t start, length; // held by the other process
        int64_t testStart, testLength;
        int expected;
    } cases[] = {
        {Hold::RangeLock, 0, 0, 0, size, kLockViolation},        // whole file and beyond
        {Hold::PosixLock, 0, 0, 0, size, kLockViolation},        // same, old-style lock
        {Hold::RangeLock, 5, 3, 0, size, kLockViolation},        // inside the contents
        {Hold::RangeLock, 0, 0, size, size, kLockViolation},     // past the end
        {Hold::RangeLock, size, 10, 0, size, kSuccess},          // beyond the contents
        {Hold::RangeLock, size, 10, size, size, kLockViolation}, // ... and tested there
        {Hold::RangeLock, 0, 0, 0, 0, kSuccess},                 // an empty range locks nothing
    };
    for (const auto& c : cases) {
        CFileHolder holder;
        ASSERT_TRUE(holder.Start(host(kOrder), c.how, c.start, c.length));
        CUnsharedFile f;
        ASSERT_TRUE(f.Open(kOrder));
        const Result r = f.TestLock(c.testStart, c.testLength);
        EXPECT_EQ(r.error, c.expected) << "held " << c.start << "+" << c.length << ", tested "
                                       << c.testStart << "+" << c.testLength;
    }
}

TEST_F(FileLockTest, MissingFilesAndUnopenedObjectsFail) {
    CUnsharedFile f;
    EXPECT_EQ(f.Open("c:\\xav\\xfer\\orders\\none.orm").error, kFileNotFound);
    // An object whose Open failed cannot test a lock, and gives kGeneralFailure.
    EXPECT_EQ(f.TestLock(0, 1).error, kGeneralFailure);
}

} // namespace
} // namespace kv::fs
