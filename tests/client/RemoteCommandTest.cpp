/*
 * Tests build command documents out of RemoteCommand elements, parse them with CXmlParser, and run
 * them through CRemoteCommand against a client CConfiguration. Afterwards they check the
 * configuration, the log, the logger's flags and the config file. The Command attribute picks a
 * setting, Parameter carries its value, and Additional carries a copy slot number. The tests show
 * that a parameter carries over to later elements in the same file, that folders pointing into the
 * suite's own tree are refused, and that the file is written after the last element only when
 * something changed.
 */
#include "client/RemoteCommand.h"
#include "tests/support/LogFixture.h"

#include "common/Configuration.h"
#include "common/Logger.h"
#include "common/XmlParser.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class RemoteCommandTest : public kv::test::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        makeFolder("c:\\xav\\config");
        // These values give the change lines a known "From" value. setDirty(0) keeps them from
        // counting as changes, so no file is written unless a command changes something.
        config.setPlainQueue("Vel0042");
        config.setResultsFolder("c:\\results");
        config.setDaysTillPurge(14);
        config.setDirty(0);
    }

    // Runs one command file's RemoteCommand elements.
    void Run(const std::string& elements) {
        // Every Run wraps its elements in one Commands root behind an XML header that ends in
        // CRLF.
        const std::string file = "<?xml version=\"1.0\"?>\r\n<Commands>" + elements + "</Commands>";
        auto parsed = CXmlParser::ParseBuffer(file, "command");
        // An ASSERT inside a void helper only returns from Run, so the test goes on after a parse
        // failure, with the error text in the failure message.
        ASSERT_TRUE(parsed) << parsed.error;
        // Each Run builds a new CRemoteCommand, so only the configuration carries over between
        // Runs.
        CRemoteCommand command(config);
        command.Exec(*parsed.document);
    }

    // An empty argument leaves its attribute out altogether, which lets a test build an element
    // with no Parameter.
    static std::string Element(const std::string& command, const std::string& parameter = "",
                               const std::string& additional = "") {
        std::string e = "<RemoteCommand Command=\"" + command + "\"";
        if (!parameter.empty())
            e += " Parameter=\"" + parameter + "\"";
        if (!additional.empty())
            e += " Additional=\"" + additional + "\"";
        return e + "/>";
    }

    // The fixture never calls read(), so the configuration starts from the constructor and SetUp's
    // values.
    CConfiguration config{CConfiguration::Build::Client};
};

TEST_F(RemoteCommandTest, SettingsChangeAndTheChangeLineSaysFromWhat) {
    Run(Element("ResultsFolder", "d:\\pms\\in") + Element("SiteCommandQueue", "Vel0042.cmd") +
        Element("HL7OrmQueue", "orders") + Element("PrimaryHost", "mq.lab.example") +
        Element("FailOverHost", "mq2.lab.example"));
    EXPECT_EQ(config.getResultsFolder(), "d:\\pms\\in");
    EXPECT_EQ(config.getCmdQueue(), "Vel0042.cmd");
    EXPECT_EQ(config.getOrdersQueue(), "orders");
    EXPECT_EQ(config.getIP(), "mq.lab.example");
    EXPECT_EQ(config.getIP2(), "mq2.lab.example");
    EXPECT_TRUE(logHas("REMOTE: Change ResultsFolder   From [c:\\results] to [d:\\pms\\in]"));
    // The IP starts empty, so the PrimaryHost change line shows "Existing Host: []" as the old
    // value.
    EXPECT_TRUE(
        logHas("REMOTE: Change PrimaryHost   From [Existing Host: []] to [mq.lab.example]"));
    // Each element gets a numbered pass line, and with five elements "pass <4>" is among them.
    EXPECT_TRUE(logHas("Attribute Processing Loop - pass <4>"));
    // Written once, after the last element.
    EXPECT_NE(readFile("c:\\xav\\config\\KavrenConfig.xml").find("d:\\pms\\in"), std::string::npos);
}

