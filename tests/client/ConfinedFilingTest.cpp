// A configured place that is one of the suite's own folders takes no
// result: the filing fails before anything is written (so the result stays
// on its queue), and the purge leaves such a backup folder alone.

#include "client/PathResults.h"
#include "tests/client/FilingFixture.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <unistd.h>

namespace {

using kv::test::FilingFixture;
using kv::test::RunRecord;

const std::string kPit = "001 HEADER\n" + RunRecord("1234") + "\n" +
                         kv::test::SiteRecord("VEL0042") + "\n009 END\n999\n";
const std::string kDiPit = "001\n" + RunRecord("0007") + "\n005 RouterFlag: DI\n999\n";
const std::string kHl7 = "MSH|^~\\&|LAB|F|PMS|RF|20180518||ORU^R01|C1|P|2.3|42\r";
const std::string kJunk = "MZ this would be a program";

class ConfinedFilingTest : public FilingFixture {
protected:
    void SetUp() override {
        FilingFixture::SetUp();
        makeFolder("c:\\elsewhere");
        writeFile("c:\\xav\\bin\\Kavren.exe", "the program");
        ASSERT_EQ(::symlink(host("c:\\xav\\bin").c_str(), host("c:\\elsewhere\\linked").c_str()),
                  0);
    }

