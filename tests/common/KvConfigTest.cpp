/*
 * Tests the configuration model: how CConfiguration renders its fields as a fixed table of
 * CRLF-terminated XML lines, how write keeps a copy of the old file in the log folder and then
 * replaces the config, how read turns elements into fields, and how a bad file leaves the
 * defaults. It also covers the older CKvConfigReader variants and the change check. Every test
 * runs in a temporary drive tree from TempDriveTree. A RecordingLog member keeps what the program
 * log receives, so tests can check the logged text. Output is compared line by line through
 * CrLfLines against kDefaultLines and kFullLines, and SetEverything builds the model that
 * kFullLines describes.
 */
#include "common/Configuration.h"
#include "common/KvConfigReader.h"

#include "platform/fs/Files.h"

#include "tests/common/RecordingLog.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Level = CProgramLog::Level;

// The writer always uses this path, and so does the older reader, whatever file name has been set
// (see TheWriterAlwaysWritesTheFixedName and OlderReaderReadsTheFixedPath).
constexpr const char* kConfigPath = "c:\\xav\\config\\KavrenConfig.xml";

// Splits only at CR LF pairs, so a bare LF or CR stays inside a line and makes the table
// comparison fail instead of being hidden. For example, "a\r\nb\r\n" gives {"a","b"}: after the
// last pair, start equals the size, so no empty last line is added.
std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        // Skips the two bytes of the terminator.
        start = end + 2;
    }
    // Text after the last pair counts as a line only if it is not empty.
    if (start < text.size())
        lines.push_back(text.substr(start)); // an unterminated tail shows up as a line of its own
    return lines;
}

// Expected rendering of a freshly built model: empty texts, zero numbers and the default flags.
// The table has 29 entries. Index 22 is the HL7 ack line and index 27 is the ExecDelay line, and
// the rules test reads both by index.
const std::vector<std::string> kDefaultLines = {
    "<?xml version='1.0' ?>",
    "<Kavren>",
    "<Version major=\"9\" minor=\"0\" />",
    "<Queues>",
    "\t<ClientQueues site=\"\" cmd=\"\" data=\"\" aes=\"\" />",
    "\t<SvrQueues  auth=\"\" svr_cmd=\"\" />",
    "\t<HL7Queues ack_q=\"\"  orm_q=\"\"  client_acks=\"true\"  expiry_acks=\"0\" />",
    "</Queues>",
    "<Crypto>",
    "\t<AES symmetrickeyid=\"\" />",
    "\t<Algorthm AsymmetricCipher=\"DH\" SymmetricCipher=\"idea\"/>",
    "\t<Key keyid=\"\" p_hash=\"\" />",
    "\t<ServerKey keyid=\"\" />",
    "</Crypto>",
    "<FilePaths>",
    "\t<Results folder=\"\" backup=\"\" keep_days=\"0\" />",
    "\t<OtherResults folder=\"\" />",
    "\t<DataCopies c1=\"\" c2=\"\" c3=\"\" c4=\"\" />",
    "\t<DiResults folder=\"\" />",
    "</FilePaths>",
    "<ACKS>",
    "\t<PIT genpitack=\"true\" uploadpitack=\"false\" pitackqueue=\"\" />",
    "\t<HL7 genhl7ack=\"true\" uploadhl7ack=\"false\" />",
    "</ACKS>",
    "<Debug level=\"0\" runminimised=\"true\"  deletebatch=\"true\" sec_dll=\"false\" "
    "wait=\"true\" "
    "hide=\"true\" />",
    "<SchedulerService sleeptime=\"0\" polltime=\"0\" />",
    "<Hosts primary=\"\" secondary=\"\" channel=\"\" cluster=\"\" />",
    "<ExecDelay value=\"0\" />",
    "</Kavren>",
};

