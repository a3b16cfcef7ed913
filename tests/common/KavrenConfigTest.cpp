/*
 * Checks the configuration model CKavrenConfig and CConfiguration, which also builds a reader and
 * a writer when constructed. The tests cover default values and how each setter parses, bounds and
 * stores its input. They also cover which setters mark the model dirty, what the accessors log,
 * and the dump written to stdout. A RecordingLog member captures log entries for the fixture's
 * lifetime, so tests can look for a level and text or list all texts in order. Most tests use a
 * bare model; only the defaults and dump tests need the full configuration.
 */
#include "common/KavrenConfig.h"
#include "common/Configuration.h"

#include "tests/common/RecordingLog.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Level = CProgramLog::Level;

class KavrenConfigTest : public kv::test::TempDriveTree {
protected:
    // Records every log entry written while the test runs; its lines can be cleared to start a
    // fresh record.
    kv::test::RecordingLog log;
};

TEST_F(KavrenConfigTest, DefaultsOnceTheConfigurationIsBuilt) {
    CConfiguration config;
    // Index 1 and any other non-zero index read 9, while index 0 reads 0, matching the 9.0 that
    // dump prints.
    EXPECT_EQ(config.getVersion(1), 9);
    EXPECT_EQ(config.getVersion(0), 0);
    EXPECT_EQ(config.getVersion(5), 9);
    EXPECT_EQ(config.getCopyFolderCount(), 0);
    EXPECT_EQ(config.getDaysTillPurge(), 0);
    EXPECT_FALSE(config.getPitUploadAckState());
    EXPECT_TRUE(config.getHL7AckState());
    EXPECT_TRUE(config.getPitAckState());
    EXPECT_EQ(config.getIP(), "");
    EXPECT_EQ(config.getDelayWait(), 0);
    // Of the named window bits only kSecurityLibrary is off by default, and the bit 0x20, outside
    // the named ones, reads off.
    EXPECT_TRUE(config.getWindowStatusWord(CKavrenConfig::kHide));
    EXPECT_FALSE(config.getWindowStatusWord(CKavrenConfig::kSecurityLibrary));
    EXPECT_TRUE(config.getWindowStatusWord(CKavrenConfig::kDeleteBatch));
    EXPECT_TRUE(config.getWindowStatusWord(CKavrenConfig::kWait));
    EXPECT_TRUE(config.getWindowStatusWord(CKavrenConfig::kRunMinimised));
    EXPECT_FALSE(config.getWindowStatusWord(0x20));
    EXPECT_EQ(config.getDebugOptions(), 0);
    EXPECT_EQ(config.getXMLConfigQueue(), "dnv_xml_configs");
    EXPECT_EQ(config.getHTMLConfigQueue(), "dnv_html_configs");
    EXPECT_EQ(config.getSchedulerConfigQueue(), "dnv_xml_scheduler_configs");
    EXPECT_EQ(config.getXMLSysStatusQueue(), "dnv_xml_sys_status");
    EXPECT_EQ(config.getConfigFileName(), "KavrenConfig.xml");
    // The reader turns the acknowledgements on through their setters.
    EXPECT_TRUE(config.IsDirty());
    EXPECT_EQ(config.getWebPort(), 0);
    EXPECT_EQ(config.getQmgrName(), "");
    EXPECT_TRUE(log.Has(Level::Object, "CKavrenConfig()"));
    EXPECT_TRUE(log.Has(Level::Object, "CKvConfigReader()"));
    EXPECT_TRUE(log.Has(Level::Object, "CKvConfigWriter"));
    EXPECT_TRUE(log.Has(Level::Object, "CConfiguration"));
}

