// The web content purge: by creation time, only pages and data files, its
// log lines; and the scheduler's build of the data file.

#include "scheduler/CleanUp.h"

#include "tests/scheduler/SchedulerLog.h"

#include "platform/fs/Files.h"

#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A drive-style path that the temp drive tree maps into the scratch folder; host() gives the real
// path for raw system calls such as chmod.
constexpr const char* kContent = "c:\\xav\\content";

class CleanUpTest : public kv::test::SchedulerLog {
protected:
    // A file in the content folder made `days` days (and a minute more) ago.
    void Aged(const std::string& name, int days) {
        const std::string path = std::string(kContent) + "\\" + name;
        writeFile(path, "x");
        // For days 3 this is now minus 259260 seconds; the extra minute puts every age just past
        // whole days, so days 0 is already a minute old.
        const std::time_t then = std::time(nullptr) - days * 86400L - 60;
        ASSERT_TRUE(kv::fs::SetFileTimes(path, then, then));
        // Write times and creation time are set together so the age holds whichever time the purge
        // reads; the copy test shows creation time decides.
        ASSERT_TRUE(kv::fs::SetCreationTimeForTests(path, then));
    }
    bool Present(const std::string& name) { return exists(std::string(kContent) + "\\" + name); }
};

TEST_F(CleanUpTest, OldPagesAndDataGoTheRestStays) {
    Aged("old.html", 3);
    Aged("old.data", 3);
    // The upper-case name is purged too, so the extension match ignores case.
    Aged("OLD2.HTML", 5);
    Aged("young.html", 1);
    Aged("young.data", 0);
    Aged("old.txt", 30);
    makeFolder(std::string(kContent) + "\\folder.html");
    // The folder is made thirty days old, so its staying shows folders are skipped whatever their
    // age, and its name never reaches the log.
    const std::time_t then = std::time(nullptr) - 30 * 86400L;
    ASSERT_TRUE(kv::fs::SetFileTimes(std::string(kContent) + "\\folder.html", then, then));

    // With a keep period of 2 days, only the .html and .data files of 3 and 5 days go; the .txt
    // file of 30 days stays.
    CCleanUp().PurgeContent(2);

    EXPECT_FALSE(Present("old.html"));
    EXPECT_FALSE(Present("old.data"));
    EXPECT_FALSE(Present("OLD2.HTML"));
    EXPECT_TRUE(Present("young.html"));
    EXPECT_TRUE(Present("young.data"));
    EXPECT_TRUE(Present("old.txt"));
    EXPECT_TRUE(Present("folder.html"));
    for (const char* line :
         {"VDebug|Begin Cleanup", "VDebug|Keep for 2 days", "VDebug|Cleanup [html] files",
          "VDebug|Clean up File [old.html]", "VDebug|Keep [young.html]",
          "VDebug|Cleanup [data] files", "VDebug|Clean up File [old.data]",
          "VDebug|Keep [young.data]", "VDebug|End Cleanup"})
        EXPECT_TRUE(LogHas(line)) << line;
    EXPECT_FALSE(LogHas("folder.html"));
}

TEST_F(CleanUpTest, AFileCopiedInTodayFromAnOldOneStays) {
    Aged("source.html", 10);
    // As cp -p, tar or rsync -t leave it: the old page's write time kept.
    const std::string copy = std::string(kContent) + "\\copy.html";
    // The copy gets a creation time of now while its write and access times are set back ten days.
    ASSERT_TRUE(kv::fs::CopyFile(std::string(kContent) + "\\source.html", copy, false));
    const std::time_t then = std::time(nullptr) - 10 * 86400L;
    ASSERT_TRUE(kv::fs::SetFileTimes(copy, then, then));
    // With a keep period of 1 day the source goes and the copy stays, so the purge goes by
    // creation time, not write time.
    CCleanUp().PurgeContent(1);
    EXPECT_FALSE(Present("source.html"));
    EXPECT_TRUE(Present("copy.html"));
    EXPECT_TRUE(LogHas("VDebug|Keep [copy.html]"));
}

TEST_F(CleanUpTest, AReadOnlyOldPageStaysWithItsLine) {
    Aged("locked.html", 10);
    ::chmod(host(std::string(kContent) + "\\locked.html").c_str(), 0444);
    // The purge still writes its "Clean up File" line for the read-only page, so that line does
    // not prove a removal.
    CCleanUp().PurgeContent(1);
    EXPECT_TRUE(Present("locked.html"));
    EXPECT_TRUE(LogHas("VDebug|Clean up File [locked.html]"));
}

TEST_F(CleanUpTest, BadArgumentsAndAMissingFolderOnlyLog) {
    Aged("old.html", 10);
    CCleanUp cleanUp;
    // A keep period of 0, an empty folder and a missing folder each only write an error line; the
    // old page stays.
    cleanUp.PurgeFolder(kContent, 0, "html");
    cleanUp.PurgeFolder("", 1, "html");
    cleanUp.PurgeFolder("c:\\xav\\nowhere", 1, "html");
    EXPECT_TRUE(Present("old.html"));
    EXPECT_TRUE(LogHas("ERROR |Purge Day must be > 0!"));
    EXPECT_TRUE(LogHas("ERROR |Folder [] invalid"));
    EXPECT_TRUE(LogHas("ERROR |Folder path  [c:\\xav\\nowhere] - does not exist"));
}

TEST_F(CleanUpTest, SchedulerBuildOfTheDataFile) {
    const std::string pid = std::to_string(::getpid());
    // The default data file is named after the process id under c:\temp; a bare file name goes
    // under c:\xav\path\tmp.
    EXPECT_EQ(CDataFile().getPathFile(), "c:\\temp\\" + pid + ".tmp");
    EXPECT_EQ(CDataFile("a.txt").getPathFile(), "c:\\xav\\path\\tmp\\a.txt");
    CDataFile nowhere("c:\\xav\\missing", "b.txt");
    // In a folder that does not exist both the append and the write fail and return false, each
    // leaving its own error line.
    EXPECT_FALSE(nowhere.AppendData("x"));
    EXPECT_FALSE(nowhere.WriteData(reinterpret_cast<const unsigned char*>("x"), 1));
    EXPECT_TRUE(LogHas("ERROR |ERROR - Failed to open Data File for APPEND"));
    EXPECT_TRUE(LogHas("ERROR |ERROR - Failed to open Data File for OUTPUT"));
    EXPECT_TRUE(LogHas("VInfo |PID [" + pid + "]"));
}

} // namespace