// Expected rendering after SetEverything. The pass phrase's ampersand, quotes and angle brackets
// are written as entities. Debug options 0xFF appear as level 255, keep_days -3 is written as
// given, and the "N"/"Y" ack states appear as false/true. SchedulerService stays at zero because
// SetEverything does not set it.
const std::vector<std::string> kFullLines = {
    "<?xml version='1.0' ?>",
    "<Kavren>",
    "<Version major=\"9\" minor=\"0\" />",
    "<Queues>",
    "\t<ClientQueues site=\"Vel123\" cmd=\"Vel123.cmd\" data=\"Vel123.pgp\" aes=\"Vel123.aes\" />",
    "\t<SvrQueues  auth=\"svr_auth\" svr_cmd=\"svr_cmd\" />",
    "\t<HL7Queues ack_q=\"hl7_acks\"  orm_q=\"hl7_orders\"  client_acks=\"false\"  "
    "expiry_acks=\"0\" />",
    "</Queues>",
    "<Crypto>",
    "\t<AES symmetrickeyid=\"AES-7\" />",
    "\t<Algorthm AsymmetricCipher=\"DH\" SymmetricCipher=\"idea\"/>",
    "\t<Key keyid=\"0x1234ABCD\" p_hash=\"pass &amp; &quot;phrase&quot; &lt;x&gt;\" />",
    "\t<ServerKey keyid=\"0xFEDC\" />",
    "</Crypto>",
    "<FilePaths>",
    "\t<Results folder=\"c:\\pms\\results\" backup=\"c:\\pms\\backup\" keep_days=\"-3\" />",
    "\t<OtherResults folder=\"c:\\pms\\other\" />",
    "\t<DataCopies c1=\"c:\\copy1\" c2=\"c:\\copy2\" c3=\"c:\\copy3\" c4=\"c:\\copy4\" />",
    "\t<DiResults folder=\"c:\\pms\\di\" />",
    "</FilePaths>",
    "<ACKS>",
    "\t<PIT genpitack=\"false\" uploadpitack=\"true\" pitackqueue=\"pit_q\" />",
    "\t<HL7 genhl7ack=\"false\" uploadhl7ack=\"true\" />",
    "</ACKS>",
    "<Debug level=\"255\" runminimised=\"false\"  deletebatch=\"false\" sec_dll=\"true\" "
    "wait=\"false\" hide=\"false\" />",
    "<SchedulerService sleeptime=\"0\" polltime=\"0\" />",
    "<Hosts primary=\"mq1.lab\" secondary=\"mq2.lab\" channel=\"remote.access\" "
    "cluster=\"LABCLUS\" />",
    "<ExecDelay value=\"59\" />",
    "</Kavren>",
};

// Gives every field the writer emits a value that differs from its default, so each attribute of
// kFullLines shows that its own setter was used.
void SetEverything(CKavrenConfig& c) {
    c.setPlainQueue("Vel123");
    c.setCmdQueue("Vel123.cmd");
    c.setDataQueue("Vel123.pgp");
    c.setAESDataQueue("Vel123.aes");
    c.setAuthQueue("svr_auth");
    c.setServerCmdQueue("svr_cmd");
    c.setHL7AckQueue("hl7_acks");
    c.setHL7OrmQueue("hl7_orders");
    // The ack states are set from "N"/"Y" strings, which the writer renders as genhl7ack="false"
    // here and as genpitack false and uploadpitack true below.
    c.setHL7AckState("N");
    c.setAESKeyID("AES-7");
    c.setKeyID("0x1234ABCD");
    c.setPassPhrase("pass & \"phrase\" <x>");
    c.setServerPubKeyID("0xFEDC");
    c.setResultsFolder("c:\\pms\\results");
    c.setBackupFolder("c:\\pms\\backup");
    c.setDaysTillPurge(-3);
    c.setBinaryDataFolder("c:\\pms\\other");
    // Copy folders are numbered 1 to 4 and become attributes c1 to c4 of DataCopies.
    for (int n = 1; n <= 4; ++n)
        c.setCopy2Folder(n, "c:\\copy" + std::to_string(n));
    c.setDiResultsFolder("c:\\pms\\di");
    c.setPitAckState("N");
    c.setPitUploadAckState("Y");
    c.setPITAckQueue("pit_q");
    c.setDebugOptions(0xFF);
    // A status word of 0 is written as "false" and 1 as "true". Only kSecurityLibrary (sec_dll) is
    // switched on, which inverts every default flag of the Debug line.
    c.setWindowStatusWord(CKavrenConfig::kRunMinimised, 0);
    c.setWindowStatusWord(CKavrenConfig::kDeleteBatch, 0);
    c.setWindowStatusWord(CKavrenConfig::kSecurityLibrary, 1);
    c.setWindowStatusWord(CKavrenConfig::kWait, 0);
    c.setWindowStatusWord(CKavrenConfig::kHide, 0);
    c.setIP("mq1.lab");
    c.setIP2("mq2.lab");
    c.setChannelName("remote.access");
    c.setClusterName("LABCLUS");
    c.setDelayWait(59);
}

class KvConfigTest : public kv::test::TempDriveTree {
protected:
    // Wraps the body in the same declaration and root, joined with CRLF, that the tray test later
    // compares byte for byte.
    void writeConfig(const std::string& body) {
        writeFile(kConfigPath,
                  "<?xml version='1.0' ?>\r\n<Kavren>\r\n" + body + "\r\n</Kavren>\r\n");
    }
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\log"); // the program log makes it at start-up
    }
    // Tests query the recorded lines with Has(level, text) and Contains(text), and some tests
    // clear lines between cases.
    kv::test::RecordingLog log;
};

TEST_F(KvConfigTest, DefaultModelWritesTheTableLineByLine) {
    CConfiguration config;
    const std::string text = config.ReturnConfigAsXML();
    EXPECT_EQ(CrLfLines(text), kDefaultLines);
    // CrLfLines accepts text without a final terminator, so this line checks the final CRLF on its
    // own.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // Guards the table itself, so a table that loses a line is caught even if the writer changed
    // the same way.
    EXPECT_EQ(kDefaultLines.size(), 29u);
}

