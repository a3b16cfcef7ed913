// One run of the built Kavren with the practice system's exchange folders
// in place: its out-tray is emptied and uploaded, and the laboratory's
// replies reach its in-tray, all in the same run.
#include "tests/support/ProgramRun.h"
#include "tests/support/QueueFixture.h"
#include "tests/support/TempDriveTree.h"

#include "common/Configuration.h"

#include "platform/mq/Queue.h"

#include <gtest/gtest.h>

namespace {

class TraysRunTest : public kv::test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        if (IsSkipped())
            return;
        // The first run of the day reports to fixed queue names.
        useOwnVirtualHost();
        for (const char* fixed : {"dnv_html_configs", "dnv_xml_configs"})
            admin().defineQueue(fixed);
        tree.Create();
        for (const char* f : {"c:\\results", "c:\\xav\\config", "c:\\xav\\log"})
            tree.makeFolder(f);
    }
    void TearDown() override {
        if (!IsSkipped())
            tree.Remove();
        QueueFixture::TearDown();
    }

    kv::test::ScratchTree tree;
};

TEST_F(TraysRunTest, OutTrayFilesAreStagedAndUploadedAndRepliesReachTheInTray) {
    const std::string site = uniqueName("Site");
    const std::string ackQueue = defineQueue("ack");
    const std::string ormQueue = defineQueue("orm");
    const std::string cmdQueue = defineQueue("cmd");
    admin().defineQueue(site + ".aes");
    {
        CConfiguration config(CConfiguration::Build::Client);
        config.setPlainQueue(site);
        config.setCmdQueue(cmdQueue);
        config.setHL7AckQueue(ackQueue);
        config.setHL7OrmQueue(ormQueue);
        config.setResultsFolder("c:\\results");
        config.setIP("127.0.0.1");
        config.setIP2("127.0.0.1");
        config.setDebugOptions(0xFF);
        config.write();
    }
    // The client makes its staging folders; the practice system's are its own.
    tree.writeFile("c:\\xav\\xfer\\outtray\\a.orm", "ORC|NW|1\r");
    tree.writeFile("c:\\xav\\xfer\\outtray\\b.ack", "MSA|AA|1\r");
    tree.writeFile("c:\\xav\\xfer\\orm_ack\\r.orr", "ORR reply");
    tree.makeFolder("c:\\xav\\xfer\\intray");

    const kv::test::ProgramOutcome run = kv::test::RunProgram("Kavren", {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Uploading ACK [b.ack] - Successfull\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(drain(ackQueue), std::vector<std::string>{"MSA|AA|1\r"});
    EXPECT_EQ(drain(ormQueue), std::vector<std::string>{"ORC|NW|1\r"});
    const auto stats = drain(cmdQueue);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_NE(stats[0].find("<HL7AckUploads site=\"" + site + "\" count=\"1\" />"),
              std::string::npos);
    for (const char* gone :
         {"outtray\\a.orm", "outtray\\b.ack", "orders\\a.orm", "ack\\b.ack", "orm_ack\\r.orr"})
        EXPECT_FALSE(tree.exists(std::string("c:\\xav\\xfer\\") + gone)) << gone;
    EXPECT_EQ(tree.readFile("c:\\xav\\xfer\\intray\\r.orr"), "ORR reply");
}

} // namespace
