/*
 * Tests drive CProgArgs with argument arrays, built either directly or through the fixture's Walk,
 * which puts a program path in front. Afterwards they check the configuration, the log captured by
 * LogFixture, the console and the configuration file. gtest builds a new fixture for each test,
 * but tests that call Walk more than once reuse one configuration, so a later walk starts from the
 * earlier walk's values. Options that end the program run inside EXPECT_EXIT, and the parent
 * checks their effects once the child has exited. The key tests use a derived fixture that
 * generates two keys before each test and points the configuration at them.
 */
#include "client/ProgArgs.h"
#include "common/Configuration.h"
#include "common/Crypto.h"
#include "tests/support/LogFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class ProgArgsTest : public kv::test::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        // configFile and exists look for KavrenConfig.xml in this folder, and -wr_config and -exit
        // write it there.
        makeFolder("c:\\xav\\config");
        // Forked children share this process's files, so the parent can
        // look at what an ending option wrote.
        GTEST_FLAG_SET(death_test_style, "fast");
    }

    // Runs the option walk with a program path in front of `args`.
    void Walk(std::vector<std::string> args) {
        // argv[0] is handled like any other argument: the walk logs it too, as the "Arg Process"
        // check in the skipped-values test shows.
        args.insert(args.begin(), "c:\\xav\\bin\\Kavren");
        // These pointers point into the strings of args, which lives until Walk returns, so they
        // stay valid for the whole walk.
        std::vector<const char*> argv;
        for (const auto& a : args)
            argv.push_back(a.c_str());
        // The temporary CProgArgs is built and destroyed within this statement, so the walk and
        // the constructor and destructor log lines all finish before Walk returns.
        CProgArgs(static_cast<int>(argv.size()), argv.data(), config);
    }

    std::string configFile() const { return readFile("c:\\xav\\config\\KavrenConfig.xml"); }

    // Shared by every Walk call in one test and not read from disk unless a test calls read(), so
    // it starts with the values the constructor gives it.
    CConfiguration config;
};

using Getter = std::function<std::string(CConfiguration&)>;

// Pairs an option that takes a text value with the getter for the field it should set. Aliases
// such as -cp and -cp1, or -hl7ack and -hq, use the same getter.
struct ValueOption {
    const char* option;
    Getter get;
};

const ValueOption kValueOptions[] = {
    {"-df", [](CConfiguration& c) { return c.getResultsFolder(); }},
    {"-bf", [](CConfiguration& c) { return c.getBackupFolder(); }},
    {"-cp", [](CConfiguration& c) { return c.getCopy2Folder(1); }},
    {"-cp1", [](CConfiguration& c) { return c.getCopy2Folder(1); }},
    {"-cp2", [](CConfiguration& c) { return c.getCopy2Folder(2); }},
    {"-cp3", [](CConfiguration& c) { return c.getCopy2Folder(3); }},
    {"-cp4", [](CConfiguration& c) { return c.getCopy2Folder(4); }},
    {"-di", [](CConfiguration& c) { return c.getDiResultsFolder(); }},
    {"-dq", [](CConfiguration& c) { return c.getDataQueue(); }},
    {"-cq", [](CConfiguration& c) { return c.getCmdQueue(); }},
    {"-pq", [](CConfiguration& c) { return c.getPlainQueue(); }},
    {"-aq", [](CConfiguration& c) { return c.getAuthQueue(); }},
    {"-sq", [](CConfiguration& c) { return c.getServerCmdQueue(); }},
    {"-hl7ack", [](CConfiguration& c) { return c.getHL7AckQueue(); }},
    {"-hq", [](CConfiguration& c) { return c.getHL7AckQueue(); }},
    {"-oq", [](CConfiguration& c) { return c.getOrdersQueue(); }},
    {"-p", [](CConfiguration& c) { return c.getPassPhrase(); }},
    {"-host", [](CConfiguration& c) { return c.getIP(); }},
};