TEST_F(KvConfigTest, FullySetModelWritesTheTableLineByLine) {
    CConfiguration config;
    SetEverything(config);
    EXPECT_EQ(CrLfLines(config.ReturnConfigAsXML()), kFullLines);
}

// ExecDelay values 0 to 59 are written as given, while 60 and -1 are written as 0. The HL7 upload
// flag follows the ack queue text: "a" gives false and "ab" gives true.
TEST_F(KvConfigTest, ExecDelayAndUploadFlagFollowTheirRules) {
    CConfiguration config;
    struct Case {
        int delay;
        const char* written;
    };
    // Every case reuses one model, so each expected line also shows that the earlier value did not
    // linger.
    for (Case c :
         {Case{0, "0"}, Case{1, "1"}, Case{5, "5"}, Case{59, "59"}, Case{60, "0"}, Case{-1, "0"}}) {
        config.setDelayWait(c.delay);
        EXPECT_EQ(CrLfLines(config.ReturnConfigAsXML())[27],
                  std::string("<ExecDelay value=\"") + c.written + "\" />")
            << c.delay;
    }
    config.setHL7AckQueue("a");
    EXPECT_EQ(CrLfLines(config.ReturnConfigAsXML())[22],
              "\t<HL7 genhl7ack=\"true\" uploadhl7ack=\"false\" />");
    config.setHL7AckQueue("ab");
    EXPECT_EQ(CrLfLines(config.ReturnConfigAsXML())[22],
              "\t<HL7 genhl7ack=\"true\" uploadhl7ack=\"true\" />");
}

// Before replacing the file, write copies the old text to c:\xav\log\Config_<stamp>.xml. Only the
// name length is checked, against a sample name of the same shape. No leftover *.new file may
// remain in the config folder.
TEST_F(KvConfigTest, WriteBacksUpTheOldFileAndReplacesIt) {
    writeFile(kConfigPath, "old text");
    CConfiguration config;
    SetEverything(config);
    EXPECT_TRUE(config.write());
    EXPECT_EQ(readFile(kConfigPath), config.ReturnConfigAsXML());
    auto backups = kv::fs::FindFiles("c:\\xav\\log\\Config_*.xml");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].name.size(), std::string("Config_20180518164620.xml").size());
    EXPECT_EQ(readFile("c:\\xav\\log\\" + backups[0].name), "old text");
    EXPECT_TRUE(kv::fs::FindFiles("c:\\xav\\config\\*.new").empty());
    EXPECT_TRUE(log.Has(Level::Func, "CConfiguration::write()"));
    EXPECT_TRUE(log.Has(Level::Func, "CKvConfigWriter::WriteXMLConfig()"));
    EXPECT_TRUE(log.Has(Level::Func, "CKvConfigWriter::ReturnConfigAsXML()"));
}

// Even with no earlier file, write succeeds and still leaves a backup, with size zero.
TEST_F(KvConfigTest, WritingWithoutAFileLeavesAnEmptyBackup) {
    makeFolder("c:\\xav\\config");
    CConfiguration config;
    EXPECT_TRUE(config.write());
    EXPECT_EQ(readFile(kConfigPath), config.ReturnConfigAsXML());
    auto backups = kv::fs::FindFiles("c:\\xav\\log\\Config_*.xml");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].size, 0);
}

// setConfigFileName steers read only: write still goes to kConfigPath and leaves Site2.xml byte
// for byte as it was.
TEST_F(KvConfigTest, TheWriterAlwaysWritesTheFixedName) {
    writeFile("c:\\xav\\config\\Site2.xml", "<Kavren><ClientQueues site=\"Two\"/></Kavren>");
    CConfiguration config;
    config.setConfigFileName("Site2.xml");
    ASSERT_TRUE(config.read());
    EXPECT_EQ(config.getPlainQueue(), "Two");
    // The result is not checked here; only the effect on the two files matters.
    config.write();
    EXPECT_TRUE(exists(kConfigPath));
    EXPECT_EQ(readFile("c:\\xav\\config\\Site2.xml"),
              "<Kavren><ClientQueues site=\"Two\"/></Kavren>");
}

