// The built Kavren against the test broker, in a drive tree of its own: what
// it prints, how it ends, what it logs and what lands on the queues.
#include "tests/support/ProgramRun.h"
#include "tests/support/QueueFixture.h"
#include "tests/support/TempDriveTree.h"

#include "common/Configuration.h"
#include "common/DateStamp.h"

#include "platform/mq/Queue.h"
#include "platform/sync/NamedMutex.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using kv::test::ProgramOutcome;
using kv::test::RunProgram;

// Each test runs the built program in a drive tree of its own and on a virtual host of its own,
// because the configuration reports use fixed queue names.
class ClientRunTest : public kv::test::QueueFixture {
protected:
    // The site and the auth, server and command queues get names unique to the test. The AES queue
    // is named after the site with ".aes".
    void SetUp() override {
        QueueFixture::SetUp();
        if (IsSkipped())
            return;
        // The configuration reports go to fixed queue names.
        useOwnVirtualHost();
        tree.Create();
        site = uniqueName("Site");
        authQueue = defineQueue("auth");
        serverQueue = defineQueue("srv");
        cmdQueue = defineQueue("cmd");
        for (const char* fixed : {"dnv_html_configs", "dnv_xml_configs"})
            admin().defineQueue(fixed);
        aesQueue = site + ".aes";
        admin().defineQueue(aesQueue);
        tree.makeFolder("c:\\results");
        tree.makeFolder("c:\\xav\\config");
        tree.makeFolder("c:\\xav\\log");
    }
    void TearDown() override {
        // The tree is removed only when SetUp went past the skip check.
        if (!IsSkipped())
            tree.Remove();
        QueueFixture::TearDown();
    }

    // A site's configuration file as the client's writer makes it.
    void WriteConfig(const std::function<void(CConfiguration&)>& adjust = {}) {
        // adjust runs after Configure, so a test can override any of its settings before the file
        // is written.
        CConfiguration config(CConfiguration::Build::Client);
        Configure(config);
        if (adjust)
            adjust(config);
        config.write();
    }

    // Both the primary and the fail-over host point at the local test broker.
    void Configure(CConfiguration& config) {
        config.setPlainQueue(site.c_str());
        config.setAuthQueue(authQueue.c_str());
        config.setServerCmdQueue(serverQueue.c_str());
        config.setCmdQueue(cmdQueue.c_str());
        config.setResultsFolder("c:\\results");
        config.setIP("127.0.0.1");
        config.setIP2("127.0.0.1");
        config.setDebugOptions(0xFF); // the tests read the log
    }

    // Starts the built Kavren with these arguments and environment and returns what it printed,
    // its exit code and how long it took.
    ProgramOutcome Kavren(const std::vector<std::string>& args = {},
                          const std::map<std::string, std::string>& env = {}) {
        return RunProgram("Kavren", args, env);
    }

    // The log name carries today's date stamp, so a run that crosses midnight would read the wrong
    // file.
    std::string TodaysLog() {
        return tree.readFile("c:\\xav\\log\\Kavren." + CDateStamp::GetInstance()->DateText() +
                             ".txt");
    }

    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    kv::test::ScratchTree tree;
    std::string site, authQueue, serverQueue, cmdQueue, aesQueue;
    const std::string htmlQueue = "dnv_html_configs";
    const std::string xmlQueue = "dnv_xml_configs";
};

