// What the start of a run asks of a results folder without reading it: may
// files be written there, and has any name in it changed since a stamp.
#include "platform/fs/Files.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace kv::fs {
namespace {

class FolderStateTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\res");
        writeFile("c:\\res\\old.pit", "x");
    }
    // A stamp taken once the file system's clock has stepped past the
    // folder's last change, so that any change after it shows.
    std::string settledStamp(const std::string& folder) const {
        std::string stamp;
        while ((stamp = FolderStamp(folder, 50)).empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return stamp;
    }
};

TEST_F(FolderStateTest, AProbeLeavesTheFolderAsItWas) {
    const std::string before = settledStamp("c:\\res");
    EXPECT_TRUE(CanWriteIn("c:\\res\\", "kavren.results.test"));
    EXPECT_EQ(FolderStamp("c:\\res"), before);
    EXPECT_EQ(ListNames("c:\\res").size(), 1u);

    EXPECT_FALSE(CanWriteIn("c:\\missing", "kavren.results.test"));
    EXPECT_FALSE(CanWriteIn("c:\\res\\old.pit", "kavren.results.test"));
}

TEST_F(FolderStateTest, AFolderOthersMayNotWriteFailsTheProbe) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    kv::test::OtherAccount::OpenPathTo(host("c:\\res"));
    const int outcome = kv::test::OtherAccount::Run(
        [&] { return CanWriteIn("c:\\res", "kavren.results.test") ? 1 : 0; });
    EXPECT_EQ(outcome, 0);
}

TEST_F(FolderStateTest, TheStampChangesWithEveryNameAndOnlyWithNames) {
    const struct {
        const char* change;
        std::function<void(const std::string&)> make;
        bool changes;
    } cases[] = {
        {"a new file", [&](const std::string& f) { writeFile(f + "\\new.pit", "x"); }, true},
        {"a file removed",
         [&](const std::string& f) { std::remove(host(f + "\\old.pit").c_str()); }, true},
        {"a file renamed",
         [&](const std::string& f) {
             std::rename(host(f + "\\old.pit").c_str(), host(f + "\\o.pit").c_str());
         },
         true},
        {"a file rewritten in place",
         [&](const std::string& f) { writeFile(f + "\\old.pit", "longer"); }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string folder = "c:\\case" + std::to_string(n++);
        writeFile(folder + "\\old.pit", "x");
        const std::string before = settledStamp(folder);
        c.make(folder);
        EXPECT_EQ(FolderStamp(folder) != before, c.changes) << c.change;
    }
    EXPECT_EQ(FolderStamp("c:\\missing"), "");
    // Just changed: no stamp can vouch for it yet.
    writeFile("c:\\res\\now.pit", "x");
    EXPECT_EQ(FolderStamp("c:\\res", 60 * 1000), "");
}

} // namespace
} // namespace kv::fs
