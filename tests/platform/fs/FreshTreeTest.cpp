#include "platform/fs/Files.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace kv::fs {
namespace {

class FreshTreeTest : public kv::test::TempDriveTree {};

// A new installation has no drives root yet, nor the folders above it.
TEST_F(FreshTreeTest, CreateDirectoriesMakesTheDrivesRootItself) {
    const std::string root = scratch() + "/new/drives";
    ::setenv("KAVREN_DRIVES", root.c_str(), 1);
    EXPECT_TRUE(CreateDirectories("c:\\xav\\log"));
    struct stat st;
    EXPECT_EQ(::stat((root + "/c/xav/log").c_str(), &st), 0);
    EXPECT_TRUE(IsDirectory("c:\\xav\\log"));
}

} // namespace
} // namespace kv::fs