TEST_F(KavrenConfigTest, AcknowledgementSwitchesReadTheFirstLetter) {
    struct Case {
        const char* text;
        bool hl7, pit, upload;
    };
    // The HL7 switch accepts a first letter y or t in either case, while the two PIT switches
    // accept only y, so true turns HL7 on but leaves PIT off. Empty text and N turn all three off.
    const Case cases[] = {
        {"Y", true, true, true},        {"yes", true, true, true},  {"true", true, false, false},
        {"True", true, false, false},   {"N", false, false, false}, {"", false, false, false},
        {"false", false, false, false},
    };
    CKavrenConfig model;
    for (const Case& c : cases) {
        model.setHL7AckState(c.text);
        model.setPitAckState(c.text);
        model.setPitUploadAckState(c.text);
        EXPECT_EQ(model.getHL7AckState(), c.hl7) << c.text;
        EXPECT_EQ(model.getPitAckState(), c.pit) << c.text;
        EXPECT_EQ(model.getPitUploadAckState(), c.upload) << c.text;
    }
    EXPECT_TRUE(log.Has(Level::Vinfo, "set hl7 ack false"));
    EXPECT_TRUE(log.Has(Level::Vinfo, "set pit ack upload true"));
    EXPECT_TRUE(log.Has(Level::Vinfo, "Flag [0x0000]"));
}

TEST_F(KavrenConfigTest, DebugOptionsOnlyGainBitsUntilCleared) {
    CKavrenConfig model;
    // Each set ORs its bits into what is already there, so 0x08 then 0x02 gives 0x0A; only
    // clearDebugOptions removes bits.
    model.setDebugOptions(0x08);
    model.setDebugOptions(0x02);
    EXPECT_EQ(model.getDebugOptions(), 0x0A);
    model.clearDebugOptions();
    model.setDebugOptions(0x02);
    EXPECT_EQ(model.getDebugOptions(), 0x02);
    EXPECT_TRUE(log.Has(Level::Func, "setDebugptions()"));
}

TEST_F(KavrenConfigTest, CopyFoldersAreCountedWhenRead) {
    CKavrenConfig model;
    // Index 5 is past the four folders, so it is dropped, though still logged. The count is 2, for
    // folders 1 and 3, and the gap at 2 and index 0 read empty.
    model.setCopy2Folder(1, "c:\\one");
    model.setCopy2Folder(3, "c:\\three");
    model.setCopy2Folder(5, "c:\\five");
    EXPECT_EQ(model.getCopyFolderCount(), 2);
    EXPECT_EQ(model.getCopy2Folder(1), "c:\\one");
    EXPECT_EQ(model.getCopy2Folder(2), "");
    EXPECT_EQ(model.getCopy2Folder(0), "");
    EXPECT_EQ(model.getCopy2Folder(5), "");
    EXPECT_TRUE(log.Has(Level::Vinfo, "Folder is [c:\\five]"));
}

TEST_F(KavrenConfigTest, WindowStatusBitsAreIndependent) {
    CKavrenConfig model;
    // For each bit, all five are cleared, that one is set and all five are read back, so setting
    // one bit never shows in another.
    const int bits[] = {CKavrenConfig::kRunMinimised, CKavrenConfig::kWait,
                        CKavrenConfig::kDeleteBatch, CKavrenConfig::kSecurityLibrary,
                        CKavrenConfig::kHide};
    for (int bit : bits) {
        for (int other : bits)
            model.setWindowStatusWord(other, 0);
        model.setWindowStatusWord(bit, 1);
        for (int other : bits)
            EXPECT_EQ(model.getWindowStatusWord(other), other == bit) << bit << " " << other;
    }
    // 2 is not "on", only 1 is.
    model.setWindowStatusWord(CKavrenConfig::kHide, 2);
    EXPECT_FALSE(model.getWindowStatusWord(CKavrenConfig::kHide));
    // Run-minimised and wait stay off because the loop's last pass cleared them.
    EXPECT_FALSE(model.isRunMinimised());
    EXPECT_FALSE(model.isWait());

    model.setDirty(false);
    // A bit outside the named ones still marks the model dirty, but nothing readable is stored.
    model.setWindowStatusWord(0x20, 1);
    EXPECT_TRUE(model.IsDirty());
    EXPECT_FALSE(model.getWindowStatusWord(0x20));
    EXPECT_FALSE(model.getWindowStatusWord(CKavrenConfig::kHide));
}

