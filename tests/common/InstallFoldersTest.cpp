/*
 * Covers small install-wide helpers on a fake drive: paths under the install root, creating that
 * root, random ports, date stamps and month names, and emptying the temporary folder. Tests that
 * touch files use LogFixture and check its entries with logHas; the RandomPort and CDateStamp
 * tests need no fixture.
 */
#include "common/DateStamp.h"
#include "common/InstallRoot.h"
#include "common/RandomPort.h"
#include "common/SysCleanUp.h"
#include "tests/support/LogFixture.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>

namespace {

class InstallFoldersTest : public kv::test::LogFixture {};

TEST_F(InstallFoldersTest, DataPathIsBuiltOnceAndStaysValid) {
    // The same sub-path returns the same pointer, so the text is built once and kept; an empty
    // sub-path gives the root itself.
    const char* first = GetDataPath("\\xfer\\ack");
    EXPECT_STREQ(first, "c:\\xav\\xfer\\ack");
    EXPECT_EQ(GetDataPath("\\xfer\\ack"), first);
    EXPECT_STREQ(GetDataPath(""), "c:\\xav");
    // No sub-folder is made on request.
    EXPECT_FALSE(kv::fs::Exists("c:\\xav\\xfer"));
}

TEST_F(InstallFoldersTest, InstallRootIsMadeWhenMissing) {
    kv::fs::RemoveDirectory("c:\\xav\\log"); // fixture's log is open there
    EXPECT_EQ(GetInstallRoot(), "c:\\xav");
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\xav"));
}

TEST(RandomPortTest, StaysInTheClosedRange) {
    // A fixed seed makes the draws repeatable. Over 500 draws all six values from 1505 to 1510
    // must appear, so both ends are included, and equal bounds give that one value.
    std::srand(12345);
    std::set<int> seen;
    for (int i = 0; i < 500; ++i) {
        int port = RandomPort(1505, 1510);
        ASSERT_GE(port, 1505);
        ASSERT_LE(port, 1510);
        seen.insert(port);
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_EQ(RandomPort(1507, 1507), 1507);
}

TEST(DateStampTest, TextsHaveTheirShapes) {
    CDateStamp* d = CDateStamp::GetInstance();
    // Each stamp must match its whole shape; the parts matched by \d{5,} only need five or more
    // digits.
    struct Case {
        std::string text;
        const char* pattern;
    } cases[] = {
        {d->DateText(), R"(\d{4}_\d\d_\d\d)"},
        {d->TimeStamp(), R"(\d{14})"},
        {d->TimeStampMinutes(), R"(\d{12})"},
        {d->LogLineStamp(), R"(\d{4}/\d\d/\d\d\|\d\d:\d\d:\d\d\|\d{5,}\|)"},
        {d->DisplayStamp(), R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"},
        {d->MakeFileName("dat"), R"(\d{14}-\d{5,}\.dat)"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(std::regex_match(c.text, std::regex(c.pattern))) << c.text;
}

TEST(DateStampTest, MonthNames) {
    // Index 0 is Jan and 11 is Dec; anything outside 0 to 11, above or below, gives Jan rather
    // than wrapping round.
    EXPECT_EQ(CDateStamp::MonthName(0), "Jan");
    EXPECT_EQ(CDateStamp::MonthName(11), "Dec");
    EXPECT_EQ(CDateStamp::MonthName(12), "Jan");
    EXPECT_EQ(CDateStamp::MonthName(-1), "Jan");
}

TEST_F(InstallFoldersTest, PurgeTmpFilesEmptiesTheTemporaryFolder) {
    writeFile("c:\\xav\\path\\tmp\\a.dat", "1");
    writeFile("c:\\xav\\path\\tmp\\b", "2");
    writeFile("c:\\xav\\path\\keep.dat", "3");
    CSysCleanUp::GetInstance()->PurgeTmpFiles();
    // Both files in tmp are removed whatever their extension, leaving only the . and .. entries.
    // The file one level up stays, and the purge leaves the current directory set to tmp.
    EXPECT_EQ(kv::fs::FindFiles("c:\\xav\\path\\tmp\\*.*").size(), 2u); // "." and ".."
    EXPECT_TRUE(exists("c:\\xav\\path\\keep.dat"));
    EXPECT_EQ(kv::fs::CurrentDirectory(), "c:\\xav\\path\\tmp");
    EXPECT_TRUE(logHas("Skip -> [.]"));
    EXPECT_TRUE(logHas("Remove -> [a.dat]"));
    EXPECT_TRUE(logHas("Remove -> [b]"));
}

TEST_F(InstallFoldersTest, PurgeTmpFilesWithoutTheFolderSaysSo) {
    CSysCleanUp::GetInstance()->PurgeTmpFiles();
    // A missing temporary folder is reported in the log and not created.
    EXPECT_TRUE(logHas("[c:\\xav\\path\\tmp] not found."));
}

} // namespace