    // The files of the result folders and of the suite's folders a result
    // was sent to (the received results' work folder left out).
    static std::vector<std::string> filedAnywhere() {
        std::vector<std::string> out;
        for (const char* folder :
             {"c:\\xav", "c:\\xav\\bin", "c:\\xav\\path\\old", "c:\\xav\\xfer\\xml",
              "c:\\xav\\new-folder-not-there", "c:\\results", "c:\\di", "c:\\copy1", "c:\\copy2"})
            for (const auto& e : kv::fs::FindFiles(std::string(folder) + "\\*.*"))
                if (!e.directory)
                    out.push_back(std::string(folder) + "\\" + e.name);
        return out;
    }
};

TEST_F(ConfinedFilingTest, ASuiteFolderInTheConfigurationTakesNothingAndTheResultIsNotFiled) {
    struct Case {
        const char* what;
        std::function<void(CConfiguration&)> configure;
        std::string name, bytes;
        std::string refused;
    };
    const std::vector<Case> cases{
        {"PIT into the program folder",
         [](CConfiguration& c) { c.setResultsFolder("c:\\xav\\bin"); }, "R1.pit", kPit,
         "c:\\xav\\bin"},
        {"other content named as the program, letter case of its own",
         [](CConfiguration& c) { c.setResultsFolder("C:\\XAV\\Bin\\"); }, "Kavren.exe", kJunk,
         "C:\\XAV\\Bin\\"},
        {"HL7 copy into the program folder",
         [](CConfiguration& c) { c.setCopy2Folder(2, "c:\\xav\\bin"); }, "h.hl7", kHl7,
         "c:\\xav\\bin"},
        {"other content, copy into the install root",
         [](CConfiguration& c) { c.setCopy2Folder(1, "c:\\xav"); }, "Kavren.bat", kJunk, "c:\\xav"},
        {"DI result into the backups",
         [](CConfiguration& c) { c.setDiResultsFolder("c:\\xav\\path\\old"); }, "di.pit", kDiPit,
         "c:\\xav\\path\\old"},
        {"a folder outside that leads into the program folder",
         [](CConfiguration& c) { c.setResultsFolder("c:\\elsewhere\\linked"); }, "R2.pit", kPit,
         "c:\\elsewhere\\linked"},
        {"a folder of the install root that is not there yet",
         [](CConfiguration& c) { c.setCopy2Folder(4, "c:\\xav\\new-folder-not-there"); }, "R3.pit",
         kPit, "c:\\xav\\new-folder-not-there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CConfiguration& config = FilingFixture::config();
        config.setResultsFolder("c:\\results");
        config.setDiResultsFolder("c:\\di");
        config.setCopy2Folder(1, "c:\\copy1");
        for (int n = 2; n <= 4; ++n)
            config.setCopy2Folder(n, "");
        c.configure(config);

        CDataFile data = received(c.name, c.bytes);
        CPathResults filing(maker());
        testing::internal::CaptureStdout();
        const bool filed = filing.ProcessResultFile(data);
        const std::string console = testing::internal::GetCapturedStdout();

        const std::string line = "ERROR - Folder [" + c.refused +
                                 "] holds the suite's own files - no result is filed there";
        EXPECT_FALSE(filed);
        EXPECT_TRUE(errorLogged(line));
        EXPECT_NE(console.find(line + "\n"), std::string::npos) << console;
        // Nothing of it anywhere, nothing acknowledged, the program intact.
        EXPECT_EQ(filedAnywhere(), std::vector<std::string>{"c:\\xav\\bin\\Kavren.exe"});
        EXPECT_EQ(readFile("c:\\xav\\bin\\Kavren.exe"), "the program");
        EXPECT_TRUE(puts().empty());
        EXPECT_EQ(namesIn("c:\\xav\\path\\tmp"), std::vector<std::string>{c.name});
        data.DeleteFile();
    }
}

TEST_F(ConfinedFilingTest, EmbeddedDataNeverReachesTheSuitesFolders) {
    const std::string pit = "001\n" + RunRecord("1234") +
                            "\n005 RouterFlag: ED\n009\n"
                            "400             Kavren.bat\n"
                            "401             c:\\xav\\bin\n"
                            "402             ASCII\n409\n411 4142\n449\n499\n";
    // A results folder that holds the install root: the file asks for the
    // program folder and is put into the results folder itself.
    config().setResultsFolder("c:\\");
    {
        CDataFile data = received("ed", pit);
        CPathResults filing(maker());
        testing::internal::CaptureStdout();
        EXPECT_TRUE(filing.ProcessResultFile(data));
        testing::internal::GetCapturedStdout();
    }
    EXPECT_FALSE(exists("c:\\xav\\bin\\Kavren.bat"));
    EXPECT_EQ(readFile("c:\\Kavren.bat"), "AB");

    // A results folder that is the program folder unpacks nothing.
    config().setResultsFolder("c:\\xav\\bin");
    CDataFile data = received("ed2", pit);
    CPathResults filing(maker());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(filing.ProcessResultFile(data));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(exists("c:\\xav\\bin\\Kavren.bat"));
    EXPECT_TRUE(
        errorLogged("ERROR - Folder [c:\\xav\\bin] holds the suite's own files - no result is "
                    "filed there"));
}

// The backups go to c:\\xav\\path\\old, and the purge deletes from the
// configured backup folder: exactly that folder of the suite is purged (its
// files, not its sub-folders); any other folder of the suite, or a link
// that leads there or stands in its place, is never purged.
TEST_F(ConfinedFilingTest, OnlyTheBackupsOwnFolderOfTheSuiteIsPurged) {
    const std::time_t old = std::time(nullptr) - 30 * 86400L;
    const auto oldFile = [&](const std::string& path, const std::string& text) {
        writeFile(path, text);
        ASSERT_TRUE(kv::fs::SetFileTimes(path, old, old));
        ASSERT_TRUE(kv::fs::SetCreationTimeForTests(path, old));
    };
    makeFolder("c:\\xav\\path\\old\\kept");
    makeFolder("c:\\pms\\backups");
    ASSERT_EQ(::symlink(host("c:\\xav\\path\\old").c_str(), host("c:\\elsewhere\\old").c_str()), 0);
    // Drive E: is drive C under another letter.
    ASSERT_EQ(
        ::symlink((kv::fs::DrivesRoot() + "/c").c_str(), (kv::fs::DrivesRoot() + "/e").c_str()), 0);
    config().setDaysTillPurge(7);
    for (const char* folder : {"c:\\xav\\bin", "c:\\elsewhere\\linked", "c:\\elsewhere\\old",
                               "c:\\xav\\path\\old\\kept", "c:\\xav\\path", "e:\\xav\\path\\old"}) {
        SCOPED_TRACE(folder);
        oldFile("c:\\xav\\bin\\Kavren.exe", "the program");
        oldFile("c:\\xav\\path\\old\\path0001.pit", "an old backup");
        oldFile("c:\\xav\\path\\old\\kept\\path0000.pit", "older still");
        config().setBackupFolder(folder);
        CPathResults filing(maker());
        testing::internal::CaptureStdout();
        filing.PurgeOldResults();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(errorLogged("ERROR - Backup folder [" + std::string(folder) +
                                "] holds the suite's own files - not purged"));
        EXPECT_EQ(readFile("c:\\xav\\bin\\Kavren.exe"), "the program");
        EXPECT_EQ(readFile("c:\\xav\\path\\old\\path0001.pit"), "an old backup");
        EXPECT_EQ(readFile("c:\\xav\\path\\old\\kept\\path0000.pit"), "older still");
    }

    // The folder itself, however its letters are written.
    for (const char* folder : {"c:\\xav\\path\\old", "C:\\XAV\\Path\\OLD\\"}) {
        SCOPED_TRACE(folder);
        oldFile("c:\\xav\\path\\old\\path0001.pit", "an old backup");
        writeFile("c:\\xav\\path\\old\\path0002.pit", "a new backup");
        config().setBackupFolder(folder);
        CPathResults filing(maker());
        testing::internal::CaptureStdout();
        filing.PurgeOldResults();
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find("path0001.pit"), std::string::npos) << console;
        EXPECT_FALSE(exists("c:\\xav\\path\\old\\path0001.pit"));
        EXPECT_EQ(readFile("c:\\xav\\path\\old\\path0002.pit"), "a new backup");
        EXPECT_EQ(readFile("c:\\xav\\path\\old\\kept\\path0000.pit"), "older still");
        EXPECT_TRUE(logHas("Purge Results File [path0001.pit]"));
    }

    // A link put in its place is not the folder: what it leads to stays.
    oldFile("c:\\pms\\backups\\practice.pit", "the practice's own file");
    ASSERT_EQ(::rename(host("c:\\xav\\path\\old").c_str(), host("c:\\xav\\path\\was_old").c_str()),
              0);
    ASSERT_EQ(::symlink(host("c:\\pms\\backups").c_str(), host("c:\\xav\\path\\old").c_str()), 0);
    config().setBackupFolder("c:\\xav\\path\\old");
    CPathResults filing(maker());
    testing::internal::CaptureStdout();
    filing.PurgeOldResults();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile("c:\\pms\\backups\\practice.pit"), "the practice's own file");
    EXPECT_TRUE(errorLogged(
        "ERROR - Backup folder [c:\\xav\\path\\old] holds the suite's own files - not purged"));
}

} // namespace
