// Command files against the test broker: collection from the command
// queue, execution and deletion, downloads, upgrades and the server key.
#include "client/InTray.h"
#include "client/RemoteUpgrade.h"
#include "client/XMLCmdProcessing.h"
#include "common/Configuration.h"
#include "common/Crypto.h"
#include "common/DataFile.h"
#include "common/MQSupport.h"
#include "tests/client_broker/ClientQueues.h"

#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"
#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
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

// Three queued messages plus a file already in the command folder must each become one command
// file, and running them must empty the folder.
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
    // Four files: three collected from the queue and the result.xml written directly into the
    // folder.
    EXPECT_EQ(commandFiles().size(), 4u);
    // Collection must drain the queue. Each message is taken off, not browsed.
    EXPECT_EQ(Depth(commands), 0);
    // Output is captured around Process() only, so `console` holds just the processing phase and
    // not what Collect printed.
    testing::internal::CaptureStdout();
    processing.Process();
    std::fflush(stdout);
    console = testing::internal::GetCapturedStdout();

    // Both nested folders and the result file's folder must exist. The second folder command ran
    // after the first and against the folder it had made.
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\drop\\inner"));
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\res"));
    EXPECT_TRUE(commandFiles().empty());
    // The count is 3: the two queued BuildDirectory files plus result.xml. The non-XML message
    // adds no EXEC line and shows up only as the exception text below.
    EXPECT_EQ(count("CBuildDirectory() - EXEC"), 3);
    EXPECT_NE(console.find("Exception during XML processing - "), std::string::npos);
    // rfind with position 0 checks only a prefix: the captured output must begin with the
    // processing header.
    EXPECT_EQ(console.rfind("Processing Commands\n", 0), 0u) << console;
    EXPECT_NE(console.find("Command Processing Completed\n\n"), std::string::npos);
}

// Run() performs collection and then processing. With an empty queue and an empty folder, both
// phases still print their headers and nothing else.
TEST_F(CommandTasksBrokerTest, NothingWaitingTouchesNothing) {
    const std::string commands = queue();
    CConfiguration::GetInstance()->setCmdQueue(commands);
    CXMLCmdProcessing processing;
    testing::internal::CaptureStdout();
    processing.Run();
    std::fflush(stdout);
    console = testing::internal::GetCapturedStdout();
    // The exact match also pins the blank line that ends each phase.
    EXPECT_EQ(console, "Checking for commands\nCollection completed\n\n"
                       "Processing Commands\nCommand Processing Completed\n\n");
    EXPECT_TRUE(commandFiles().empty());
}

// Each message on the queue becomes one file in the target folder, named after its application
// identity.
TEST_F(CommandTasksBrokerTest, DownloadsEveryMessageAsAFileOfItsName) {
    const std::string files = queue();
    makeFolder("d:\\pms\\in");
    // The old content is longer than "one". Reading back exactly "one" shows the file is replaced
    // whole, not overwritten in place.
    writeFile("d:\\pms\\in\\first.txt", "old content that is longer");
    Put(files, "one", "first.txt");
    Put(files, "two", "second.txt");
    // Put without a name sets no application identity. The download files such a message as
    // _unknown_.xxx.
    Put(files, "nameless");
    ASSERT_TRUE(
        Execute("<r><DownLoadFile drive='D:' path='\\pms\\in' queue='" + files + "'/></r>"));
    EXPECT_EQ(readFile("d:\\pms\\in\\first.txt"), "one");
    EXPECT_EQ(readFile("d:\\pms\\in\\second.txt"), "two");
    EXPECT_EQ(readFile("d:\\pms\\in\\_unknown_.xxx"), "nameless");
    EXPECT_EQ(Depth(files), 0);
    // One log line per message: first.txt, second.txt and the nameless one make 3.
    EXPECT_EQ(count("Downloaded File written"), 3);
    EXPECT_TRUE(logHas("d:\\pms\\in\\second.txt"));
    EXPECT_NE(console.find("\tqueue=" + files + "\n"), std::string::npos);
    // The console must show the queue attribute echoed with a tab, and the line printed when the
    // queue has no further message.
    EXPECT_NE(console.find("No file available?\n"), std::string::npos);
}