TEST_F(KavrenConfigTest, EverySetterButTheFileNamesMarksTheModelDirty) {
    CKavrenConfig model;
    // Clears the flag, runs one change and reports whether that change set the flag again.
    auto dirtied = [&](auto change) {
        model.setDirty(false);
        change();
        return model.IsDirty();
    };
    EXPECT_FALSE(dirtied([&] { model.setConfigFileName("Other.xml"); }));
    EXPECT_TRUE(dirtied([&] { model.setPlainQueue("q"); }));
    EXPECT_TRUE(dirtied([&] { model.setDiResultsFolder("c:\\di"); }));
    EXPECT_TRUE(dirtied([&] { model.clearDebugOptions(); }));
    EXPECT_TRUE(dirtied([&] { model.setVersion(1, 2); }));
    EXPECT_TRUE(dirtied([&] { model.setDaysTillPurge(3); }));
    EXPECT_TRUE(dirtied([&] { model.setWebContentDaysTillPurge(3); }));
    EXPECT_TRUE(dirtied([&] { model.setQmgrName("QM"); }));
    // An out-of-range copy folder index such as 7 changes nothing and leaves the model clean.
    EXPECT_FALSE(dirtied([&] { model.setCopy2Folder(7, "x"); }));
    // setVersion(1, 2) stores its first argument at index 1 and its second at index 0.
    EXPECT_TRUE(log.Has(Level::Vinfo, "Version is 1 2"));
    EXPECT_EQ(model.getVersion(1), 1);
    EXPECT_EQ(model.getVersion(0), 2);
}

TEST_F(KavrenConfigTest, WebServerParametersKeepWhatIsNotGiven) {
    CKavrenConfig model;
    model.setWebServerParameters(8080, 10, "c:\\xav\\content", "index.html");
    model.setDirty(false);
    // Zero and empty arguments keep the earlier values, yet the call still marks the model dirty.
    // A later call can change only some values, as 81 and home.html do here.
    model.setWebServerParameters(0, 0, "", "");
    EXPECT_TRUE(model.IsDirty());
    EXPECT_EQ(model.getWebPort(), 8080);
    EXPECT_EQ(model.getWebTimeout(), 10);
    EXPECT_EQ(model.getWebPath(), "c:\\xav\\content");
    EXPECT_EQ(model.getWebDefaultPage(), "index.html");
    model.setWebServerParameters(81, 0, "", "home.html");
    EXPECT_EQ(model.getWebPort(), 81);
    EXPECT_EQ(model.getWebTimeout(), 10);
    EXPECT_EQ(model.getWebDefaultPage(), "home.html");
}

TEST_F(KavrenConfigTest, TextsAreCutToTheirFieldAndNeverSpill) {
    CKavrenConfig model;
    // IP2 is set first to show that a long IP does not overrun into it. IP keeps 31 characters,
    // the plain queue 47 and a copy folder 127, and the results folder stays empty.
    model.setIP2("secondary");
    model.setIP(std::string(100, 'h'));
    EXPECT_EQ(model.getIP(), std::string(31, 'h'));
    EXPECT_EQ(model.getIP2(), "secondary");
    model.setPlainQueue(std::string(47, 'q'));
    EXPECT_EQ(model.getPlainQueue(), std::string(47, 'q'));
    model.setPlainQueue(std::string(48, 'q'));
    EXPECT_EQ(model.getPlainQueue(), std::string(47, 'q'));
    model.setCopy2Folder(4, std::string(500, 'c'));
    EXPECT_EQ(model.getCopy2Folder(4), std::string(127, 'c'));
    EXPECT_EQ(model.getDiResultsFolder(), "");
    // A two-byte character that would straddle the end is left out whole.
    model.setServerPubKeyID(std::string(30, 'k') + "\xC3\xBC");
    // 30 bytes plus the two-byte character would make 32, over the 31-byte limit, so the character
    // is dropped whole; after 29 bytes it fits at exactly 31.
    EXPECT_EQ(model.getServerPubKeyID(), std::string(30, 'k'));
    model.setServerPubKeyID(std::string(29, 'k') + "\xC3\xBC");
    EXPECT_EQ(model.getServerPubKeyID(), std::string(29, 'k') + "\xC3\xBC");
    // A shorter text replaces a longer one completely.
    model.setIP("ab");
    EXPECT_EQ(model.getIP(), "ab");
}