// Each option gets its own freshly read configuration, so IsDirty starts false (as asserted) and
// the dirty mark after the walk can only come from that option.
TEST_F(ProgArgsTest, EachTextOptionSetsItsFieldAndMarksTheModelDirty) {
    for (const auto& o : kValueOptions) {
        CConfiguration fresh;
        fresh.read();
        ASSERT_FALSE(fresh.IsDirty());
        const char* argv[] = {"Kavren", o.option, "Value1"};
        CProgArgs(3, argv, fresh);
        EXPECT_EQ(o.get(fresh), "Value1") << o.option;
        EXPECT_TRUE(fresh.IsDirty()) << o.option;
    }
}

TEST_F(ProgArgsTest, AnOptionWithoutItsValueAsLastArgumentChangesNothing) {
    // This is the value table's options plus the numeric, switch and key options, each placed
    // last, so none of them has a value to consume.
    const char* const options[] = {"-df",    "-bf",  "-cp", "-cp1",    "-cp2",   "-cp3", "-cp4",
                                   "-di",    "-dq",  "-cq", "-pq",     "-aq",    "-sq",  "-hl7ack",
                                   "-hq",    "-oq",  "-p",  "-pitack", "-debug", "-bd",  "-host",
                                   "-delay", "-skr", "-kr", "-ke"};
    for (const char* option : options) {
        CConfiguration fresh;
        fresh.read();
        const char* argv[] = {"Kavren", option};
        CProgArgs(2, argv, fresh);
        EXPECT_FALSE(fresh.IsDirty()) << option;
    }
    // The host line still shows, with nothing in its brackets.
    EXPECT_TRUE(logHas("Set New MQM Host []"));
    // The key options still log their lines when no name follows.
    EXPECT_TRUE(logHas("Revoke Server Key"));
    EXPECT_TRUE(logHas("Process: -kr"));
    // A -delay with no value logs no delay line at all, not even an out-of-range one.
    for (const auto& m : logMessages())
        EXPECT_EQ(m.find("New Wait Delay"), std::string::npos) << m;
}

TEST_F(ProgArgsTest, ValuesAreNotSkippedSoAValueThatIsAnOptionActsAsOne) {
    // Nothing is skipped after a value. -df takes "-bf" as its text, the walk then visits "-bf" as
    // an option, and that option takes c:\backup.
    Walk({"-df", "-bf", "c:\\backup"});
    EXPECT_EQ(config.getResultsFolder(), "-bf");
    EXPECT_EQ(config.getBackupFolder(), "c:\\backup");
    // Every argument is logged, the program path included.
    EXPECT_TRUE(logHas("Arg Process: c:\\xav\\bin\\Kavren"));
    EXPECT_TRUE(logHas("Arg Process: -bf"));
    EXPECT_TRUE(logHas("Arg Process: c:\\backup"));
}

TEST_F(ProgArgsTest, CopyFoldersAreSetAndCleared) {
    // Both walks use one configuration. The second walk replaces slot 1 and clears slots 3 and 4
    // with -cc3 and -cc4, while slot 2 keeps "c:\two" from the first walk.
    Walk({"-cp", "c:\\one", "-cp2", "c:\\two", "-cp3", "c:\\three", "-cp4", "c:\\four"});
    Walk({"-cp1", "c:\\uno", "-cc3", "-cc4"});
    EXPECT_EQ(config.getCopy2Folder(1), "c:\\uno");
    EXPECT_EQ(config.getCopy2Folder(2), "c:\\two");
    EXPECT_EQ(config.getCopy2Folder(3), "");
    EXPECT_EQ(config.getCopy2Folder(4), "");
}

TEST_F(ProgArgsTest, PitAcknowledgementsFollowTheFirstLetter) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"yes", true}, {"Y", true},  {"y", true},  {"YES", true},
                 {"no", false}, {"n", false}, {"1", false}, {"", false}};
    for (const auto& c : cases) {
        Walk({"-pitack", c.value});
        EXPECT_EQ(config.getPitAckState(), c.on) << c.value;
    }
}

TEST_F(ProgArgsTest, DelayAcceptsLessThanSixtySeconds) {
    Walk({"-delay", "59"});
    EXPECT_EQ(config.getDelayWait(), 59);
    EXPECT_TRUE(logHas("New Wait Delay [59]"));

    // 60 is refused, the out-of-range line is logged, and the value stays at the 59 left by the
    // walk before.
    Walk({"-delay", "60"});
    EXPECT_EQ(config.getDelayWait(), 59);
    EXPECT_TRUE(logHas("New Wait Delay [60] out of range"));

    // Only the upper bound stops a value: -5 is stored as it is.
    Walk({"-delay", "-5"});
    EXPECT_EQ(config.getDelayWait(), -5);
}

