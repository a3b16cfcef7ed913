// The laboratory server's command files of every kind, carried out by one
// run of the installed client: from the command queue, and as the XML
// content of a result.
#include "tests/collection/InstalledSite.h"
#include "tests/lab/LabMessages.h"

#include "common/Configuration.h"

#include <gtest/gtest.h>

namespace {

class CommandRunTest : public kv::test::InstalledSite {};

TEST_F(CommandRunTest, EveryKindOfCommandIsCarriedOutInOneRun) {
    Configure();
    const std::string files = "lab.files";
    const std::string upgrades = "dnv_sw_kvnotes.dll";
    for (const std::string& q : {files, upgrades})
        ASSERT_TRUE(admin().defineQueue(q).ok());
    PutResult(files, "first file", "first.txt");
    PutResult(files, "second file", "second.txt");
    PutResult(upgrades, "library bytes", "kvnotes.dll");
    PutResult(cmdQueue, "<?xml version=\"1.0\"?>\r\n<ServerCommands>\r\n"
                        "<BuildDirectory drive=\"C:\" path=\"\\pms\\inbox\"/>\r\n"
                        "<DownLoadFile drive=\"C:\" path=\"\\pms\\inbox\" queue=\"" +
                            files +
                            "\"/>\r\n"
                            "<RemoteCommand Command=\"DaysTillPurge\" Parameter=\"9\"/>\r\n"
                            "<RemoteCommand Command=\"CopyFolder\" Parameter=\"c:\\copy3\" "
                            "Additional=\"3\"/>\r\n"
                            "<RemoteCommand Command=\"KvPITAck\" Parameter=\"No\"/>\r\n"
                            "<FileUpgrade queue=\"" +
                            upgrades + "\" method=\"BROWSE\" web_upgrade=\"true\"/>\r\n" +
                            "</ServerCommands>\r\n");
    PutResult(cmdQueue, "<ServerCommands><RemoteCommand Command=\"UploadXMLConfig\"/>"
                        "</ServerCommands>");
    // A command file that arrives as a result's content runs in the same run.
    PutResult(aesQueue,
              kv::test::MakeAESMessage("<?xml version=\"1.0\"?>\r\n<ServerCommands>"
                                       "<BuildDirectory drive=\"C:\" path=\"\\pms\\fromresult\"/>"
                                       "</ServerCommands>\r\n",
                                       site));

    const kv::test::ProgramOutcome run = RunNow();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, " [Content - XML]")) << run.output;
    EXPECT_TRUE(Has(run.output, "Command Processing Completed\n"));

    EXPECT_EQ(tree.readFile("c:\\pms\\inbox\\first.txt"), "first file");
    EXPECT_EQ(tree.readFile("c:\\pms\\inbox\\second.txt"), "second file");
    EXPECT_TRUE(tree.exists("c:\\pms\\fromresult"));
    EXPECT_TRUE(tree.exists("c:\\xav\\upgrade\\do_upgrade"));
    EXPECT_EQ(Depth(upgrades), 1); // browsed, not taken
    EXPECT_EQ(Depth(files), 0);
    EXPECT_EQ(Depth(cmdQueue), 0);

    // The settings reached the configuration file.
    CConfiguration written(CConfiguration::Build::Client);
    written.read();
    EXPECT_EQ(written.getDaysTillPurge(), 9);
    EXPECT_EQ(written.getCopy2Folder(3), "c:\\copy3");
    EXPECT_FALSE(written.getPitAckState());
    // One XML report asked for by the server, one of the day's first run.
    EXPECT_EQ(drain(xmlReports).size(), 2u);
    EXPECT_EQ(Depth(htmlReports), 1);
}

} // namespace