// Round trip: reading the file just written must give the identical rendering and a clean model.
// Delay, flags and copy count are also checked through the getters.
TEST_F(KvConfigTest, ReadWriteReadKeepsEveryValueTheWriterKnows) {
    makeFolder("c:\\xav\\config");
    std::string first;
    {
        CConfiguration config;
        SetEverything(config);
        config.setDelayWait(7);
        // Quote, angle brackets, ampersand, apostrophe and a two-byte UTF-8 character must all
        // survive escaping and decoding.
        config.setPassPhrase("a\"b<c>d&e'f \xC3\xBC");
        config.write();
        first = config.ReturnConfigAsXML();
    }
    CConfiguration again;
    ASSERT_TRUE(again.read());
    EXPECT_FALSE(again.IsDirty());
    EXPECT_EQ(again.ReturnConfigAsXML(), first);
    EXPECT_EQ(again.getPassPhrase(), "a\"b<c>d&e'f \xC3\xBC");
    EXPECT_EQ(again.getDelayWait(), 7);
    EXPECT_EQ(again.getDebugOptions(), 0xFF);
    EXPECT_TRUE(again.getWindowStatusWord(CKavrenConfig::kSecurityLibrary));
    EXPECT_FALSE(again.getWindowStatusWord(CKavrenConfig::kHide));
    EXPECT_TRUE(again.getPitUploadAckState());
    EXPECT_EQ(again.getCopyFolderCount(), 4);
}

// Every text the client's writer writes, with the characters an attribute
// would otherwise lose to blanks, comes back from the file as written.
TEST_F(KvConfigTest, EveryWrittenTextComesBackWithItsTabsAndLineBreaks) {
    using Setter = void (CKavrenConfig::*)(const std::string&);
    using Getter = std::string (CKavrenConfig::*)() const;
    // Pairs a label, used inside the test value and in failure messages, with member pointers to a
    // setter and its getter. Some labels are element names, such as ServerKey, Results and
    // OtherResults, rather than attribute names.
    struct Field {
        const char* name;
        Setter set;
        Getter get;
    };
    const std::vector<Field> fields = {
        {"site", &CKavrenConfig::setPlainQueue, &CKavrenConfig::getPlainQueue},
        {"cmd", &CKavrenConfig::setCmdQueue, &CKavrenConfig::getCmdQueue},
        {"data", &CKavrenConfig::setDataQueue, &CKavrenConfig::getDataQueue},
        {"aes", &CKavrenConfig::setAESDataQueue, &CKavrenConfig::getAESDataQueue},
        {"auth", &CKavrenConfig::setAuthQueue, &CKavrenConfig::getAuthQueue},
        {"svr_cmd", &CKavrenConfig::setServerCmdQueue, &CKavrenConfig::getServerCmdQueue},
        {"ack_q", &CKavrenConfig::setHL7AckQueue, &CKavrenConfig::getHL7AckQueue},
        {"orm_q", &CKavrenConfig::setHL7OrmQueue, &CKavrenConfig::getOrdersQueue},
        {"symmetrickeyid", &CKavrenConfig::setAESKeyID, &CKavrenConfig::getAESKeyID},
        {"keyid", &CKavrenConfig::setKeyID, &CKavrenConfig::getKeyID},
        {"p_hash", &CKavrenConfig::setPassPhrase, &CKavrenConfig::getPassPhrase},
        {"ServerKey", &CKavrenConfig::setServerPubKeyID, &CKavrenConfig::getServerPubKeyID},
        {"Results", &CKavrenConfig::setResultsFolder, &CKavrenConfig::getResultsFolder},
        {"backup", &CKavrenConfig::setBackupFolder, &CKavrenConfig::getBackupFolder},
        {"OtherResults", &CKavrenConfig::setBinaryDataFolder,
         &CKavrenConfig::getBinaryDataFolder},
        {"DiResults", &CKavrenConfig::setDiResultsFolder, &CKavrenConfig::getDiResultsFolder},
        {"pitackqueue", &CKavrenConfig::setPITAckQueue, &CKavrenConfig::getPITAckQueue},
        {"primary", &CKavrenConfig::setIP, &CKavrenConfig::getIP},
        {"secondary", &CKavrenConfig::setIP2, &CKavrenConfig::getIP2},
        {"channel", &CKavrenConfig::setChannelName, &CKavrenConfig::getChannelName},
        {"cluster", &CKavrenConfig::setClusterName, &CKavrenConfig::getClusterName},
    };
    makeFolder("c:\\xav\\config");
    // XML attribute normalisation turns tab, LF and CR into spaces unless they are written as
    // character references, so each value holds all three plus space, ampersand, '<' and a quote.
    // For example, the site value is "site\t1\n2\r3 &<\"4".
    auto valueOf = [](const Field& f) { return std::string(f.name) + "\t1\n2\r3 &<\"4"; };
    {
        CConfiguration config;
        for (const Field& f : fields)
            (config.*f.set)(valueOf(f));
        for (int n = 1; n <= 4; ++n)
            config.setCopy2Folder(n, "c" + std::to_string(n) + "\r\n\t");
        config.write();
    }
    CConfiguration again;
    ASSERT_TRUE(again.read());
    for (const Field& f : fields)
        EXPECT_EQ((again.*f.get)(), valueOf(f)) << f.name;
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(again.getCopy2Folder(n), "c" + std::to_string(n) + "\r\n\t");
}