// A name that would leave the folder is made one plain name, as results
// are filed: the file stays in the folder, and nothing is lost.
TEST_F(CommandTasksBrokerTest, NamesThatLeaveTheFolderAreKeptUnderTheirPlainForm) {
    // Each separator character becomes an underscore. For example, "c:\xav\bin\evil.exe" has one
    // colon and three backslashes and becomes "c__xav_bin_evil.exe". "sub/evil.txt" becomes
    // "sub_evil.txt", and ".." alone becomes "__".
    const std::string files = queue();
    makeFolder("c:\\pms\\in");
    for (const char* name : {"..\\escaped.txt", "c:\\xav\\bin\\evil.exe", "sub/evil.txt", ".."})
        Put(files, std::string("hostile ") + name, name);
    Put(files, "fine", "fine.txt");
    ASSERT_TRUE(
        Execute("<r><DownLoadFile drive='C:' path='\\pms\\in' queue='" + files + "'/></r>"));
    EXPECT_EQ(readFile("c:\\pms\\in\\fine.txt"), "fine");
    EXPECT_EQ(readFile("c:\\pms\\in\\.._escaped.txt"), "hostile ..\\escaped.txt");
    EXPECT_EQ(readFile("c:\\pms\\in\\c__xav_bin_evil.exe"), "hostile c:\\xav\\bin\\evil.exe");
    EXPECT_EQ(readFile("c:\\pms\\in\\sub_evil.txt"), "hostile sub/evil.txt");
    // The lone ".." keeps no dots, while the ".." in front of "..\escaped.txt" stays. Only the
    // name as a whole being ".." turns its dots into underscores.
    EXPECT_EQ(readFile("c:\\pms\\in\\__"), "hostile ..");
    EXPECT_FALSE(exists("c:\\pms\\escaped.txt"));
    EXPECT_FALSE(exists("c:\\xav\\bin\\evil.exe"));
    EXPECT_FALSE(exists("c:\\pms\\in\\sub"));
    // The listing skips the "." and ".." entries. The expected list is in byte order ('.' before
    // '_' before letters), so the comparison relies on FindFiles returning names in that order.
    std::vector<std::string> in;
    for (const auto& e : kv::fs::FindFiles("c:\\pms\\in\\*.*"))
        if (e.name != "." && e.name != "..")
            in.push_back(e.name);
    EXPECT_EQ(in, (std::vector<std::string>{".._escaped.txt", "__", "c__xav_bin_evil.exe",
                                            "fine.txt", "sub_evil.txt"}));
    // All five messages were taken, including the four renamed ones; none is left behind.
    EXPECT_EQ(Depth(files), 0);
    EXPECT_TRUE(warningLogged(
        "WARNING - File name [..\\escaped.txt] is not a plain name - written as [.._escaped.txt]"));
    EXPECT_TRUE(warningLogged("WARNING - File name [..] is not a plain name - written as [__]"));
    // A name that needs no change produces no warning.
    EXPECT_FALSE(
        logHas("WARNING - File name [fine.txt] is not a plain name - written as [fine.txt]"));
}

// When the target cannot be reached, the download must not take messages it cannot store.
TEST_F(CommandTasksBrokerTest, AMissingFolderOrDriveLeavesTheFilesOnTheQueue) {
    const std::string files = queue();
    Put(files, "kept", "kept.txt");
    ASSERT_TRUE(
        Execute("<r><DownLoadFile drive='C:' path='\\nowhere' queue='" + files + "'/></r>"));
    EXPECT_TRUE(errorLogged("ERROR - Folder [\\nowhere] does not exist!"));
    // Drive R: is used as one that does not exist. Its error goes to the console, not through
    // errorLogged.
    ASSERT_TRUE(Execute("<r><DownLoadFile drive='R:' path='\\' queue='" + files + "'/></r>"));
    EXPECT_NE(console.find("ERROR - Drive does not exist!\n"), std::string::npos);
    // After both failed runs the single message is still queued, so neither attempt consumed it.
    EXPECT_EQ(Depth(files), 1);
}

// A folder in the file's place makes the write fail. The message must then be put back rather than
// lost.
TEST_F(CommandTasksBrokerTest, AFileThatCannotBeWrittenGoesBackOnTheQueue) {
    const std::string files = queue();
    makeFolder("c:\\pms\\in\\taken.txt"); // a folder where the file should go
    Put(files, "precious", "taken.txt");
    ASSERT_TRUE(
        Execute("<r><DownLoadFile drive='C:' path='\\pms\\in' queue='" + files + "'/></r>"));
    // takeAll drains the queue and returns the bodies, so exactly one "precious" means it was
    // requeued once and not duplicated.
    const auto back = takeAll(files);
    EXPECT_EQ(back, std::vector<std::string>{"precious"});
}