// Expected on the first run: login and logout on the auth queue, two messages to the server, one
// HTML report, and an XML report equal to the written configuration file.
TEST_F(ClientRunTest, OneRunLogsInAsksAndLogsOutAndReportsOnTheFirstRunOfTheDay) {
    WriteConfig();
    ProgramOutcome run = Kavren();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "Connected to Server\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "Site [" + site + "]\n"));
    EXPECT_TRUE(Has(run.output, "Message [Login]\nMessage [Upgrade Request]\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "Message [Fetch Srv Pub. Key]\n"));
    EXPECT_TRUE(Has(run.output, "Upload system configuration\nUpload completed\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "\nDisconnected OK\nClosing Down\n"));

    auto auth = drain(authQueue);
    ASSERT_EQ(auth.size(), 2u);
    EXPECT_TRUE(Has(auth[0], "Login")) << auth[0];
    EXPECT_TRUE(Has(auth[1], "Logout")) << auth[1];
    auto server = drain(serverQueue);
    ASSERT_EQ(server.size(), 2u);
    EXPECT_EQ(drain(htmlQueue).size(), 1u) << run.output;
    auto xml = drain(xmlQueue);
    ASSERT_EQ(xml.size(), 1u);
    EXPECT_EQ(xml[0], tree.readFile("c:\\xav\\config\\KavrenConfig.xml"));

    const std::string log = TodaysLog();
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\|INFO  \|LOG OPEN\r\n)")));
    EXPECT_TRUE(Has(log, "|Info  |Connected to Primary server\r\n"));
    EXPECT_TRUE(Has(log, "|INFO  |LOG CLOSED\r\n"));

    // The second run of the day sends no configuration report.
    run = Kavren();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(Has(run.output, "Upload system configuration"));
    EXPECT_TRUE(drain(htmlQueue).empty());
    EXPECT_EQ(drain(authQueue).size(), 2u);
}

// Both hosts are unreachable and the delay is 0, so the five attempts end quickly. The exit code
// is still 0.
TEST_F(ClientRunTest, NoQueueManagerMeansFivePassesAndAnOrdinaryEnd) {
    // Nothing listens on 127.0.0.2: the test broker is bound to 127.0.0.1.
    WriteConfig([](CConfiguration& c) {
        c.setIP("127.0.0.2");
        c.setIP2("127.0.0.2");
        c.setDelayWait(0);
    });
    // -df changes the results folder; the check on the written file below shows it is saved at
    // shut-down even after the failure.
    ProgramOutcome run = Kavren({"-df", "c:\\moved"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(
            Has(run.output, "Attempt " + std::to_string(i) + " of 5 to connect to Host failed!\n"));
    EXPECT_TRUE(
        Has(run.output, "All attempts failed miserably, Giving up!\nDebug info: \nPATH is: "))
        << run.output;
    EXPECT_TRUE(Has(run.output, "ERROR - Cannot connect ?\n"));
    EXPECT_TRUE(Has(TodaysLog(), "|ERROR |Cannot connect to MQ server.\r\n"));
    // The changed option is written at shut-down all the same.
    EXPECT_TRUE(Has(run.output, "Updating Configuration\n"));
    EXPECT_TRUE(Has(tree.readFile("c:\\xav\\config\\KavrenConfig.xml"), "c:\\moved"));
    EXPECT_TRUE(drain(authQueue).empty());
}

TEST_F(ClientRunTest, FailOverHostIsUsedWhenThePrimaryDoesNotAnswer) {
    // Only the primary is unreachable, so the run goes on through the fail-over host and logs in
    // and out as usual.
    WriteConfig([](CConfiguration& c) { c.setIP("127.0.0.2"); });
    ProgramOutcome run = Kavren();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "Couldn't connect with reason "));
    EXPECT_TRUE(Has(TodaysLog(), "|Info  |Connected to FailOver server\r\n"));
    EXPECT_EQ(drain(authQueue).size(), 2u);
}

TEST_F(ClientRunTest, ASecondClientStopsWhileTheFirstHoldsTheRunMutex) {
    WriteConfig();
    kv::sync::CNamedMutex running;
    // The test holds the named mutex the client checks, so the client logs this and stops before
    // connecting, with exit code 0.
    ASSERT_TRUE(running.Create("KAVREN_ALREADY_RUNNING", true).ok());
    ProgramOutcome run = Kavren();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(TodaysLog(), "|Vinfo |Already running, aborting.\r\n"));
    EXPECT_FALSE(Has(run.output, "Disconnected OK"));
    EXPECT_TRUE(drain(authQueue).empty());
}

// A missing results folder is expected to produce one server message naming that folder, and no
// login.
TEST_F(ClientRunTest, MissingResultsFolderIsReportedAndNothingElseRuns) {
    WriteConfig([](CConfiguration& c) { c.setResultsFolder("c:\\nowhere"); });
    ProgramOutcome run = Kavren();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "Testing Results folder [c:\\nowhere\\]\n"));
    EXPECT_TRUE(Has(run.output, "ERROR - Results folder is not accessable!!!\n"));
    auto server = drain(serverQueue);
    ASSERT_EQ(server.size(), 1u);
    EXPECT_TRUE(Has(server[0], "c:\\nowhere")) << server[0];
    EXPECT_TRUE(drain(authQueue).empty());
}

TEST_F(ClientRunTest, AHangingClientIsEndedByTheWatchdog) {
    // With a 30 second exit delay and a watchdog of 20 polls of 100 ms, about 2 seconds with no
    // log write, the watchdog ends the run with exit code 10 well before 25 seconds.
    WriteConfig([](CConfiguration& c) { c.setDelayWait(30); });
    // The exit delay writes nothing to the log: with a short watchdog period
    // it looks like a hang.
    ProgramOutcome run =
        Kavren({}, {{"KAVREN_WATCHDOG_POLL_MS", "100"}, {"KAVREN_WATCHDOG_POLLS", "20"}});
    EXPECT_EQ(run.exitCode, 10) << run.output;
    EXPECT_LT(run.took, std::chrono::seconds(25));
    EXPECT_TRUE(Has(TodaysLog(), "|Vinfo |Hang detected. Committing harikiri.\r\n"));
}

TEST_F(ClientRunTest, ExitOptionWritesTheConfigurationWithoutConnecting) {
    WriteConfig();
    // -exit writes the configuration, with the results folder set to X by -df, without trying to
    // connect. The file must equal the XML of an object configured the same way.
    ProgramOutcome run = Kavren({"-df", "X", "-exit"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(Has(run.output, "Attempting to connect"));
    CConfiguration expected(CConfiguration::Build::Client);
    Configure(expected);
    expected.setResultsFolder("X");
    EXPECT_EQ(tree.readFile("c:\\xav\\config\\KavrenConfig.xml"), expected.ReturnConfigAsXML());
    EXPECT_TRUE(drain(authQueue).empty());
}

} // namespace

namespace {

// With empty queue settings, no login is printed and nothing reaches the auth or server queues,
// yet the run ends normally.
TEST_F(ClientRunTest, EmptyQueueSettingsSendNothingAndEndNormally) {
    WriteConfig([](CConfiguration& c) {
        c.setAuthQueue("");
        c.setServerCmdQueue("");
        c.setCmdQueue("");
    });
    ProgramOutcome run = Kavren();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(Has(run.output, "Message [Login]"));
    EXPECT_TRUE(Has(run.output, "Message [Fetch Srv Pub. Key]\n")); // its put fails, logged
    EXPECT_TRUE(Has(run.output, "Closing Down\n"));
    EXPECT_TRUE(drain(authQueue).empty());
    EXPECT_TRUE(drain(serverQueue).empty());
}

// A -site file that does not exist is named in the output, and the run goes on with default
// settings.
TEST_F(ClientRunTest, SiteOptionNamingAMissingFileRunsOnDefaults) {
    WriteConfig();
    ProgramOutcome run = Kavren({"-site", "Missing.xml", "-exit"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "Missing.xml")) << run.output;
    // "-site" as the last argument names nothing and is ignored.
    run = Kavren({"-exit", "-site"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

} // namespace