// A control character that XML 1.0 cannot carry would make the whole file
// unreadable for the next run: the value is refused, the old one stays.
TEST_F(KvConfigTest, AValueTheFileCannotCarryIsRefusedAndTheFileStaysReadable) {
    // Each refused value below holds at least one control character.
    makeFolder("c:\\xav\\config");
    {
        CConfiguration config;
        SetEverything(config);
        // Clears the dirty flag that SetEverything raised, so the IsDirty check below sees only
        // the effect of the refused setters.
        config.setDirty(false);
        config.setPassPhrase(std::string("secret\x01phrase"));
        config.setCopy2Folder(2, std::string("c:\\x\x1b"));
        config.setDiResultsFolder(std::string("\x7f\x02"));
        // A refused setter leaves the model clean and keeps the earlier value.
        EXPECT_FALSE(config.IsDirty());
        EXPECT_EQ(config.getPassPhrase(), "pass & \"phrase\" <x>");
        EXPECT_EQ(config.getCopy2Folder(2), "c:\\copy2");
        EXPECT_EQ(config.getDiResultsFolder(), "c:\\pms\\di");
        EXPECT_TRUE(log.Contains("refused"));
        // The refusal is logged, but the refused text must not appear in the log.
        EXPECT_FALSE(log.Contains("secret"));
        config.write();
    }
    CConfiguration again;
    // The file written after the refusals must still parse, with earlier values intact.
    ASSERT_TRUE(again.read());
    EXPECT_EQ(again.getPlainQueue(), "Vel123");
    EXPECT_EQ(again.getPassPhrase(), "pass & \"phrase\" <x>");
}

// Each element is read by its own rule. Some attributes, when absent, clear a field to empty
// (Hosts channel, SvrQueues svr_cmd, DataCopies c1). Some are never read by this reader (orm_q,
// p_hash, WebServer). Unknown attributes are ignored, and a successful read leaves the model
// clean.
TEST_F(KvConfigTest, TheReaderStoresEachElementAsTheRulesSay) {
    writeConfig("<Queues><ClientQueues site=\"S1\" cmd=\"C1\" data=\"D1\" aes=\"A1\"/></Queues>\r\n"
                "<Hosts primary=\"p\" secondary=\"s\" cluster=\"cl\"/>\r\n"
                "<Debug LEVEL=\"20\" RUNMINIMISED=\"TRUE\" hide=\"true\" wait=\"yes\" "
                "deletebatch=\"true\" sec_dll=\"true\"/>\r\n"
                "<SvrQueues auth=\"au\"/>\r\n"
                "<HL7Queues ack_q=\"ak\" client_acks=\"\" expiry_acks=\"9\"/>\r\n"
                "<Key keyid=\"kid\"/>\r\n"
                "<AES symmetrickeyid=\"sym\"/>\r\n"
                "<ServerKey keyid=\"srv\"/>\r\n"
                "<Results folder=\"a\" re_folder=\"b\" backup=\"bk\" keep_days=\"x\"/>\r\n"
                "<OtherResults folder=\"oth\"/>\r\n"
                "<DataCopies c2=\"two\" unknown=\"u\"/>\r\n"
                "<DiResults folder=\"di\"/>\r\n"
                "<ACKS><PIT genpitack=\"yes\" uploadpitack=\"true\" pitackqueue=\"pq\"/>"
                "<HL7 genhl7ack=\"false\" uploadhl7ack=\"true\"/></ACKS>\r\n"
                "<WebServer port=\"8080\" purge=\"4\"/>\r\n"
                "<ExecDelay value=\"12\"/>");
    CConfiguration config;
    // These presets show which fields the read overwrites and which it leaves as they were.
    config.setChannelName("held");
    config.setPassPhrase("kept");
    config.setHL7OrmQueue("orm kept");
    ASSERT_TRUE(config.read());
    EXPECT_EQ(config.getPlainQueue(), "S1");
    EXPECT_EQ(config.getCmdQueue(), "C1");
    EXPECT_EQ(config.getDataQueue(), "D1");
    EXPECT_EQ(config.getAESDataQueue(), "A1");
    EXPECT_EQ(config.getIP(), "p");
    EXPECT_EQ(config.getIP2(), "s");
    EXPECT_EQ(config.getClusterName(), "cl");
    // Hosts has no channel attribute, and the preset "held" is replaced by an empty text.
    EXPECT_EQ(config.getChannelName(), "");
    EXPECT_EQ(config.getDebugOptions(), 20);
    // The upper-case RUNMINIMISED attribute leaves the flag false, even though the upper-case
    // LEVEL was read as 20.
    EXPECT_FALSE(config.getWindowStatusWord(CKavrenConfig::kRunMinimised));
    EXPECT_TRUE(config.getWindowStatusWord(CKavrenConfig::kHide));
    // "yes" is not read as true; the same holds for genpitack below.
    EXPECT_FALSE(config.getWindowStatusWord(CKavrenConfig::kWait));
    EXPECT_TRUE(config.getWindowStatusWord(CKavrenConfig::kDeleteBatch));
    EXPECT_TRUE(config.getWindowStatusWord(CKavrenConfig::kSecurityLibrary));
    EXPECT_EQ(config.getAuthQueue(), "au");
    EXPECT_EQ(config.getServerCmdQueue(), "");
    EXPECT_EQ(config.getHL7AckQueue(), "ak");
    // orm_q is absent, and the preset stays.
    EXPECT_EQ(config.getOrdersQueue(), "orm kept");
    EXPECT_EQ(config.getKeyID(), "kid");
    // Key has no p_hash, and the preset pass phrase stays.
    EXPECT_EQ(config.getPassPhrase(), "kept");
    EXPECT_EQ(config.getAESKeyID(), "sym");
    EXPECT_EQ(config.getServerPubKeyID(), "srv");
    // When both are present, re_folder is taken over folder.
    EXPECT_EQ(config.getResultsFolder(), "b");
    EXPECT_EQ(config.getBackupFolder(), "bk");
    // "x" is not a number and reads as 0.
    EXPECT_EQ(config.getDaysTillPurge(), 0);
    EXPECT_EQ(config.getBinaryDataFolder(), "oth");
    EXPECT_EQ(config.getCopy2Folder(1), "");
    EXPECT_EQ(config.getCopy2Folder(2), "two");
    EXPECT_EQ(config.getDiResultsFolder(), "di");
    EXPECT_FALSE(config.getPitAckState());
    EXPECT_TRUE(config.getPitUploadAckState());
    EXPECT_EQ(config.getPITAckQueue(), "pq");
    EXPECT_FALSE(config.getHL7AckState());
    // This reader leaves the WebServer values at 0 even though the element is present.
    EXPECT_EQ(config.getWebPort(), 0);
    EXPECT_EQ(config.getWebContentDaysTillPurge(), 0);
    EXPECT_EQ(config.getDelayWait(), 12);
    EXPECT_FALSE(config.IsDirty());
    EXPECT_TRUE(log.Has(Level::Vinfo, "Level from XML file is [20]"));
    EXPECT_TRUE(log.Has(Level::Vinfo, "WAIT DELAY"));
    EXPECT_TRUE(log.Has(Level::Func, "ExtractWaitDelayAttributes()"));
    EXPECT_TRUE(log.Has(Level::Info, "Force read of config file"));
}

