// Command files against the test broker: collection from the command
// queue, execution and deletion, downloads, upgrades and the server key.
#include "client/RemoteUpgrade.h"
#include "client/XMLCmdProcessing.h"
#include "common/Configuration.h"
#include "common/Crypto.h"
#include "common/DataFile.h"
#include "common/MQSupport.h"
#include "tests/client_broker/ClientQueues.h"

#include "platform/fs/Files.h"
#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

class CommandTasksBrokerTest : public kv::test::ClientQueues {
protected:
    void SetUp() override {
        ClientQueues::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* f : {"c:\\xav\\xfer\\xml", "c:\\xav\\upgrade", "c:\\xav\\bin\\dll",
                              "c:\\xav\\security", "c:\\xav\\temp"})
            makeFolder(f);
        // This test's queues stand for the server's distribution queues.
        kv::registry::CRegKey key;
        ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        ASSERT_TRUE(
            key.SetString("UpgradeQueuePrefix", "kvt." + std::to_string(::getpid()) + ".").ok());
        CConfiguration::GetInstance()->read();
    }

    // One message, named by its application identity when one is given.
    static void Put(const std::string& queue, const std::string& data,
                    std::optional<std::string> name = std::nullopt) {
        CMQSupport mq;
        if (name)
            mq.setApplicationID(name->c_str());
        ASSERT_TRUE(mq.Buffer2Queue(queue.c_str(), data.data(), static_cast<long>(data.size())));
    }

    static long Depth(const std::string& queue) {
        CMQSupport mq;
        return mq.getQueueDepth(queue);
    }

    // Runs one command file through the command processing; its console
    // output lands in `console`.
    bool Execute(const std::string& xml) {
        writeFile("c:\\xav\\xfer\\xml\\cmd.xml", xml);
        CDataFile file("c:\\xav\\xfer\\xml", "cmd.xml");
        CXMLCmdProcessing processing;
        testing::internal::CaptureStdout();
        const bool ok = processing.CommandProcess(file);
        std::fflush(stdout);
        console = testing::internal::GetCapturedStdout();
        return ok;
    }

    int count(const std::string& message) const {
        const auto m = logMessages();
        return static_cast<int>(std::count(m.begin(), m.end(), message));
    }

    std::vector<std::string> commandFiles() const {
        std::vector<std::string> names;
        for (const auto& e : kv::fs::FindFiles("c:\\xav\\xfer\\xml\\*.xml"))
            names.push_back(e.name);
        return names;
    }

    std::string console;
};

TEST_F(CommandTasksBrokerTest, CollectedCommandsRunOnceInArrivalOrderAndAreDeleted) {
    const std::string commands = queue();
    CConfiguration::GetInstance()->setCmdQueue(commands);
    // Three messages inside one second: none may overwrite another, and the
    // later folder commands must see the earlier ones' folders.
    Put(commands, "<r><BuildDirectory drive='C:' path='\\drop'/></r>");
    Put(commands, "<r><BuildDirectory drive='C:' path='\\drop\\inner'/></r>");
    Put(commands, "not a command file at all");
    // Result filing leaves XML content here too; it runs like the others.
    writeFile("c:\\xav\\xfer\\xml\\result.xml", "<r><BuildDirectory drive='C:' path='\\res'/></r>");

    CXMLCmdProcessing processing;
    processing.Collect();
    EXPECT_EQ(commandFiles().size(), 4u);
    EXPECT_EQ(Depth(commands), 0);
    testing::internal::CaptureStdout();
    processing.Process();
    std::fflush(stdout);
    console = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(kv::fs::IsDirectory("c:\\drop\\inner"));
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\res"));
    EXPECT_TRUE(commandFiles().empty());
    EXPECT_EQ(count("CBuildDirectory() - EXEC"), 3);
    EXPECT_NE(console.find("Exception during XML processing - "), std::string::npos);
    EXPECT_EQ(console.rfind("Processing Commands\n", 0), 0u) << console;
    EXPECT_NE(console.find("Command Processing Completed\n\n"), std::string::npos);
}

TEST_F(CommandTasksBrokerTest, NothingWaitingTouchesNothing) {
    const std::string commands = queue();
    CConfiguration::GetInstance()->setCmdQueue(commands);
    CXMLCmdProcessing processing;
    testing::internal::CaptureStdout();
    processing.Run();
    std::fflush(stdout);
    console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "Checking for commands\nCollection completed\n\n"
                       "Processing Commands\nCommand Processing Completed\n\n");
    EXPECT_TRUE(commandFiles().empty());
}