TEST_F(RemoteCommandTest, NumbersSwitchesAndTheirEdges) {
    struct Case {
        std::string elements;
        std::function<bool(CConfiguration&)> holds;
        const char* what;
    } cases[] = {
        {Element("DaysTillPurge", "abc"),
         [](CConfiguration& c) { return c.getDaysTillPurge() == 60; },
         "non-numeric days become 60"},
        {Element("DaysTillPurge", "0"),
         [](CConfiguration& c) { return c.getDaysTillPurge() == 60; }, "0 days become 60"},
        {Element("DaysTillPurge", "21"),
         [](CConfiguration& c) { return c.getDaysTillPurge() == 21; }, "21 days"},
        {Element("CopyFolder", "c:\\copy5", "5"),
         [](CConfiguration& c) {
             for (int n = 1; n <= 4; ++n)
                 if (!c.getCopy2Folder(n).empty())
                     return false;
             return true;
         },
         "copy number 5 changes nothing"},
        {Element("CopyFolder", "c:\\copy2", "2"),
         [](CConfiguration& c) { return c.getCopy2Folder(2) == "c:\\copy2"; }, "copy 2"},
        {Element("KvHL7Ack", "true"), [](CConfiguration& c) { return c.getHL7AckState(); },
         "lower-case t switches HL7 acknowledgements on"},
        {Element("KvHL7Ack", "no"), [](CConfiguration& c) { return !c.getHL7AckState(); },
         "n switches them off"},
        {Element("KvPITAck", "Yes"), [](CConfiguration& c) { return c.getPitAckState(); },
         "PIT acknowledgements on"},
        {Element("KvPITAck", "true"), [](CConfiguration& c) { return !c.getPitAckState(); },
         "t is no yes for PIT"},
    };
    for (const auto& c : cases) {
        Run(c.elements);
        EXPECT_TRUE(c.holds(config)) << c.what;
    }
    EXPECT_TRUE(logHas("REMOTE: Change CopyFolder   From [<none>] to [c:\\copy5]"));
}

TEST_F(RemoteCommandTest, ALaterElementKeepsTheEarlierParameterAndUnknownCommandsChangeNothing) {
    // ResultsFolder has no Parameter and takes "c:\backup" from the element before it. The
    // lowercase "command" attribute is still read as the command, as the "Change Nonsense" line
    // shows, and that line uses the same carried parameter.
    Run(Element("BackUpFolder", "c:\\backup") + Element("ResultsFolder") +
        "<RemoteCommand command=\"Nonsense\"/>");
    EXPECT_EQ(config.getBackupFolder(), "c:\\backup");
    EXPECT_EQ(config.getResultsFolder(), "c:\\backup");
    EXPECT_TRUE(logHas("REMOTE: Change Nonsense   From [<none>] to [c:\\backup]"));
}

TEST_F(RemoteCommandTest, DebugLevelReachesTheRunningLogAtOnce) {
    // Clearing the flags first means 255 can only come from the command.
    CLogger::GetInstance()->setLoggingFlags(0);
    Run(Element("DebugLevel", "255"));
    EXPECT_EQ(CLogger::getLoggingFlags(), 255u);
    EXPECT_EQ(config.getDebugOptions(), 255);
    // NoDebug clears the configured options but leaves the running logger's mask as it was.
    Run(Element("NoDebug"));
    EXPECT_EQ(config.getDebugOptions(), 0);
    EXPECT_EQ(CLogger::getLoggingFlags(), 255u); // the running log keeps its mask
}

TEST_F(RemoteCommandTest, RevokeServerPubKeyClearsTheIdEvenWithoutAName) {
    config.setServerPubKeyID("0x1234ABCD");
    // "x" names no key, and the ID is cleared anyway.
    Run(Element("RevokeServerPubKey", "x"));
    EXPECT_EQ(config.getServerPubKeyID(), "");
    EXPECT_TRUE(logHas("REMOTE: Change RevokeServerPubKey   From [Srv Key ID: 0x1234ABCD] to [x]"));
}