// Elements are matched at any depth and each match is applied in document order, so the nested
// second Hosts overrides the first.
TEST_F(KvConfigTest, ElementsAreFoundAnywhereAndTheLastOneWins) {
    writeConfig(
        "<Hosts primary=\"first\"/><Deep><Deeper><Hosts primary=\"second\"/></Deeper></Deep>"
        "<ServerKey/><ClientQueues/>");
    CConfiguration config;
    config.setServerPubKeyID("keep");
    config.setPlainQueue("keep too");
    ASSERT_TRUE(config.read());
    EXPECT_EQ(config.getIP(), "second");
    // Elements without attributes change nothing.
    EXPECT_EQ(config.getServerPubKeyID(), "keep");
    EXPECT_EQ(config.getPlainQueue(), "keep too");
}

// keep_days parsing: a leading space is skipped and trailing letters are ignored. Text with no
// number, empty text and values outside int all read as 0, while both int limits are kept exactly.
TEST_F(KvConfigTest, NumbersThatAreNotNumbersReadAsZero) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {{"14", 14},
                          {" 7", 7},
                          {"-2", -2},
                          {"12abc", 12},
                          {"abc", 0},
                          {"", 0},
                          {"99999999999", 0},
                          {"2147483647", 2147483647},
                          {"-2147483648", -2147483647 - 1}};
    for (const Case& c : cases) {
        // Each case rewrites the file and reads it with a new model, so no earlier value carries
        // over.
        writeConfig(std::string("<Results keep_days=\"") + c.text + "\"/>");
        CConfiguration config;
        config.read();
        EXPECT_EQ(config.getDaysTillPurge(), c.value) << c.text;
    }
}

// Overlong texts are cut: a 200-character primary keeps 31 characters and a 300-character c1 keeps
// 127. Later attributes of the same element are still read.
TEST_F(KvConfigTest, LongTextsAreCutToTheirFields) {
    writeConfig("<Hosts primary=\"" + std::string(200, 'p') +
                "\" secondary=\"s\"/>"
                "<DataCopies c1=\"" +
                std::string(300, '1') + "\" c2=\"two\"/>");
    CConfiguration config;
    ASSERT_TRUE(config.read());
    EXPECT_EQ(config.getIP(), std::string(31, 'p'));
    EXPECT_EQ(config.getIP2(), "s");
    EXPECT_EQ(config.getCopy2Folder(1), std::string(127, '1'));
    EXPECT_EQ(config.getCopy2Folder(2), "two");
}