TEST_F(CommandTasksBrokerTest, DefaultsAndTwoElementsOfOneFile) {
    // No attributes: drive C, folder \temp, no queue; the queue wrapper
    // reports the missing name and nothing is taken.
    makeFolder("c:\\temp");
    // The attributes are missing, so the defaults apply: drive C: and folder \temp. The queue
    // wrapper logs the missing name, and the call still counts as success.
    ASSERT_TRUE(Execute("<r><DownLoadFile/></r>"));
    EXPECT_TRUE(logHas("Drive changed to C:"));
    EXPECT_TRUE(logHas("FetchFromQueue() - Queue name not defined"));

    // Two elements: the task runs twice, the second element's queue wins.
    const std::string first = queue(), second = queue();
    Put(first, "a", "a.txt");
    Put(second, "b", "b.txt");
    ASSERT_TRUE(Execute("<r><DownLoadFile queue='" + first + "'/><DownLoadFile queue='" + second +
                        "'/></r>"));
    // The 3 is one EXEC from the first Execute above plus one for each of the two elements here.
    EXPECT_EQ(count("CDownLoadFile EXEC called"), 3);
    EXPECT_EQ(readFile("c:\\temp\\b.txt"), "b");
    // Only the second element's queue is read. a.txt never reaches \temp, and its message stays on
    // the first queue.
    EXPECT_FALSE(exists("c:\\temp\\a.txt"));
    EXPECT_EQ(Depth(first), 1);
}

// A library (.dll) fetched with method BROWSE goes straight into bin\dll. Because the queue is
// browsed, the message is still there afterwards.
TEST_F(CommandTasksBrokerTest, ANewLibraryIsInstalledAndTheMessageStays) {
    const std::string dist = queue();
    Put(dist, "library bytes", "kvnew.dll");
    ASSERT_TRUE(Execute("<r><FileUpgrade queue='" + dist + "' method='BROWSE'/></r>"));
    EXPECT_EQ(readFile("c:\\xav\\bin\\dll\\kvnew.dll"), "library bytes");
    // The install step moves the library out of the upgrade folder, so no copy is left behind.
    EXPECT_FALSE(exists("c:\\xav\\upgrade\\kvnew.dll"));
    EXPECT_EQ(Depth(dist), 1);
    EXPECT_TRUE(logHas("DLL Present - attempt move."));
    EXPECT_TRUE(logHas("No EXEs present after file download."));
}

// A program (.exe) that already exists in bin is not replaced in place. The new copy waits in the
// upgrade folder and the old one keeps running.
TEST_F(CommandTasksBrokerTest, AReplacementWaitsForTheScheduler) {
    const std::string dist = queue();
    writeFile("c:\\xav\\bin\\KvSysTray.exe", "old tray");
    Put(dist, "new tray", "KvSysTray.exe");
    ASSERT_TRUE(Execute("<r><FileUpgrade queue='" + dist + "'/></r>"));
    EXPECT_EQ(readFile("c:\\xav\\bin\\KvSysTray.exe"), "old tray");
    EXPECT_EQ(readFile("c:\\xav\\upgrade\\KvSysTray.exe"), "new tray");
}

// The marker file is written only when the attribute spelled web_upgrade has the value "true". The
// first run uses other spellings of both and must write no marker.
TEST_F(CommandTasksBrokerTest, WebUpgradeMarkerOnlyForExactlyTrue) {
    const std::string dist = queue();
    Put(dist, "library bytes", "kvweb.dll");
    ASSERT_TRUE(Execute("<r><FileUpgrade queue='" + dist + "' WEB_UPGRADE='True'/></r>"));
    EXPECT_FALSE(exists("c:\\xav\\upgrade\\do_upgrade"));
    kv::fs::DeleteFile("c:\\xav\\bin\\dll\\kvweb.dll");

    ASSERT_TRUE(Execute("<r><FileUpgrade queue='" + dist + "' web_upgrade='true'/></r>"));
    // The marker's content is fixed text, checked exactly.
    EXPECT_EQ(readFile("c:\\xav\\upgrade\\do_upgrade"), "placeholder");
    // The marker replaces the install step.
    EXPECT_EQ(readFile("c:\\xav\\upgrade\\kvweb.dll"), "library bytes");
    EXPECT_FALSE(exists("c:\\xav\\bin\\dll\\kvweb.dll"));
}