TEST_F(ProgArgsTest, NumbersAndSwitches) {
    // The host is set first so that -clearhost later has a value to clear.
    config.setIP("qm.example");
    Walk({"-debug", "0x20", "-bd", "14"});
    EXPECT_EQ(config.getDebugOptions(), 0); // the reading stops at the x
    EXPECT_EQ(config.getDaysTillPurge(), 14);

    // The previous walk left the debug options at 0, and two -debug options in one walk combine:
    // 40 and then 2 give 42.
    Walk({"-debug", "40", "-debug", "2"});
    EXPECT_EQ(config.getDebugOptions(), 42);
    Walk({"-nodebug", "-clearhost"});
    EXPECT_EQ(config.getDebugOptions(), 0);
    EXPECT_EQ(config.getIP(), "");
}

TEST_F(ProgArgsTest, UnknownTextsAndModeChangeNothing) {
    // read() clears the dirty mark, so IsDirty after the walk reports any change at all. The
    // mixed-case -DF, the longer -dfx, and -mode, -of and -site set nothing, and their texts are
    // just visited as arguments.
    config.read();
    Walk({"-mode", "-of", "c:\\other", "-DF", "c:\\x", "-site", "other.xml", "-dfx"});
    EXPECT_FALSE(config.IsDirty());
    EXPECT_EQ(config.getResultsFolder(), "");
}

TEST_F(ProgArgsTest, DecimalValuesAreReadLikeTheCLibraryDoes) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"14", 14},
                 {"0x20", 0},
                 {"abc", 0},
                 {"", 0},
                 {"  12", 12},
                 {"-5", -5},
                 {"+7days", 7},
                 {"99999999999", INT_MAX},
                 {"-99999999999", INT_MIN}};
    for (const auto& c : cases)
        EXPECT_EQ(CProgArgs::ReadDecimal(c.text), c.value) << c.text;
}

TEST_F(ProgArgsTest, PassPhraseNeverReachesTheLogOrTheDump) {
    // Capture starts before the walk because -dump prints to stdout.
    testing::internal::CaptureStdout();
    Walk({"-p", "Tr0ub4dor-Secret", "-dump"});
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(config.getPassPhrase(), "Tr0ub4dor-Secret");
    EXPECT_EQ(logText().find("Tr0ub4dor"), std::string::npos);
    // The 16-character phrase shows as eight asterisks, so the mask does not reveal the phrase's
    // length.
    EXPECT_TRUE(logHas("Arg Process: ********"));
    EXPECT_NE(console.find("Key Phrase : ********"), std::string::npos);
    EXPECT_EQ(console.find("Tr0ub4dor"), std::string::npos);
    EXPECT_NE(console.find("Dump of data structure"), std::string::npos);
}

TEST_F(ProgArgsTest, WriteConfigWritesAtOnce) {
    // -wr_config comes after -df, so the file it writes at once already holds the new results
    // folder.
    Walk({"-df", "c:\\results", "-wr_config"});
    EXPECT_NE(configFile().find("c:\\results"), std::string::npos);
}

TEST_F(ProgArgsTest, NothingIsWrittenAtTheEndOfTheWalk) {
    // The walk marks the configuration dirty but leaves the write to whoever uses it next.
    Walk({"-df", "c:\\results"});
    EXPECT_TRUE(config.IsDirty());
    EXPECT_FALSE(exists("c:\\xav\\config\\KavrenConfig.xml"));
}

TEST_F(ProgArgsTest, ExitWritesClosesTheLogAndEndsBeforeLaterOptions) {
    // The death test runs in a forked child. With the "fast" style set in SetUp, the child's
    // config file and log stay visible to the parent. c:\never is missing from the file because
    // the walk ends at -exit, before -bf.
    EXPECT_EXIT(Walk({"-df", "c:\\results", "-exit", "-bf", "c:\\never"}),
                testing::ExitedWithCode(0), "");
    const std::string file = configFile();
    EXPECT_NE(file.find("c:\\results"), std::string::npos);
    EXPECT_EQ(file.find("c:\\never"), std::string::npos);
    const auto lines = logMessages();
    ASSERT_GE(lines.size(), 2u);
    // The exit line and then the log-closing line are the last two entries, so the log is closed
    // after the exit is logged.
    EXPECT_EQ(lines[lines.size() - 2], " -exit specified on command line");
    EXPECT_EQ(lines.back(), "LOG CLOSED");
}

