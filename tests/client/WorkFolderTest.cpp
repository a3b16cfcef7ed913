// The start-up check for what an earlier run left: half-written files go
// from every folder results are filed into and from the work folder, files
// made after the last commit go, and everything else in the work folder is
// reported. Leftovers are laid out as either form of whole-file writing
// leaves them: an unnamed file only ever has a temporary name while it
// replaces a file, a named one from its creation on.
#include "client/WorkFolder.h"
#include "tests/support/TempDriveTree.h"

#include "common/ProgramLog.h"
#include "platform/fs/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

class CapturedLog : public CProgramLog {
public:
    std::vector<std::string> lines;
    std::vector<std::string> warnings;

protected:
    void Emit(Level level, bool, const std::string& text) override {
        lines.push_back(text);
        if (level == Level::Warning)
            warnings.push_back(text);
    }
};

class WorkFolderTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        for (const char* f : {"c:\\xav\\path\\tmp", "c:\\xav\\path\\old", "c:\\xav\\path\\kept",
                              "c:\\results", "c:\\copy1"})
            makeFolder(f);
        SetProgramLog(&log_);
    }
    void TearDown() override {
        SetProgramLog(nullptr);
        TempDriveTree::TearDown();
    }

    std::vector<std::string> sorted(std::vector<std::string> v) const {
        std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<std::string> logged(const std::string& part) const {
        std::vector<std::string> out;
        for (const std::string& line : log_.lines)
            if (line.find(part) != std::string::npos)
                out.push_back(line);
        return sorted(out);
    }

    CapturedLog log_;
};

TEST_F(WorkFolderTest, HalfWrittenFilesGoAndEverythingElseStays) {
    const struct {
        const char* file;
        bool removed;
    } cases[] = {
        // What a killed writer of either form leaves.
        {"c:\\results\\.1001.pit.a1b2c3d4.tmp", true},
        {"c:\\copy1\\.1001.pit.zzzzzzzz.tmp", true},
        {"c:\\xav\\path\\old\\.R1001.txt.00000000.tmp", true},
        {"c:\\xav\\path\\tmp\\.tmp.committed.0a0a0a0a.tmp", true},
        // Results and lookalikes stay, in every folder.
        {"c:\\results\\1001.pit", false},
        {"c:\\results\\.1001.pit", false},
        {"c:\\results\\.1001.pit.tmp", false},
        {"c:\\results\\.1001.pit.a1b2c3d.tmp", false},
        {"c:\\results\\1001.pit.a1b2c3d4.tmp", false},
        {"c:\\copy1\\readme.txt", false},
    };
    for (const auto& c : cases)
        writeFile(c.file, "x");
    // A folder with a half-written name is nobody's half-written file.
    makeFolder("c:\\results\\.folder.pit.a1b2c3d4.tmp");
    // Many results that are no concern of the check.
    for (int i = 0; i < 500; ++i)
        writeFile("c:\\results\\old" + std::to_string(i) + ".pit", "x");

    // The copy folders may repeat a folder or be empty.
    const std::vector<std::string> reported = CWorkFolder::AccountForLeftovers(
        {"c:\\results", "c:\\copy1\\", "", "c:\\xav\\path\\old", "c:\\copy1", "c:\\missing"});

    std::vector<std::string> lines;
    for (const auto& c : cases) {
        EXPECT_EQ(exists(c.file), !c.removed) << c.file;
        if (c.removed)
            lines.push_back(std::string("Removed half-written [") + c.file + "] of an earlier run");
    }
    EXPECT_TRUE(exists("c:\\results\\.folder.pit.a1b2c3d4.tmp"));
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(exists("c:\\results\\old" + std::to_string(i) + ".pit")) << i;
    EXPECT_EQ(logged("Removed half-written"), sorted(lines));
    EXPECT_TRUE(reported.empty());
}