// For each bad file, read returns false, prints an exception line to stdout, logs the error and
// leaves the defaults with a clean model. A second read returns true from the memory copy, and the
// file on disk is never rewritten. In the external-entity case, the text of the referenced host
// file must never reach the console.
TEST_F(KvConfigTest, ABadFileLeavesTheDefaultsAndIsReported) {
    makeFolder("c:\\xav\\config");
    writeFile("c:\\secret.txt", "TOPSECRET");
    const std::string secret = host("c:\\secret.txt");
    struct Case {
        const char* label;
        bool present;
        std::string bytes;
    };
    const Case cases[] = {
        {"missing", false, ""},
        {"empty", true, ""},
        {"truncated", true,
         "<?xml version='1.0' ?>\r\n<Kavren>\r\n<Hosts primary=\"a\" />\r\n<Debu"},
        {"not xml", true, "primary=evil\r\n"},
        {"external entity", true,
         "<!DOCTYPE Kavren [<!ENTITY x SYSTEM \"file://" + secret +
             "\">]><Kavren><Hosts primary=\"ok\"/><ClientQueues site=\"&x;\"/></Kavren>"},
        {"late error", true, "<Kavren><Hosts primary=\"early\"/></Kavren><junk"},
    };
    std::string defaults;
    {
        CConfiguration reference;
        defaults = reference.ReturnConfigAsXML();
    }
    for (const Case& c : cases) {
        // Each round starts without a file, so the missing case really has none.
        kv::fs::DeleteFile(kConfigPath);
        if (c.present)
            writeFile(kConfigPath, c.bytes);
        // Clears the recorded lines, so the Has checks see only this case.
        log.lines.clear();
        CConfiguration config;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(config.read()) << c.label;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Exception during XML processing - "), std::string::npos) << out;
        EXPECT_EQ(out.find("TOPSECRET"), std::string::npos);
        EXPECT_TRUE(log.Has(Level::Error, "XML read failure ?")) << c.label;
        EXPECT_FALSE(config.IsDirty()) << c.label;
        EXPECT_EQ(config.ReturnConfigAsXML(), defaults) << c.label;
        // A failed read is not tried again.
        EXPECT_TRUE(config.read());
        EXPECT_TRUE(log.Has(Level::Info, "Config data clean - using memory copy"));
        EXPECT_EQ(readFile(kConfigPath), c.bytes) << c.label;
    }
}

// A good read prints exactly four console lines and names the file without its folder.
TEST_F(KvConfigTest, ConsoleLinesOfAGoodRead) {
    writeConfig("<Hosts primary=\"h\"/>");
    CConfiguration config;
    testing::internal::CaptureStdout();
    config.read();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Reading Configuration file\nParsing [KavrenConfig.xml]\nProcess Config\n"
              "End Config Processing\n");
}

// The tray build reads but leaves the model dirty, while a clean model still reports true from
// read. write returns false and touches neither the config nor the log folder.
TEST_F(KvConfigTest, TheTrayBuildReadsButNeverWrites) {
    writeConfig("<Hosts primary=\"tray\"/>");
    CConfiguration config(CConfiguration::Build::Tray);
    ASSERT_TRUE(config.read());
    EXPECT_EQ(config.getIP(), "tray");
    EXPECT_TRUE(config.IsDirty());
    config.setDirty(false);
    EXPECT_TRUE(config.read());
    EXPECT_FALSE(config.write());
    EXPECT_EQ(readFile(kConfigPath),
              "<?xml version='1.0' ?>\r\n<Kavren>\r\n<Hosts primary=\"tray\"/>\r\n</Kavren>\r\n");
    EXPECT_TRUE(kv::fs::FindFiles("c:\\xav\\log\\Config_*.xml").empty());
    // Re-reading after a change is the tray program's own call.
    writeConfig("<Hosts primary=\"changed\"/>");
    // ReadXMLConfig reads the file again directly, so it picks up the changed host.
    ASSERT_TRUE(config.ReadXMLConfig());
    EXPECT_EQ(config.getIP(), "changed");
}