TEST_F(ProgArgsTest, ExitWritesEvenAnUnchangedConfiguration) {
    // -exit writes the file even though nothing was changed.
    EXPECT_EXIT(Walk({"-exit"}), testing::ExitedWithCode(0), "");
    EXPECT_TRUE(exists("c:\\xav\\config\\KavrenConfig.xml"));
}

TEST_F(ProgArgsTest, QuestionMarkAnywherePrintsUsageAndLosesEarlierChanges) {
    EXPECT_EXIT(
        {
            ::dup2(2, 1); // the usage goes to the console; let the matcher see it
            Walk({"-df", "c:\\results", "-wr", "-?", "-exit"});
        },
        testing::ExitedWithCode(0), "Kavren v2\\.9 Usage: \nConfigure Queues:");
    EXPECT_FALSE(exists("c:\\xav\\config\\KavrenConfig.xml"));
    EXPECT_FALSE(logHas("Arg Process: -?"));
}

TEST_F(ProgArgsTest, UsageTextIsExact) {
    const std::string expected =
        "\n"
        "Kavren v2.9 Usage: \n"
        "Configure Queues:\n"
        "\n"
        "     -dq     <data_queue_name>\n"
        "     -cq     <command_queue_name>\n"
        "     -pq     <plain_queue_name>\n"
        "     -sq     <server_queue_name>\n"
        "     -aq     <auth_queue_name>\n"
        "     -hq     <hl7_ack_queue_name>\n"
        "     -oq     <hl7 order queue_name>\n"
        "     -pitack <Y/y/N/n/yes/no/YES/NO>\n"
        "\n"
        "File Paths:\n"
        "\n"
        "     -bf     <path_to_back_results_files>\n"
        "     -df     <path_where_PMS_finds_results>\n"
        "     -of     <path_where_other_result_files_go>\n"
        "     -cp     <path_for_copies_of_results_files>\n"
        "     -cc1        Clears Copy Path 1 (use 2,3,4 for others)\n"
        "     -di     <path_to_diag_img_results_files>\n"
        "\n"
        "     -host <DNS Name>     (use -clearhost to clear entry)\n"
        "\n"
        "Encryption:\n"
        "\n"
        "     -skr <Name> Remove Server PubKey by Name *BE CAREFULL*\n"
        "     -kr <Name>  Remove key with Name = to <key Name> and clear passphrase *BE "
        "CAREFULL*\n"
        "     -ke <ID>    Extract key with key ID = to <ID> to security folder.\n"
        "     -kd         Dump key details to screen\n"
        "\n"
        "     -bd <num>   Number of days to keep backups\n"
        "Misc:\n"
        "\n"
        "     -newsst     Force new system tray tool into ..\\upgrade folder\n"
        "     -dump       Dump config to screen\n"
        "     -wr_config  Force a write of the config file now!\n"
        "     -delay      Delay n seconds after downloading (0-59)\n"
        "     -exit       Exit before connecting.\n"
        "\n";
    // The whole usage string is compared, so any change to spacing or wording fails this test.
    EXPECT_EQ(CProgArgs::UsageText(), expected);
}

TEST_F(ProgArgsTest, ObjectLinesFrameTheWalk) {
    // With no arguments the walk sees only the program path, and the constructor and destructor
    // lines still appear.
    Walk({});
    EXPECT_TRUE(logHas("CProgArgs"));
    EXPECT_TRUE(logHas("~CProgArgs"));
}