// A file noted at a commit was kept by an earlier version in the work
// folder, which reported it at every start: perhaps all that is left of a
// result, it is moved to the results kept, which nothing purges, and
// reported once.
TEST_F(WorkFolderTest, FilesAfterTheLastCommitGoAndOlderOnesAreKeptAndReportedOnce) {
    makeFolder("c:\\xav\\path\\kept\\results");
    writeFile("c:\\xav\\path\\tmp\\kept.txt", "kept for recovery");
    writeFile("c:\\xav\\path\\kept\\results\\kept.txt", "kept before");
    makeFolder("c:\\xav\\path\\tmp\\sub");
    CWorkFolder::NoteCommitted();
    writeFile("c:\\xav\\path\\tmp\\R1001.txt", "filed again");
    writeFile("c:\\xav\\path\\tmp\\.R1002.txt.abcdefgh.tmp", "half");

    const std::vector<std::string> reported = CWorkFolder::AccountForLeftovers({"c:\\results"});

    EXPECT_EQ(reported, std::vector<std::string>{"c:\\xav\\path\\tmp\\kept.txt"});
    EXPECT_FALSE(exists("c:\\xav\\path\\tmp\\kept.txt"));
    EXPECT_EQ(readFile("c:\\xav\\path\\kept\\results\\kept_1.txt"), "kept for recovery");
    EXPECT_EQ(readFile("c:\\xav\\path\\kept\\results\\kept.txt"), "kept before");
    EXPECT_TRUE(exists("c:\\xav\\path\\tmp\\sub"));
    EXPECT_FALSE(exists("c:\\xav\\path\\tmp\\R1001.txt"));
    EXPECT_FALSE(exists("c:\\xav\\path\\tmp\\.R1002.txt.abcdefgh.tmp"));
    EXPECT_EQ(log_.warnings,
              std::vector<std::string>{"[c:\\xav\\path\\tmp\\kept.txt] was left by an earlier "
                                       "run - kept as [c:\\xav\\path\\kept\\results\\kept_1.txt]"});
    EXPECT_EQ(logged("collected again"),
              std::vector<std::string>{"Removed [c:\\xav\\path\\tmp\\R1001.txt] of an earlier run "
                                       "- its result is collected again"});
    EXPECT_EQ(logged("Removed half-written"),
              std::vector<std::string>{
                  "Removed half-written [c:\\xav\\path\\tmp\\.R1002.txt.abcdefgh.tmp] of an "
                  "earlier run"});

    // The next start has nothing to say.
    log_.lines.clear();
    log_.warnings.clear();
    EXPECT_TRUE(CWorkFolder::AccountForLeftovers({"c:\\results"}).empty());
    EXPECT_TRUE(log_.warnings.empty());
}

// A run that ended well notes how the result folders stand; the next start
// reads only the folders that changed since. A half-written file can only
// come with a change (a run that ended early made it), and is then found.
TEST_F(WorkFolderTest, OnlyFoldersChangedSinceTheLastGoodEndAreRead) {
    // Runs are far apart: the file system's clock has stepped past the
    // last change of one before the next changes anything.
    const auto settled = [&] {
        for (const char* f : {"c:\\results", "c:\\copy1", "c:\\xav\\path\\old"})
            if (kv::fs::FolderStamp(f, 50).empty())
                return false;
        return true;
    };
    const std::vector<std::string> places = {"c:\\results", "c:\\copy1", "c:\\xav\\path\\old"};
    // Left in every folder before the note: a folder that is not read keeps it.
    for (const char* f : {"c:\\results\\.1.pit.a1b2c3d4.tmp", "c:\\copy1\\.1.pit.a1b2c3d4.tmp",
                          "c:\\xav\\path\\old\\.1.pit.a1b2c3d4.tmp"})
        writeFile(f, "x");
    while (!settled())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CWorkFolder::NoteSettled(places);
    // Changed since: a new name in one folder, the folder itself replaced.
    writeFile("c:\\copy1\\.2.pit.zzzzzzzz.tmp", "x");
    std::filesystem::remove_all(host("c:\\xav\\path\\old"));
    makeFolder("c:\\xav\\path\\old");
    writeFile("c:\\xav\\path\\old\\.3.pit.00000000.tmp", "x");

    CWorkFolder::AccountForLeftovers(places);
    EXPECT_TRUE(exists("c:\\results\\.1.pit.a1b2c3d4.tmp"));
    EXPECT_FALSE(exists("c:\\copy1\\.1.pit.a1b2c3d4.tmp"));
    EXPECT_FALSE(exists("c:\\copy1\\.2.pit.zzzzzzzz.tmp"));
    EXPECT_FALSE(exists("c:\\xav\\path\\old\\.3.pit.00000000.tmp"));

    // Without a note every folder is read.
    writeFile("c:\\xav\\path\\.folders.settled", "");
    CWorkFolder::AccountForLeftovers(places);
    EXPECT_FALSE(exists("c:\\results\\.1.pit.a1b2c3d4.tmp"));
}

} // namespace