// Three FileUpgrade elements in one command file: an empty queue, a nameless message and a message
// whose name leaves the folder.
TEST_F(CommandTasksBrokerTest, EmptyQueueNamelessAndHostileUpgrades) {
    const std::string empty = queue(), nameless = queue(), hostile = queue();
    writeFile("c:\\xav\\upgrade\\waiting.dll", "left from before");
    Put(nameless, "no name");
    Put(hostile, "bad", "..\\bin\\evil.exe");
    ASSERT_TRUE(Execute("<r><FileUpgrade queue='" + empty + "'/><FileUpgrade queue='" + nameless +
                        "'/><FileUpgrade queue='" + hostile + "'/></r>"));
    // The empty queue logs a warning and processing goes on to the next element.
    EXPECT_TRUE(logHas("WARNING - Requested file is not available?"));
    // The install step installs only what it fetched itself: a file that
    // something else left in the upgrade folder stays there.
    EXPECT_FALSE(exists("c:\\xav\\bin\\dll\\waiting.dll"));
    EXPECT_EQ(readFile("c:\\xav\\upgrade\\waiting.dll"), "left from before");
    EXPECT_TRUE(logHas("WARNING - [waiting.dll] was not fetched by this upgrade - not installed"));
    // As in downloads, a nameless message is stored as _unknown_.xxx, here in the upgrade folder.
    EXPECT_EQ(readFile("c:\\xav\\upgrade\\_unknown_.xxx"), "no name");
    // Unlike downloads, an upgrade does not rename a name that leaves the folder. The file is not
    // written at all and an error is logged.
    EXPECT_FALSE(exists("c:\\xav\\bin\\evil.exe"));
    EXPECT_TRUE(
        errorLogged("ERROR - File name [..\\bin\\evil.exe] is not a plain name - not written"));
}

// A key generated in a separate pair of rings plays the server. RetrievePubKey must import it from
// a queue into the client's own rings and record its id.
TEST_F(CommandTasksBrokerTest, TheServerKeyComesIntoTheRingsAndItsIdIntoTheConfiguration) {
    makeFolder("c:\\server");
    std::string id;
    {
        // This object's lifetime ends at the closing brace, before the client's rings are touched.
        CCrypto server("c:\\server\\pubring.pgp", "c:\\server\\secring.pgp");
        server.KeyGen("LABSERVER", "server pass");
        const char* made = server.getKeyID("LABSERVER");
        ASSERT_NE(made, nullptr);
        id = made;
        // Extract2Disk writes the armoured key to the security folder as <id>.key, which the next
        // lines read.
        ASSERT_TRUE(server.Extract2Disk(id.c_str()));
    }
    const std::string armoured = readFile("c:\\xav\\security\\" + id + ".key");
    ASSERT_FALSE(armoured.empty());
    // Deleting the exported file means any key file seen later comes from RetrievePubKey alone.
    kv::fs::DeleteFile("c:\\xav\\security\\" + id + ".key");

    const std::string keys = queue();
    // A message that is not a key must leave the configured id as it was.
    Put(keys, "not a key at all");
    CConfiguration::GetInstance()->setServerPubKeyID("OLDID");
    CRemoteUpgrade upgrade;
    upgrade.RetrievePubKey(keys);
    EXPECT_EQ(CConfiguration::GetInstance()->getServerPubKeyID(), "OLDID");

    // A queue of its own: the browsed message above goes back to its queue
    // after the browse returns, and under load a clean-up could miss it.
    const std::string keyQueue = queue();
    // RetrievePubKey stores the message as a file named after the queue in the security folder. It
    // leaves the message on the queue (depth 1) and sets the configured id to the imported key's
    // id.
    Put(keyQueue, armoured);
    upgrade.RetrievePubKey(keyQueue);
    EXPECT_EQ(readFile("c:\\xav\\security\\" + keyQueue), armoured);
    EXPECT_EQ(Depth(keyQueue), 1);
    EXPECT_EQ(CConfiguration::GetInstance()->getServerPubKeyID(), id);
    // The client's crypto singleton must now find LABSERVER with the same id as the server
    // generated.
    const char* inRings = CCrypto::GetInstance()->getKeyID("LABSERVER");
    ASSERT_NE(inRings, nullptr);
    EXPECT_EQ(std::string(inRings), id);

    // Because the queue name becomes a file name, a name with a path is refused before anything is
    // read. An empty name logs its own error.
    upgrade.RetrievePubKey("..\\config\\KavrenConfig.xml");
    EXPECT_TRUE(errorLogged("ERROR - Queue [..\\config\\KavrenConfig.xml] cannot name a key file"));
    upgrade.RetrievePubKey("");
    EXPECT_TRUE(logHas("ERROR - Queue not specified"));
}