// Both older variants store the same fields and differ only in logging the ExecDelay extraction.
// The scheduler variant logs it, but the delay still stays 0. Neither takes AES keys, aes queues
// or OtherResults. Both clear the orders queue, ack state and pass phrase, keep the channel, and
// read all of WebServer.
TEST_F(KvConfigTest, OlderReaderStoresWhatItKnows) {
    writeConfig("<Queues><ClientQueues site=\"S1\" cmd=\"C1\" data=\"D1\" aes=\"A1\"/>"
                "<HL7Queues ack_q=\"ak\"/></Queues>\r\n"
                "<Hosts primary=\"p\" channel=\"ch\"/>\r\n"
                "<Key keyid=\"kid\" symmetrickeyid=\"sym\"/>\r\n"
                "<AES symmetrickeyid=\"sym2\"/>\r\n"
                "<OtherResults folder=\"oth\"/>\r\n"
                "<Results folder=\"res\" keep_days=\"5\"/>\r\n"
                "<WebServer port=\"8080\" timeout=\"30\" folder=\"c:\\xav\\content\" "
                "default=\"index.html\" purge=\"4\"/>\r\n"
                "<ExecDelay value=\"12\"/>");
    struct Case {
        CKvConfigReader::Variant variant;
        bool logsExecDelay;
    };
    for (Case c : {Case{CKvConfigReader::Variant::OlderScheduler, true},
                   Case{CKvConfigReader::Variant::OlderEditor, false}}) {
        log.lines.clear();
        CKvConfigReader reader(c.variant);
        // A new reader starts clean, with both ack states true.
        EXPECT_FALSE(reader.IsDirty());
        EXPECT_TRUE(reader.getPitAckState());
        EXPECT_TRUE(reader.getHL7AckState());
        reader.setHL7OrmQueue("orm");
        reader.setPassPhrase("phrase");
        reader.setChannelName("held");
        ASSERT_TRUE(reader.ReadXMLConfig());
        EXPECT_EQ(reader.getPlainQueue(), "S1");
        // ClientQueues has aes="A1", but this reader leaves the AES data queue empty.
        EXPECT_EQ(reader.getAESDataQueue(), "");
        EXPECT_EQ(reader.getIP(), "p");
        EXPECT_EQ(reader.getChannelName(), "held");
        // Stored whether given or not.
        EXPECT_EQ(reader.getHL7AckQueue(), "ak");
        EXPECT_EQ(reader.getOrdersQueue(), "");
        EXPECT_FALSE(reader.getHL7AckState());
        EXPECT_EQ(reader.getKeyID(), "kid");
        EXPECT_EQ(reader.getPassPhrase(), "");
        // Neither Key's symmetrickeyid nor the AES element sets the key id here.
        EXPECT_EQ(reader.getAESKeyID(), "");
        EXPECT_EQ(reader.getBinaryDataFolder(), "");
        EXPECT_EQ(reader.getResultsFolder(), "res");
        EXPECT_EQ(reader.getDaysTillPurge(), 5);
        EXPECT_EQ(reader.getWebPort(), 8080);
        EXPECT_EQ(reader.getWebTimeout(), 30);
        EXPECT_EQ(reader.getWebPath(), "c:\\xav\\content");
        EXPECT_EQ(reader.getWebDefaultPage(), "index.html");
        EXPECT_EQ(reader.getWebContentDaysTillPurge(), 4);
        EXPECT_EQ(reader.getDelayWait(), 0);
        EXPECT_EQ(log.Has(Level::Func, "ExtractWaitDelayAttributes()"), c.logsExecDelay);
        EXPECT_EQ(log.Has(Level::Vinfo, "WAIT DELAY"), c.logsExecDelay);
        EXPECT_FALSE(log.Has(Level::Func, "ExtractOtherResultsAttributes()"));
    }
}

// The older reader ignores setConfigFileName. Other.xml exists, but the read fails until the fixed
// path has a file.
TEST_F(KvConfigTest, OlderReaderReadsTheFixedPath) {
    writeFile("c:\\xav\\config\\Other.xml", "<Kavren><Hosts primary=\"other\"/></Kavren>");
    CKvConfigReader reader(CKvConfigReader::Variant::OlderEditor);
    reader.setConfigFileName("Other.xml");
    EXPECT_FALSE(reader.ReadXMLConfig());
    writeConfig("<Hosts primary=\"fixed\"/>");
    ASSERT_TRUE(reader.ReadXMLConfig());
    EXPECT_EQ(reader.getIP(), "fixed");
}

// CheckConfigFile reports true once when the file appears, when its size changes and when its
// times change, and false while nothing changes or once the file is gone.
TEST_F(KvConfigTest, ChangeCheckReportsANewOrChangedFileOnce) {
    CKvConfigReader reader;
    EXPECT_FALSE(reader.CheckConfigFile());
    writeConfig("<Hosts primary=\"a\"/>");
    EXPECT_TRUE(reader.CheckConfigFile());
    EXPECT_FALSE(reader.CheckConfigFile());
    writeConfig("<Hosts primary=\"longer\"/>");
    EXPECT_TRUE(reader.CheckConfigFile());
    EXPECT_FALSE(reader.CheckConfigFile());
    // Changes only the times, keeping the content and size, to show that a time change alone is
    // reported.
    kv::fs::SetFileTimes(kConfigPath, 1000000, 1000000);
    EXPECT_TRUE(reader.CheckConfigFile());
    kv::fs::DeleteFile(kConfigPath);
    EXPECT_FALSE(reader.CheckConfigFile());
}

} // namespace
