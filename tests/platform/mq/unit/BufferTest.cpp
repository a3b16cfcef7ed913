/*
 * Checks the ownership rules of CBuffer and CMessage data. Moving a buffer into a message and out
 * again keeps the same block. release hands the caller a zero-terminated block to free, even when
 * the buffer is empty. Copying a message duplicates its bytes.
 */
#include "platform/mq/Buffer.h"
#include "platform/mq/Message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace kv::mq;

namespace {

// A message's bytes travel from the connection to the caller who frees
// them without being copied: each hand-over passes the very same block.
TEST(MessageBuffer, DataHandedOnIsTheSameBlockWithAZeroByteAfterIt) {
    CBuffer bytes;
    // 11 bytes with a zero inside them, so the length cannot be found by looking for the first
    // zero.
    ASSERT_TRUE(bytes.assign("result\0data", 11));
    const char* block = bytes.data();

    CMessage message;
    message.setData(std::move(bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(message.data(), block);
    EXPECT_EQ(message.dataView(), std::string("result\0data", 11));

    CBuffer taken = message.takeData();
    EXPECT_EQ(taken.data(), block);
    EXPECT_EQ(message.dataLength(), 0u) << "the message gave its data away";
    EXPECT_STREQ(message.data(), "");

    char* released = taken.release();
    EXPECT_EQ(released, block);
    EXPECT_TRUE(taken.empty());
    // Index 11 is one past the data: the block keeps a terminating zero beyond its length.
    EXPECT_EQ(released[11], '\0');
    std::free(released);
}

TEST(MessageBuffer, EmptyDataStillReleasesABlockToFree) {
    CBuffer empty;
    EXPECT_STREQ(empty.data(), "");
    // Empty data reads as "", but bytes() is null; release still returns a block for the caller to
    // free.
    EXPECT_EQ(empty.bytes(), nullptr);
    char* released = empty.release();
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(released[0], '\0');
    std::free(released);

    CMessage message;
    message.setData("", 0);
    EXPECT_EQ(message.dataLength(), 0u);
    EXPECT_STREQ(message.data(), "");
}

TEST(MessageBuffer, CopiedMessageHasItsOwnBytesAndClearingFreesThem) {
    CMessage original;
    original.setData("abc", 3);
    CMessage copy = original;
    EXPECT_NE(copy.data(), original.data());
    EXPECT_EQ(copy.dataView(), "abc");

    original.clearData();
    EXPECT_EQ(original.dataLength(), 0u);
    EXPECT_EQ(copy.dataView(), "abc");

    CMessage assigned;
    assigned.setData("zz", 2);
    assigned = copy;
    EXPECT_EQ(assigned.dataView(), "abc");
    // Setting the copy afresh leaves the assigned message unchanged, which shows that assignment
    // copied the bytes rather than sharing them.
    copy.setData(std::vector<char>{'x', 'y'});
    EXPECT_EQ(copy.dataView(), "xy");
    EXPECT_EQ(assigned.dataView(), "abc");
}

} // namespace