// Commands from the laboratory's side that would reach the suite's own
// files: each is refused with its log line and the files stay as they were.
TEST_F(CommandTasksBrokerTest, DownloadsIntoTheSuitesOwnFoldersAreRefusedAndTheFilesStayQueued) {
    // Folders inside the install root, made so each refusal below concerns an existing folder.
    for (const char* f :
         {"c:\\xav\\config", "c:\\xav\\xfer\\xml\\deeper", "c:\\temp", "c:\\xav\\log",
          "c:\\xav\\path", "c:\\xav\\web", "c:\\xav\\content", "c:\\xav\\xfer\\rxd"})
        makeFolder(f);
    writeFile("c:\\xav\\bin\\Kavren.exe", "the program");
    // A link elsewhere that leads into the program folder counts as it.
    ASSERT_EQ(::symlink(host("c:\\xav\\bin").c_str(), host("c:\\temp\\sneaky").c_str()), 0);
    const std::string files = queue();
    // The same message is offered to every folder below and must survive each refusal.
    Put(files, "replaced", "Kavren.exe");
    // The list includes mixed-case spellings and the link, so the check must not depend on letter
    // case or on the literal path.
    for (const char* path :
         {"\\xav\\bin", "\\XAV\\BIN\\dll", "\\xav\\upgrade", "\\xav\\config", "\\xav\\security",
          "\\xav\\xfer\\xml", "\\xav\\xfer\\xml\\deeper", "\\temp\\sneaky", "\\xav\\log", "\\xav",
          "\\Xav\\path", "\\xav\\web", "\\xav\\content", "\\xav\\xfer\\rxd"}) {
        ASSERT_TRUE(Execute("<r><DownLoadFile drive='C:' path='" + std::string(path) + "' queue='" +
                            files + "'/></r>"));
        EXPECT_TRUE(errorLogged("ERROR - Folder [" + std::string(path) +
                                "] holds the suite's own files - download refused"))
            << path;
        EXPECT_NE(console.find("ERROR - Download into the suite's own folders refused!\n"),
                  std::string::npos);
        // Depth 1 after each run shows a refused download takes nothing from the queue.
        EXPECT_EQ(Depth(files), 1) << path << ": the file must stay on its queue";
    }
    EXPECT_EQ(readFile("c:\\xav\\bin\\Kavren.exe"), "the program");
    EXPECT_FALSE(exists("c:\\xav\\upgrade\\Kavren.exe"));
    // No refused run wrote any file.
    EXPECT_EQ(count("Downloaded File written"), 0);

    // Outside the install root the same message is delivered.
    makeFolder("c:\\pms\\rxd");
    // The same message, still queued, is delivered once the folder is outside the install root.
    ASSERT_TRUE(
        Execute("<r><DownLoadFile drive='C:' path='\\pms\\rxd' queue='" + files + "'/></r>"));
    EXPECT_EQ(readFile("c:\\pms\\rxd\\Kavren.exe"), "replaced");
}

