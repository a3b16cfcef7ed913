// The built Kavren obeys a command file that waits on the site's command
// queue: one client run builds a folder, downloads files into it and
// installs a new library from a distribution queue.
#include "tests/support/ProgramRun.h"
#include "tests/support/QueueFixture.h"
#include "tests/support/TempDriveTree.h"

#include "common/Configuration.h"
#include "common/DateStamp.h"

#include "platform/fs/Files.h"
#include "platform/mq/Message.h"
#include "platform/mq/Queue.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

class CommandFileTest : public kv::test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        if (IsSkipped())
            return;
        // The distribution queue and the configuration reports have fixed
        // names.
        useOwnVirtualHost();
        tree.Create();
        site = uniqueName("Site");
        cmdQueue = defineQueue("cmd");
        downloads = defineQueue("files");
        for (const char* fixed : {"dnv_html_configs", "dnv_xml_configs", kDistribution})
            admin().defineQueue(fixed);
        admin().defineQueue(site + ".aes");
        tree.makeFolder("c:\\results");
        tree.makeFolder("c:\\xav\\log");
        tree.makeFolder("c:\\xav\\config");

        CConfiguration config(CConfiguration::Build::Client);
        config.setPlainQueue(site.c_str());
        config.setCmdQueue(cmdQueue.c_str());
        config.setAuthQueue(defineQueue("auth").c_str());
        config.setServerCmdQueue(defineQueue("srv").c_str());
        config.setResultsFolder("c:\\results");
        config.setIP("127.0.0.1");
        config.setIP2("127.0.0.1");
        config.setDebugOptions(0xFF);
        config.write();
    }
    void TearDown() override {
        if (!IsSkipped())
            tree.Remove();
        QueueFixture::TearDown();
    }

    void Put(const std::string& queue, const std::string& data,
             std::optional<std::string> name = std::nullopt) {
        kv::mq::CQueue q(queue);
        q.setConnectionReference(admin());
        kv::mq::CMessage m;
        if (name)
            m.setApplicationIdData(*name);
        m.setData(data.data(), data.size());
        ASSERT_TRUE(q.put(m).ok()) << queue;
    }

    long Depth(const std::string& queue) {
        kv::mq::CQueue q(queue);
        q.setConnectionReference(admin());
        long depth = -1;
        q.currentDepth(depth);
        return depth;
    }

    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    static constexpr const char* kDistribution = "dnv_sw_kvtools.dll";
    kv::test::ScratchTree tree;
    std::string site, cmdQueue, downloads;
};

TEST_F(CommandFileTest, OneRunCarriesOutTheWaitingCommandFile) {
    Put(downloads, "first file", "first.txt");
    Put(downloads, "second file", "second.txt");
    Put(kDistribution, "library bytes", "kvtools.dll");
    Put(cmdQueue, "<?xml version=\"1.0\"?>\r\n<ServerCommands>\r\n"
                  "<BuildDirectory drive=\"C:\" path=\"\\pms\\drop\"/>\r\n"
                  "<DownLoadFile drive=\"C:\" path=\"\\pms\\drop\" queue=\"" +
                      downloads +
                      "\"/>\r\n"
                      "<FileUpgrade queue=\"" +
                      kDistribution + "\" method=\"BROWSE\"/>\r\n</ServerCommands>\r\n");
    // A second file in the same second, which must not overwrite the first.
    Put(cmdQueue, "<r><BuildDirectory drive=\"C:\" path=\"\\pms\\second\"/></r>");
    Put(cmdQueue, "garbage that is no XML");

    const kv::test::ProgramOutcome run = kv::test::RunProgram("Kavren", {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "\nCollect any waiting commands.\nChecking for commands\n"))
        << run.output;
    EXPECT_TRUE(Has(run.output, "[CMD Received] - c:\\xav\\xfer\\xml\\")) << run.output;
    EXPECT_TRUE(Has(run.output, "Exception during XML processing - ")) << run.output;
    EXPECT_TRUE(Has(run.output, "Command Processing Completed\n")) << run.output;

    EXPECT_EQ(tree.readFile("c:\\pms\\drop\\first.txt"), "first file");
    EXPECT_EQ(tree.readFile("c:\\pms\\drop\\second.txt"), "second file");
    EXPECT_TRUE(tree.exists("c:\\pms\\second"));
    EXPECT_EQ(tree.readFile("c:\\xav\\bin\\dll\\kvtools.dll"), "library bytes");
    EXPECT_FALSE(tree.exists("c:\\xav\\upgrade\\kvtools.dll"));
    EXPECT_EQ(Depth(cmdQueue), 0);
    EXPECT_EQ(Depth(downloads), 0);
    EXPECT_EQ(Depth(kDistribution), 1); // browsed, not taken

    // Every command file ran once and is gone.
    EXPECT_TRUE(tree.exists("c:\\xav\\xfer\\xml"));
    EXPECT_TRUE(kv::fs::FindFiles("c:\\xav\\xfer\\xml\\*.xml").empty());
    size_t files = 0;
    for (size_t at = run.output.find("Process Command File ["); at != std::string::npos;
         at = run.output.find("Process Command File [", at + 1))
        ++files;
    EXPECT_EQ(files, 3u) << run.output;
}

} // namespace
