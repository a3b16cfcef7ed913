// One run of the built Kavren with the practice system's exchange folders
// in place: its out-tray is emptied and uploaded, and the laboratory's
// replies reach its in-tray, all in the same run. And a run, as root, on a
// tree whose group-written folders a member of the suite's group has
// prepared with links: it follows none of them, says so and goes on.
#include "tests/support/OtherAccount.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/QueueFixture.h"
#include "tests/support/TempDriveTree.h"

#include "common/Configuration.h"
#include "common/DateStamp.h"
#include "common/InstallRoot.h"
#include "common/LogFormat.h"

#include "platform/fs/AccessList.h"
#include "platform/mq/Message.h"
#include "platform/mq/Queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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

    // A site with queues of its own for the uploads and commands.
    void Configure() {
        site = uniqueName("Site");
        ackQueue = defineQueue("ack");
        ormQueue = defineQueue("orm");
        cmdQueue = defineQueue("cmd");
        admin().defineQueue(site + ".aes");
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

    kv::test::ScratchTree tree;
    std::string site, ackQueue, ormQueue, cmdQueue;
};

TEST_F(TraysRunTest, OutTrayFilesAreStagedAndUploadedAndRepliesReachTheInTray) {
    Configure();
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

using kv::test::OtherAccount;

const std::string kXml = "c:\\xav\\xfer\\xml";

class PlantedLinksRunTest : public TraysRunTest {
protected:
    void SetUp() override {
        TraysRunTest::SetUp();
        if (IsSkipped())
            return;
        // The log folder as KvRegSetup makes it.
        ASSERT_TRUE(kv::fs::ShareWithSuiteGroup(tree.host("c:\\xav\\log"), kLogFolderAccess));
        Configure();
        // Root's own files, in a folder no one else enters.
        tree.writeFile("c:\\private\\etc\\passwd", "root:x:0:0");
        tree.writeFile("c:\\private\\etc\\shadow", "root:$6$secret");
        tree.writeFile("c:\\private\\root.log", "ROOT ONLY");
        ASSERT_EQ(::chmod(tree.host("c:\\private").c_str(), 0700), 0);
        // The first run makes the client's folder tree.
        const kv::test::ProgramOutcome first = kv::test::RunProgram("Kavren", {});
        ASSERT_EQ(first.exitCode, 0) << first.output;
        OtherAccount::OpenPathTo(tree.host("c:\\"));
    }

    // What a member of the suite's group manages: a link at `link`.
    void MemberPlants(const std::string& link, const std::string& target) {
        const std::string from = tree.host(link), to = tree.host(target);
        ASSERT_EQ(
            OtherAccount::Run([&] { return ::symlink(to.c_str(), from.c_str()) == 0 ? 0 : 1; },
                              kv::test::kTestSuiteGroup),
            0)
            << "a member could not put a link at " << link;
    }
    bool IsLink(const std::string& path) const {
        struct stat st {};
        return ::lstat(tree.host(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    std::vector<std::string> RootsFolder() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tree.host("c:\\private\\etc")))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    void PutCommand(const std::string& xml) {
        kv::mq::CQueue q(cmdQueue);
        q.setConnectionReference(admin());
        kv::mq::CMessage m;
        m.setData(xml.data(), xml.size());
        ASSERT_TRUE(q.put(m).ok());
    }
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    kv::test::TestSuiteGroup group;
};

TEST_F(PlantedLinksRunTest, TheNextRunFollowsNoLinkAndGoesOn) {
    // A new day: today's log is not there yet when the member plants a
    // link at its name.
    const std::string todaysLog =
        "c:\\xav\\log\\Kavren." + CDateStamp::GetInstance()->DateText() + ".txt";
    ASSERT_EQ(::unlink(tree.host(todaysLog).c_str()), 0);
    MemberPlants(todaysLog, "c:\\private\\root.log");
    MemberPlants(kXml + "\\underway", "c:\\private\\etc");
    // The practice system's trays, with links among its files.
    tree.makeFolder("c:\\xav\\xfer\\outtray");
    ASSERT_TRUE(kv::fs::ShareWithSuiteGroup(tree.host("c:\\xav\\xfer\\outtray")));
    MemberPlants("c:\\xav\\xfer\\outtray\\x.ack", "c:\\private\\etc\\shadow");
    MemberPlants("c:\\xav\\xfer\\ack\\y.ack", "c:\\private\\etc\\passwd");
    // An acknowledgement that the practice system wrote read-only.
    tree.writeFile("c:\\xav\\xfer\\outtray\\z.ack", "MSA|AA|1\r");
    ASSERT_EQ(::chmod(tree.host("c:\\xav\\xfer\\outtray\\z.ack").c_str(), 0444), 0);
    PutCommand("<r><BuildDirectory drive=\"C:\" path=\"\\made\"/></r>");

    const kv::test::ProgramOutcome run = kv::test::RunProgram("Kavren", {});
    EXPECT_EQ(run.exitCode, 0) << run.output;

    // The log: refused, and said on the console.
    EXPECT_EQ(tree.readFile("c:\\private\\root.log"), "ROOT ONLY");
    EXPECT_TRUE(IsLink(todaysLog));
    EXPECT_TRUE(Has(run.output, "ERROR - " + LinkNotFollowed(todaysLog) + "\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "ERROR - Cannot open log file!\n")) << run.output;
    // Nothing left root's folder, nothing went in, and the command waits.
    EXPECT_EQ(RootsFolder(), (std::vector<std::string>{"passwd", "shadow"}));
    EXPECT_EQ(tree.readFile("c:\\private\\etc\\shadow"), "root:$6$secret");
    EXPECT_TRUE(Has(run.output, "ERROR - " + LinkNotFollowed(kXml + "\\underway"))) << run.output;
    EXPECT_FALSE(tree.exists("c:\\made"));
    // The trays: the links stay where they are and nothing of root's is
    // uploaded; the read-only acknowledgement goes up once and is gone.
    EXPECT_TRUE(IsLink("c:\\xav\\xfer\\outtray\\x.ack"));
    EXPECT_TRUE(IsLink("c:\\xav\\xfer\\ack\\y.ack"));
    EXPECT_EQ(drain(ackQueue), std::vector<std::string>{"MSA|AA|1\r"});
    EXPECT_FALSE(tree.exists("c:\\xav\\xfer\\outtray\\z.ack"));
    EXPECT_FALSE(tree.exists("c:\\xav\\xfer\\ack\\z.ack"));
}

TEST_F(PlantedLinksRunTest, NothingIsSetAsideIntoALink) {
    // A command file that an earlier run began and did not finish.
    tree.writeFile(kXml + "\\underway\\left.xml", "<r/>");
    MemberPlants(kXml + "\\aside", "c:\\private\\etc");

    const kv::test::ProgramOutcome run = kv::test::RunProgram("Kavren", {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(RootsFolder(), (std::vector<std::string>{"passwd", "shadow"}));
    EXPECT_EQ(tree.readFile(kXml + "\\underway\\left.xml"), "<r/>");
    EXPECT_TRUE(IsLink(kXml + "\\aside"));
    EXPECT_TRUE(Has(run.output, "ERROR - " + LinkNotFollowed(kXml + "\\aside"))) << run.output;
}

} // namespace