TEST_F(KavrenConfigTest, AccessorsLogTheirNames) {
    CKavrenConfig model;
    // Only calls made after clearing are recorded. setDiResultsFolder and clearDebugOptions add no
    // entry, and the entry from getCopyFolderCount has the text getCopy2Folder().
    log.lines.clear();
    model.getPlainQueue();
    model.setHL7OrmQueue("orm");
    model.getOrdersQueue();
    model.getHostName();
    model.setDiResultsFolder("x");
    model.clearDebugOptions();
    model.getCopyFolderCount();
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{"getPlainQueue()", "setHL7OrmQueue()", "getOrdersQueue()",
                                        "getHostName()", "getCopy2Folder()"}));
}

TEST_F(KavrenConfigTest, MinutesBecomeHoursAndMinutes) {
    CKavrenConfig model;
    // 125 minutes is 2 whole hours, or 120 minutes, with 5 left, giving 02:05; the log shows those
    // three numbers.
    EXPECT_EQ(model.ConvertMinutesToTime(125), "02:05");
    EXPECT_EQ(model.ConvertMinutesToTime(59), "00:59");
    EXPECT_EQ(model.ConvertMinutesToTime(60), "01:00");
    EXPECT_TRUE(log.Has(Level::Vinfo, "Process num:[2] tot:[120] rem:[5]"));
}

TEST_F(KavrenConfigTest, DumpListsTheModelAndHidesThePassPhrase) {
    CConfiguration config;
    config.setCmdQueue("cmd");
    config.setDataQueue("data");
    config.setPlainQueue("Vel001");
    config.setAESDataQueue("aes");
    config.setAuthQueue("auth");
    config.setServerCmdQueue("svr");
    config.setHL7AckQueue("ack");
    config.setHL7OrmQueue("orm");
    config.setPITAckQueue("pit");
    config.setBackupFolder("c:\\bak");
    config.setDaysTillPurge(14);
    config.setResultsFolder("c:\\res");
    config.setCopy2Folder(2, "c:\\c2");
    config.setDiResultsFolder("c:\\di");
    config.setBinaryDataFolder("c:\\other");
    config.setIP("host1");
    config.setIP2("host2");
    config.setChannelName("chan");
    config.setClusterName("clus");
    config.setServerPubKeyID("0xSRV");
    config.setPassPhrase("very secret words");
    config.setKeyID("0xKEY");
    config.setAESKeyID("AESID");
    config.setDebugOptions(255);
    // dump writes to stdout, so its output is captured and compared whole. Copy folders 1 to 4 are
    // printed even when empty, and the pass phrase prints as eight stars.
    testing::internal::CaptureStdout();
    config.dump();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Dump of data structure\n"
                   "\n"
                   "Configuration Version: 9.0\n"
                   "Debug Level:  255\n"
                   "Run Minimised: 1\n"
                   "\n"
                   "Queues\n"
                   "\n"
                   "Command: cmd\n"
                   "Data   : data\n"
                   "Plain  : Vel001\n"
                   "AES    : aes\n"
                   "Auth   : auth\n"
                   "Server : svr\n"
                   "HL7 Ack: ack\n"
                   "HL7 Orm: orm\n"
                   "PIT ACK: pit\n"
                   "\n"
                   "Backup copies to: c:\\bak\n"
                   "Purge Days      : 14\n"
                   "Results folder  : c:\\res\n"
                   "Copy folder 1   : \n"
                   "Copy folder 2   : c:\\c2\n"
                   "Copy folder 3   : \n"
                   "Copy folder 4   : \n"
                   "DI Results      : c:\\di\n"
                   "Other Results   : c:\\other\n"
                   "\n"
                   "IP (pri)   : host1\n"
                   "IP (sec)   : host2\n"
                   "Ch         : chan\n"
                   "Cluster    : clus\n"
                   "Srv Pub Key: 0xSRV\n"
                   "Key Phrase : ********\n"
                   "Key ID     : 0xKEY\n"
                   "AES Key ID : AESID\n"
                   "\n");
    // The phrase must also stay out of every log entry, not only out of the dump.
    EXPECT_FALSE(log.Contains("very secret"));
}

} // namespace