TEST_F(CommandTasksBrokerTest, DownloadsEveryMessageAsAFileOfItsName) {
    const std::string files = queue();
    makeFolder("d:\\pms\\in");
    writeFile("d:\\pms\\in\\first.txt", "old content that is longer");
    Put(files, "one", "first.txt");
    Put(files, "two", "second.txt");
    Put(files, "nameless");
    ASSERT_TRUE(
        Execute("<r><DownLoadFile drive='D:' path='\\pms\\in' queue='" + files + "'/></r>"));
    EXPECT_EQ(readFile("d:\\pms\\in\\first.txt"), "one");
    EXPECT_EQ(readFile("d:\\pms\\in\\second.txt"), "two");
    EXPECT_EQ(readFile("d:\\pms\\in\\_unknown_.xxx"), "nameless");
    EXPECT_EQ(Depth(files), 0);
    EXPECT_EQ(count("Downloaded File written"), 3);
    EXPECT_TRUE(logHas("d:\\pms\\in\\second.txt"));
    EXPECT_NE(console.find("\tqueue=" + files + "\n"), std::string::npos);
    EXPECT_NE(console.find("No file available?\n"), std::string::npos);
}

TEST_F(CommandTasksBrokerTest, NamesThatLeaveTheFolderAreRefused) {
    const std::string files = queue();
    makeFolder("c:\\pms\\in");
    for (const char* name : {"..\\escaped.txt", "c:\\xav\\bin\\evil.exe", "sub/evil.txt", ".."})
        Put(files, "hostile", name);
    Put(files, "fine", "fine.txt");
    ASSERT_TRUE(
        Execute("<r><DownLoadFile drive='C:' path='\\pms\\in' queue='" + files + "'/></r>"));
    EXPECT_EQ(readFile("c:\\pms\\in\\fine.txt"), "fine");
    EXPECT_FALSE(exists("c:\\pms\\escaped.txt"));
    EXPECT_FALSE(exists("c:\\xav\\bin\\evil.exe"));
    EXPECT_FALSE(exists("c:\\pms\\in\\sub"));
    std::vector<std::string> in;
    for (const auto& e : kv::fs::FindFiles("c:\\pms\\in\\*.*"))
        if (e.name != "." && e.name != "..")
            in.push_back(e.name);
    EXPECT_EQ(in, std::vector<std::string>{"fine.txt"});
    EXPECT_TRUE(logHas("ERROR - File name [..\\escaped.txt] is not a plain name - not written"));
}

TEST_F(CommandTasksBrokerTest, AMissingFolderOrDriveLeavesTheFilesOnTheQueue) {
    const std::string files = queue();
    Put(files, "kept", "kept.txt");
    ASSERT_TRUE(
        Execute("<r><DownLoadFile drive='C:' path='\\nowhere' queue='" + files + "'/></r>"));
    EXPECT_TRUE(logHas("ERROR - Folder [\\nowhere] does not exist!"));
    ASSERT_TRUE(Execute("<r><DownLoadFile drive='R:' path='\\' queue='" + files + "'/></r>"));
    EXPECT_NE(console.find("ERROR - Drive does not exist!\n"), std::string::npos);
    EXPECT_EQ(Depth(files), 1);
}

TEST_F(CommandTasksBrokerTest, AFileThatCannotBeWrittenGoesBackOnTheQueue) {
    const std::string files = queue();
    makeFolder("c:\\pms\\in\\taken.txt"); // a folder where the file should go
    Put(files, "precious", "taken.txt");
    ASSERT_TRUE(
        Execute("<r><DownLoadFile drive='C:' path='\\pms\\in' queue='" + files + "'/></r>"));
    const auto back = takeAll(files);
    EXPECT_EQ(back, std::vector<std::string>{"precious"});
}

TEST_F(CommandTasksBrokerTest, DefaultsAndTwoElementsOfOneFile) {
    // No attributes: drive C, folder \temp, no queue; the queue wrapper
    // reports the missing name and nothing is taken.
    makeFolder("c:\\temp");
    ASSERT_TRUE(Execute("<r><DownLoadFile/></r>"));
    EXPECT_TRUE(logHas("Drive changed to C:"));
    EXPECT_TRUE(logHas("FetchFromQueue() - Queue name not defined"));

    // Two elements: the task runs twice, the second element's queue wins.
    const std::string first = queue(), second = queue();
    Put(first, "a", "a.txt");
    Put(second, "b", "b.txt");
    ASSERT_TRUE(Execute("<r><DownLoadFile queue='" + first + "'/><DownLoadFile queue='" + second +
                        "'/></r>"));
    EXPECT_EQ(count("CDownLoadFile EXEC called"), 3);
    EXPECT_EQ(readFile("c:\\temp\\b.txt"), "b");
    EXPECT_FALSE(exists("c:\\temp\\a.txt"));
    EXPECT_EQ(Depth(first), 1);
}

TEST_F(CommandTasksBrokerTest, ANewLibraryIsInstalledAndTheMessageStays) {
    const std::string dist = queue();
    Put(dist, "library bytes", "kvnew.dll");
    ASSERT_TRUE(Execute("<r><FileUpgrade queue='" + dist + "' method='BROWSE'/></r>"));
    EXPECT_EQ(readFile("c:\\xav\\bin\\dll\\kvnew.dll"), "library bytes");
    EXPECT_FALSE(exists("c:\\xav\\upgrade\\kvnew.dll"));
    EXPECT_EQ(Depth(dist), 1);
    EXPECT_TRUE(logHas("DLL Present - attempt move."));
    EXPECT_TRUE(logHas("No EXEs present after file download."));
}