// The laboratory may move the site's folders, but never into the suite's
// own: the setting keeps its value, an error line names the folder, and the
// change line shows the value kept.
TEST_F(RemoteCommandTest, FolderSettingsThatNameTheSuitesFoldersAreRefused) {
    makeFolder("c:\\xav\\bin");
    makeFolder("c:\\elsewhere");
    ASSERT_EQ(::symlink(host("c:\\xav\\bin").c_str(), host("c:\\elsewhere\\linked").c_str()), 0);
    config.setBackupFolder("c:\\backup");
    config.setDiResultsFolder("c:\\di");
    config.setCopy2Folder(2, "c:\\copy2");
    // A written file and a cleared dirty mark give a snapshot, and comparing with it later shows
    // that refused changes cause no write.
    config.write();
    config.setDirty(0);
    const std::string onDisk = readFile("c:\\xav\\config\\KavrenConfig.xml");
    ASSERT_FALSE(onDisk.empty());

    // The folders checked are bin exactly, bin in other letter case, the install root itself, log,
    // a folder under path, a folder under the root that does not exist yet, a symlink into bin,
    // and a ".." path that leads back into the root.
    const struct {
        std::string element, command, folder, kept;
    } cases[] = {
        {Element("CopyFolder", "c:\\xav\\bin", "2"), "CopyFolder", "c:\\xav\\bin", "c:\\copy2"},
        {Element("ResultsFolder", "C:\\XAV\\Bin"), "ResultsFolder", "C:\\XAV\\Bin", "c:\\results"},
        {Element("ResultsFolder", "c:\\xav"), "ResultsFolder", "c:\\xav", "c:\\results"},
        {Element("DIResultsFolder", "c:\\xav\\log"), "DIResultsFolder", "c:\\xav\\log", "c:\\di"},
        {Element("BackUpFolder", "c:\\xav\\path\\old"), "BackUpFolder", "c:\\xav\\path\\old",
         "c:\\backup"},
        {Element("CopyFolder", "c:\\xav\\new-folder-not-there", "2"), "CopyFolder",
         "c:\\xav\\new-folder-not-there", "c:\\copy2"},
        {Element("ResultsFolder", "c:\\elsewhere\\linked"), "ResultsFolder",
         "c:\\elsewhere\\linked", "c:\\results"},
        {Element("ResultsFolder", "c:\\results\\..\\xav\\upgrade"), "ResultsFolder",
         "c:\\results\\..\\xav\\upgrade", "c:\\results"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        Run(c.element);
        EXPECT_TRUE(errorLogged("ERROR - Folder [" + c.folder + "] holds the suite's own files - " +
                                c.command + " not changed"));
        // The change line shows the kept value on both sides.
        EXPECT_TRUE(
            logHas("REMOTE: Change " + c.command + "   From [" + c.kept + "] to [" + c.kept + "]"));
        EXPECT_FALSE(logHas("REMOTE: Change " + c.command + "   From [" + c.kept + "] to [" +
                            c.folder + "]"));
    }
    EXPECT_EQ(config.getResultsFolder(), "c:\\results");
    EXPECT_EQ(config.getCopy2Folder(2), "c:\\copy2");
    EXPECT_EQ(config.getDiResultsFolder(), "c:\\di");
    EXPECT_EQ(config.getBackupFolder(), "c:\\backup");
    EXPECT_EQ(readFile("c:\\xav\\config\\KavrenConfig.xml"), onDisk);

    // In the same file as a refused one, an allowed folder is still taken.
    Run(Element("ResultsFolder", "c:\\xav\\bin") + Element("ResultsFolder", "c:\\pms\\in"));
    EXPECT_EQ(config.getResultsFolder(), "c:\\pms\\in");
    EXPECT_NE(readFile("c:\\xav\\config\\KavrenConfig.xml").find("c:\\pms\\in"), std::string::npos);
}

TEST_F(RemoteCommandTest, NothingChangedMeansNothingWritten) {
    // The fixture's SetUp cleared the dirty mark and no file exists yet, so an element that
    // changes nothing leaves no file behind.
    Run(Element("UploadNothing"));
    EXPECT_FALSE(exists("c:\\xav\\config\\KavrenConfig.xml"));
}

} // namespace