// The laboratory's replies have their tray in the suite's folders: a
// download into exactly c:\\xav\\xfer\\orm_ack is taken, and the in-tray step
// hands its acknowledgements and order replies to the practice system. A
// folder below it, a link that leads to it, or a link in its place is
// refused like every other folder of the suite.
TEST_F(CommandTasksBrokerTest, RepliesDownloadedIntoTheirTrayReachTheInTray) {
    // The orm_ack folder, a folder below it, the in-tray and a folder outside the install root for
    // the link.
    for (const char* f : {"c:\\xav\\xfer\\orm_ack\\deeper", "c:\\xav\\xfer\\intray", "c:\\temp"})
        makeFolder(f);
    ASSERT_EQ(::symlink(host("c:\\xav\\xfer\\orm_ack").c_str(), host("c:\\temp\\replies").c_str()),
              0);
    const std::string replies = queue();
    Put(replies, "MSA|AA|1", "r1.ack");
    Put(replies, "ORR reply", "R2.ORR");
    Put(replies, "other", "note.txt");
    // Each of these is refused even though it is near or leads to the reply tray. All three
    // replies stay queued every time.
    for (const char* path : {"\\xav\\xfer\\orm_ack\\deeper", "\\temp\\replies", "\\xav\\xfer",
                             "\\xav\\xfer\\intray"}) {
        ASSERT_TRUE(Execute("<r><DownLoadFile drive='C:' path='" + std::string(path) + "' queue='" +
                            replies + "'/></r>"));
        EXPECT_TRUE(errorLogged("ERROR - Folder [" + std::string(path) +
                                "] holds the suite's own files - download refused"))
            << path;
        EXPECT_EQ(Depth(replies), 3) << path;
    }

    // The accepted path is matched regardless of letter case: \XAV\xfer\ORM_ACK takes all three
    // messages.
    ASSERT_TRUE(Execute("<r><DownLoadFile drive='C:' path='\\XAV\\xfer\\ORM_ACK' queue='" +
                        replies + "'/></r>"));
    EXPECT_EQ(Depth(replies), 0);
    EXPECT_EQ(readFile("c:\\xav\\xfer\\orm_ack\\r1.ack"), "MSA|AA|1");
    // The in-tray step moves files whose extensions are .ack and .ORR into the in-tray and leaves
    // note.txt in orm_ack.
    CInTray().Do();
    EXPECT_EQ(readFile("c:\\xav\\xfer\\intray\\r1.ack"), "MSA|AA|1");
    EXPECT_EQ(readFile("c:\\xav\\xfer\\intray\\R2.ORR"), "ORR reply");
    EXPECT_FALSE(exists("c:\\xav\\xfer\\orm_ack\\r1.ack"));
    EXPECT_FALSE(exists("c:\\xav\\xfer\\orm_ack\\R2.ORR"));
    EXPECT_EQ(readFile("c:\\xav\\xfer\\orm_ack\\note.txt"), "other");

    // A link put in the tray's place leads nowhere the download goes.
    makeFolder("c:\\pms\\elsewhere");
    // The real tray is moved aside and a link to an outside folder takes its name. A check on the
    // literal path alone would accept it.
    ASSERT_EQ(
        ::rename(host("c:\\xav\\xfer\\orm_ack").c_str(), host("c:\\xav\\xfer\\old_ack").c_str()),
        0);
    ASSERT_EQ(::symlink(host("c:\\pms\\elsewhere").c_str(), host("c:\\xav\\xfer\\orm_ack").c_str()),
              0);
    Put(replies, "MSA|AA|3", "r3.ack");
    ASSERT_TRUE(Execute("<r><DownLoadFile drive='C:' path='\\xav\\xfer\\orm_ack' queue='" +
                        replies + "'/></r>"));
    EXPECT_TRUE(errorLogged("ERROR - Folder [\\xav\\xfer\\orm_ack] holds the suite's own files - "
                            "download refused"));
    // The r3.ack message stays queued and nothing reaches the link's target.
    EXPECT_EQ(Depth(replies), 1);
    EXPECT_FALSE(exists("c:\\pms\\elsewhere\\r3.ack"));
}

// Files in the upgrade folder that this upgrade did not fetch, a link among them, and a queue
// outside the distribution prefix must all be ignored.
TEST_F(CommandTasksBrokerTest, AnUpgradeInstallsOnlyTheFilesItFetchedFromADistributionQueue) {
    // Left in the upgrade folder by someone else; also a link to a file
    // outside it.
    writeFile("c:\\xav\\upgrade\\planted.exe", "planted program");
    writeFile("c:\\private\\root-only.dll", "not a library");
    // The link is named .dll so the install step would treat it as a library if it followed links.
    ASSERT_EQ(::symlink(host("c:\\private\\root-only.dll").c_str(),
                        host("c:\\xav\\upgrade\\linked.dll").c_str()),
              0);
    const std::string dist = queue();
    Put(dist, "library bytes", "kvnew.dll");
    // A queue outside the distribution prefix brings no program file.
    const std::string other = queue("not-dist.");
    Put(other, "foreign program", "foreign.exe");

    ASSERT_TRUE(
        Execute("<r><FileUpgrade queue='" + dist + "'/><FileUpgrade queue='" + other + "'/></r>"));
    // Only the file fetched from the distribution queue is installed.
    EXPECT_EQ(readFile("c:\\xav\\bin\\dll\\kvnew.dll"), "library bytes");
    EXPECT_FALSE(exists("c:\\xav\\bin\\planted.exe"));
    EXPECT_FALSE(exists("c:\\xav\\bin\\foreign.exe"));
    // The foreign program is not even fetched into the upgrade folder; the whole element is
    // refused.
    EXPECT_FALSE(exists("c:\\xav\\upgrade\\foreign.exe"));
    EXPECT_FALSE(exists("c:\\xav\\bin\\dll\\linked.dll"));
    // The planted file is left where it was, with a warning, not deleted.
    EXPECT_EQ(readFile("c:\\xav\\upgrade\\planted.exe"), "planted program");
    EXPECT_TRUE(logHas("WARNING - [planted.exe] was not fetched by this upgrade - not installed"));
    EXPECT_TRUE(
        errorLogged("ERROR - Queue [" + other + "] is no distribution queue - upgrade refused"));
}