// The key-ring options work on the rings in the install root's security
// folder, each with a wrapper of its own.
class ProgArgsKeysTest : public ProgArgsTest {
protected:
    void SetUp() override {
        ProgArgsTest::SetUp();
        // The key rings live in this security folder, and -ke writes extracted key files here too.
        makeFolder("c:\\xav\\security");
        CCrypto crypto;
        ASSERT_TRUE(crypto.getSubSystemStatus());
        // KeyGen prints to stdout, which is captured here and thrown away.
        testing::internal::CaptureStdout();
        crypto.KeyGen("Vel0042", "site-pass");
        crypto.KeyGen("LabServer", "server-pass");
        testing::internal::GetCapturedStdout();
        const char* site = crypto.getKeyID("Vel0042");
        ASSERT_NE(site, nullptr);
        siteKey = site;
        const char* server = crypto.getKeyID("LabServer");
        ASSERT_NE(server, nullptr);
        serverKey = server;
        // The site key's phrase and the server key's ID are stored so each test can see which of
        // the two a key option clears.
        config.setPassPhrase("site-pass");
        config.setServerPubKeyID(serverKey);
    }

    // Uses a new CCrypto for each call, so the answer reflects the rings as the walk left them.
    static bool hasKey(const char* name) { return CCrypto().getKeyID(name) != nullptr; }

    std::string siteKey;
    std::string serverKey;
};

TEST_F(ProgArgsKeysTest, RemovingTheSiteKeyClearsThePassPhrase) {
    // -kr removes only the named key, clears the pass phrase, and leaves the server key ID as it
    // was.
    Walk({"-kr", "Vel0042"});
    EXPECT_FALSE(hasKey("Vel0042"));
    EXPECT_TRUE(hasKey("LabServer"));
    EXPECT_EQ(config.getPassPhrase(), "");
    EXPECT_EQ(config.getServerPubKeyID(), serverKey);
    EXPECT_TRUE(logHas("Process: -kr"));
}

TEST_F(ProgArgsKeysTest, RevokingTheServerKeyClearsItsId) {
    // -skr removes the server key and clears its ID, but keeps the site pass phrase.
    Walk({"-skr", "LabServer"});
    EXPECT_FALSE(hasKey("LabServer"));
    EXPECT_TRUE(hasKey("Vel0042"));
    EXPECT_EQ(config.getServerPubKeyID(), "");
    EXPECT_EQ(config.getPassPhrase(), "site-pass");
    EXPECT_TRUE(logHas("Revoke Server Key"));
}

TEST_F(ProgArgsKeysTest, AnUnknownKeyNameRemovesNothingAndTheWalkGoesOn) {
    // An unknown name removes nothing, and the -df after it is still processed.
    Walk({"-kr", "Nobody", "-df", "c:\\results"});
    EXPECT_TRUE(hasKey("Vel0042"));
    EXPECT_TRUE(hasKey("LabServer"));
    EXPECT_EQ(config.getResultsFolder(), "c:\\results");
}

TEST_F(ProgArgsKeysTest, ExtractWritesTheKeyFileAndDumpListsTheKeys) {
    testing::internal::CaptureStdout();
    // -ke takes a key ID, not a name, and writes <ID>.key into the security folder. -kd then lists
    // both keys with "->" before each name but never shows a pass phrase.
    Walk({"-ke", siteKey, "-kd"});
    const std::string console = testing::internal::GetCapturedStdout();
    const std::string file = readFile("c:\\xav\\security\\" + siteKey + ".key");
    EXPECT_NE(file.find("BEGIN PGP PUBLIC KEY BLOCK"), std::string::npos);
    EXPECT_NE(console.find("Count of Keys in keyrings: 2"), std::string::npos) << console;
    EXPECT_NE(console.find("->Vel0042"), std::string::npos) << console;
    EXPECT_EQ(console.find("site-pass"), std::string::npos);
}

TEST_F(ProgArgsTest, QueueOptionsEndTheProgramWhenNoQueueManagerAnswers) {
    // Port 1 on loopback: nothing listens there.
    setenv("MQSERVER", "KAVREN.TEST/TCP/127.0.0.1(1)", 1);
    for (const char* option : {"-ping", "-newsst"})
        EXPECT_EXIT(
            {
                ::dup2(2, 1);
                // The queue wrapper leaves without closing the log; closed
                // here, the leak checker has no open stream to report.
                CLogger::GetInstance()->Close();
                Walk({option});
            },
            testing::ExitedWithCode(0), "ERROR TCP Connection Lost")
            << option;
}

} // namespace