TEST_F(CommandTasksBrokerTest, AReplacementWaitsForTheScheduler) {
    const std::string dist = queue();
    writeFile("c:\\xav\\bin\\KvSysTray.exe", "old tray");
    Put(dist, "new tray", "KvSysTray.exe");
    ASSERT_TRUE(Execute("<r><FileUpgrade queue='" + dist + "'/></r>"));
    EXPECT_EQ(readFile("c:\\xav\\bin\\KvSysTray.exe"), "old tray");
    EXPECT_EQ(readFile("c:\\xav\\upgrade\\KvSysTray.exe"), "new tray");
}

TEST_F(CommandTasksBrokerTest, WebUpgradeMarkerOnlyForExactlyTrue) {
    const std::string dist = queue();
    Put(dist, "library bytes", "kvweb.dll");
    ASSERT_TRUE(Execute("<r><FileUpgrade queue='" + dist + "' WEB_UPGRADE='True'/></r>"));
    EXPECT_FALSE(exists("c:\\xav\\upgrade\\do_upgrade"));
    kv::fs::DeleteFile("c:\\xav\\bin\\dll\\kvweb.dll");

    ASSERT_TRUE(Execute("<r><FileUpgrade queue='" + dist + "' web_upgrade='true'/></r>"));
    EXPECT_EQ(readFile("c:\\xav\\upgrade\\do_upgrade"), "placeholder");
    // The marker replaces the install step.
    EXPECT_EQ(readFile("c:\\xav\\upgrade\\kvweb.dll"), "library bytes");
    EXPECT_FALSE(exists("c:\\xav\\bin\\dll\\kvweb.dll"));
}

TEST_F(CommandTasksBrokerTest, EmptyQueueNamelessAndHostileUpgrades) {
    const std::string empty = queue(), nameless = queue(), hostile = queue();
    writeFile("c:\\xav\\upgrade\\waiting.dll", "left from before");
    Put(nameless, "no name");
    Put(hostile, "bad", "..\\bin\\evil.exe");
    ASSERT_TRUE(Execute("<r><FileUpgrade queue='" + empty + "'/><FileUpgrade queue='" + nameless +
                        "'/><FileUpgrade queue='" + hostile + "'/></r>"));
    EXPECT_TRUE(logHas("WARNING - Requested file is not available?"));
    // The install step still runs over what the folder holds.
    EXPECT_EQ(readFile("c:\\xav\\bin\\dll\\waiting.dll"), "left from before");
    EXPECT_EQ(readFile("c:\\xav\\upgrade\\_unknown_.xxx"), "no name");
    EXPECT_FALSE(exists("c:\\xav\\bin\\evil.exe"));
    EXPECT_TRUE(logHas("ERROR - File name [..\\bin\\evil.exe] is not a plain name - not written"));
}

TEST_F(CommandTasksBrokerTest, TheServerKeyComesIntoTheRingsAndItsIdIntoTheConfiguration) {
    makeFolder("c:\\server");
    std::string id;
    {
        CCrypto server("c:\\server\\pubring.pgp", "c:\\server\\secring.pgp");
        server.KeyGen("LABSERVER", "server pass");
        const char* made = server.getKeyID("LABSERVER");
        ASSERT_NE(made, nullptr);
        id = made;
        ASSERT_TRUE(server.Extract2Disk(id.c_str()));
    }
    const std::string armoured = readFile("c:\\xav\\security\\" + id + ".key");
    ASSERT_FALSE(armoured.empty());
    kv::fs::DeleteFile("c:\\xav\\security\\" + id + ".key");

    const std::string keys = queue();
    Put(keys, "not a key at all");
    CConfiguration::GetInstance()->setServerPubKeyID("OLDID");
    CRemoteUpgrade upgrade;
    upgrade.RetrievePubKey(keys);
    EXPECT_EQ(CConfiguration::GetInstance()->getServerPubKeyID(), "OLDID");
    takeAll(keys);

    Put(keys, armoured);
    upgrade.RetrievePubKey(keys);
    EXPECT_EQ(readFile("c:\\xav\\security\\" + keys), armoured);
    EXPECT_EQ(Depth(keys), 1);
    EXPECT_EQ(CConfiguration::GetInstance()->getServerPubKeyID(), id);
    const char* inRings = CCrypto::GetInstance()->getKeyID("LABSERVER");
    ASSERT_NE(inRings, nullptr);
    EXPECT_EQ(std::string(inRings), id);

    upgrade.RetrievePubKey("..\\config\\KavrenConfig.xml");
    EXPECT_TRUE(logHas("ERROR - Queue [..\\config\\KavrenConfig.xml] cannot name a key file"));
    upgrade.RetrievePubKey("");
    EXPECT_TRUE(logHas("ERROR - Queue not specified"));
}

} // namespace