// The key queue name becomes a file name in the security folder. Names that would overwrite the
// rings or an exported key file must be refused.
TEST_F(CommandTasksBrokerTest, AServerKeyQueueCannotNameTheKeyRingsOrTheSitesKeyFiles) {
    writeFile("c:\\xav\\security\\secring.pgp", "the site's secret ring");
    writeFile("c:\\xav\\security\\pubring.pgp", "the site's public ring");
    writeFile("c:\\xav\\security\\0x1234ABCD.key", "the site's exported key");
    const std::string keys = queue();
    Put(keys, "not a ring");
    CRemoteUpgrade upgrade;
    // The names cover a ring named in capitals, an exported .key file, a temporary-file form, a
    // path and an unrelated .gpg name. Each one must be refused by name alone.
    for (const std::string& name :
         {std::string("secring.pgp"), std::string("PUBRING.PGP"), std::string("0x1234ABCD.key"),
          std::string(".secring.pgp.x1y2z3.tmp"), std::string("..\\config\\KavrenConfig.xml"),
          std::string("other.gpg")}) {
        upgrade.RetrievePubKey(name);
        EXPECT_TRUE(errorLogged("ERROR - Queue [" + name + "] cannot name a key file")) << name;
    }
    // Through a command file, as the laboratory would send it.
    ASSERT_TRUE(Execute("<r><RemoteCommand Command='ServerPubKey' Parameter='secring.pgp'/></r>"));
    // The count is 2: one from the direct call in the loop and one from the command file.
    EXPECT_EQ(count("Queue [secring.pgp] cannot name a key file"), 2);
    EXPECT_EQ(readFile("c:\\xav\\security\\secring.pgp"), "the site's secret ring");
    EXPECT_EQ(readFile("c:\\xav\\security\\pubring.pgp"), "the site's public ring");
    EXPECT_EQ(readFile("c:\\xav\\security\\0x1234ABCD.key"), "the site's exported key");
    // None of the refused names read the queue, so its one message is still there.
    EXPECT_EQ(Depth(keys), 1);

    // A plain key file name still works, and the file is for the suite only.
    upgrade.RetrievePubKey(keys);
    EXPECT_EQ(readFile("c:\\xav\\security\\" + keys), "not a ring");
    // The bits masked by 0007 are the permissions for other users; all must be clear.
    struct stat st {};
    ASSERT_EQ(::stat(host("c:\\xav\\security\\" + keys).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u);
}

// A command file must come from the suite's own account. A file owned by another account, or a
// link, is refused along with every command in it.
TEST_F(CommandTasksBrokerTest, ACommandFileThatAnotherAccountDroppedIsRefused) {
    // Changing a file's owner needs root, so the test is skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another account";
    CConfiguration::GetInstance()->setIP("lab.example");
    writeFile("c:\\xav\\xfer\\xml\\planted.xml",
              "<r><RemoteCommand Command='PrimaryHost' Parameter='evil.example'/>"
              "<RemoteCommand Command='ResultsFolder' Parameter='c:\\xav\\bin'/></r>");
    // lchown gives the file to a different numeric user and group. It would change a link itself,
    // but here the target is a regular file.
    ASSERT_EQ(::lchown(host("c:\\xav\\xfer\\xml\\planted.xml").c_str(), 65534, 65534), 0);
    // A link to a command file of the suite's counts as foreign too.
    writeFile("c:\\private\\cmd.xml", "<r><BuildDirectory drive='C:' path='\\linked'/></r>");
    ASSERT_EQ(::symlink(host("c:\\private\\cmd.xml").c_str(),
                        host("c:\\xav\\xfer\\xml\\linked.xml").c_str()),
              0);
    // A file the suite itself wrote, which must still run beside the refused ones.
    writeFile("c:\\xav\\xfer\\xml\\own.xml", "<r><BuildDirectory drive='C:' path='\\own'/></r>");

    CXMLCmdProcessing processing;
    testing::internal::CaptureStdout();
    processing.Process();
    std::fflush(stdout);
    console = testing::internal::GetCapturedStdout();
    // Neither configuration command in the planted file took effect.
    EXPECT_EQ(CConfiguration::GetInstance()->getIP(), "lab.example");
    EXPECT_NE(CConfiguration::GetInstance()->getResultsFolder(), "c:\\xav\\bin");
    for (const char* file : {"planted.xml", "linked.xml"})
        EXPECT_TRUE(errorLogged(std::string("ERROR - Command file [") + file +
                                "] was not written by the suite - refused"));
    // The linked file's command did not run, so \linked was never built.
    EXPECT_FALSE(exists("c:\\linked"));
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\own"));
    // Here refused files are removed from the folder along with the others. In the next test the
    // refused hard links are kept.
    EXPECT_TRUE(commandFiles().empty());
    // The target of the link is left untouched.
    EXPECT_EQ(readFile("c:\\private\\cmd.xml"),
              "<r><BuildDirectory drive='C:' path='\\linked'/></r>");
}

// A member of the group may give a file of the suite's account that the
// group may write (a log, a result backup) a second name in the command
// folder once it has filled it with commands, and may then remove the
// first name. Neither is carried out; each is named and left for an
// administrator, as it is. What the client collects itself is written for
// its own account and carried out.
TEST_F(CommandTasksBrokerTest, ACommandFileTheGroupCouldHaveFilledIsNotCarriedOut) {
    // Each file is written for the suite's account with the shared mode and then given a second
    // name in the command folder. One case also removes the first name, leaving only the
    // command-folder name.
    CConfiguration::GetInstance()->setIP("lab.example");
    const std::string filled = "<r><RemoteCommand Command='PrimaryHost' Parameter='evil.example'/>"
                               "<BuildDirectory drive='C:' path='\\filled'/></r>";
    makeFolder("c:\\xav\\path\\old");
    const struct {
        const char* backup;
        const char* command;
        bool firstNameRemoved;
    } kCases[] = {
        {"c:\\xav\\path\\old\\linked.hl7", "linked.xml", false},
        {"c:\\xav\\path\\old\\moved.hl7", "moved.xml", true},
    };
    for (const auto& c : kCases) {
        // WriteFileSafely creates the backup as the suite's own file.
        ASSERT_TRUE(kv::fs::WriteFileSafely(c.backup, filled, true, kv::fs::kSharedFileMode));
        // chmod sets the shared mode exactly, whatever WriteFileSafely applied.
        ASSERT_EQ(::chmod(host(c.backup).c_str(), kv::fs::kSharedFileMode), 0);
        // A hard link gives the same file a second name, with the same owner, in the command
        // folder.
        ASSERT_EQ(::link(host(c.backup).c_str(),
                         host(std::string("c:\\xav\\xfer\\xml\\") + c.command).c_str()),
                  0);
        if (c.firstNameRemoved) {
            ASSERT_EQ(::unlink(host(c.backup).c_str()), 0);
        }
    }
    const std::string commands = queue();
    CConfiguration::GetInstance()->setCmdQueue(commands);
    Put(commands, "<r><BuildDirectory drive='C:' path='\\collected'/></r>");

    CXMLCmdProcessing processing;
    processing.Collect();
    // Three files: the two linked names and the one collected from the queue.
    ASSERT_EQ(commandFiles().size(), 3u);
    testing::internal::CaptureStdout();
    processing.Process();
    std::fflush(stdout);
    console = testing::internal::GetCapturedStdout();

    // The file collected by the client runs; the two linked ones do not.
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\collected"));
    EXPECT_FALSE(exists("c:\\filled"));
    EXPECT_EQ(CConfiguration::GetInstance()->getIP(), "lab.example");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.command);
        EXPECT_TRUE(errorLogged(std::string("ERROR - Command file [") + c.command +
                                "] was not written by the suite - refused"));
        // Each refusal is both logged and printed to the console.
        EXPECT_NE(console.find(std::string("Refused Command File [") + c.command + "]"),
                  std::string::npos)
            << console;
        // Refused files keep their content and stay in the folder, unlike the refused files of the
        // previous test.
        EXPECT_EQ(readFile(std::string("c:\\xav\\xfer\\xml\\") + c.command), filled);
    }
    EXPECT_EQ(readFile("c:\\xav\\path\\old\\linked.hl7"), filled);
    std::vector<std::string> left = commandFiles();
    // Sorted so the check does not depend on the listing's order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"linked.xml", "moved.xml"}));
}

} // namespace
