// The connection check against a laboratory's broker off this machine: a
// missing broker account is a clear error and nothing is tried; TLS turned
// off by a setting is allowed, and every run says so in its log.
#include "tests/client_broker/ClientQueues.h"
#include "tests/platform/mq/ScopedEnv.h"
#include "tests/platform/mq/TcpProxy.h"
#include "tests/platform/mq/TestNetwork.h"

#include "client/ConnectionCheck.h"

#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using kv::test::ScopedEnv;

// SetUp unsets each of these variables for the length of one test. A value left in the shell that
// runs the suite therefore cannot reach the code under test, and the registry values written
// through setting() are the only broker settings a test provides.
const char* const kEnvironment[] = {
    "KAVREN_MQ_USER",     "KAVREN_MQ_PASSWORD",     "KAVREN_MQ_TLS",
    "KAVREN_MQ_CACERT",   "KAVREN_MQ_CERT",         "KAVREN_MQ_KEY",
    "KAVREN_MQ_TLS_PORT", "KAVREN_MQ_ACCOUNT_FILE", "KAVREN_MQ_LOCAL_ACCOUNT"};

// ClientQueues supplies the drive tree, the open program log and the started test broker. These
// tests make no queues of their own and only read the log through logText() and errorLogged().
class BrokerAccessCheckTest : public kv::test::ClientQueues {
protected:
    void SetUp() override {
        ClientQueues::SetUp();
        // When the base skipped the test (no broker available) or already failed, nothing is
        // cleared and m_cleared stays empty.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Each guard is held in m_cleared, so it lives as long as the fixture object and outlasts
        // the test body.
        for (const char* name : kEnvironment)
            m_cleared.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }
    // Writes a string value under HKLM\SOFTWARE\Kavren, creating the key if needed. A failed
    // ASSERT here returns only from this helper, so the calling test goes on and reports the
    // failure at the end.
    void setting(const std::string& name, const std::string& value) {
        kv::registry::CRegKey key;
        ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        ASSERT_TRUE(key.SetString(name, value).ok());
    }
    // Runs the check once, capturing standard output around it, and returns that console text. The
    // outcome comes back through the reference argument.
    std::string check(CConnectionCheck& connection, const std::string& primary,
                      const std::string& secondary, CConnectionCheck::Outcome& outcome) {
        testing::internal::CaptureStdout();
        outcome = connection.Run(primary, secondary);
        return testing::internal::GetCapturedStdout();
    }

    std::vector<std::unique_ptr<ScopedEnv>> m_cleared;
};

TEST_F(BrokerAccessCheckTest, NoAccountForTheLaboratoryIsAClearErrorAndNothingIsTried) {
    CConnectionCheck connection;
    CConnectionCheck::Outcome outcome{};
    // Neither a user nor a password nor an account file is set, because SetUp cleared the
    // environment and no registry value is written.
    const std::string console = check(connection, "mq1.lab.example", "mq2.lab.example", outcome);
    EXPECT_EQ(outcome, CConnectionCheck::Outcome::NotConnected);
    for (const char* host : {"mq1.lab.example", "mq2.lab.example"}) {
        const std::string line = std::string("ERROR - No broker account for [") + host +
                                 "]: set BrokerUser and BrokerPassword under "
                                 "HKLM\\SOFTWARE\\Kavren - not connecting";
        // Appending "\n" requires the whole message to end the console line, not merely to appear
        // inside a longer one.
        EXPECT_NE(console.find(line + "\n"), std::string::npos) << console;
        EXPECT_TRUE(errorLogged(line)) << logText();
    }
    // The absence of both the connect message and the first of five attempts shows that neither
    // host was tried.
    EXPECT_EQ(console.find("Connecting to "), std::string::npos) << console;
    EXPECT_EQ(console.find("Attempt 1 of 5"), std::string::npos) << console;
    EXPECT_FALSE(connection.IsConnected());
}

TEST_F(BrokerAccessCheckTest, TlsTurnedOffForTheLaboratoryIsWarnedAboutInEveryRun) {
    // The laboratory across a test network, on every port the check may
    // draw, relayed to the test broker's plain port.
    kv::test::TestNetwork network;
    // Building the test network needs root. A non-root run skips with the reason, while a root run
    // that still cannot build it fails.
    if (!network.ready()) {
        if (::geteuid() != 0)
            GTEST_SKIP() << network.why();
        FAIL() << network.why();
    }
    // The broker port is taken from the MQSERVER environment variable, which SetUp does not clear.
    const unsigned broker = kv::test::BrokerPort(std::getenv("MQSERVER"));
    std::vector<std::unique_ptr<kv::test::TcpProxy>> relays;
    // Six ports, 1505 to 1510. listenFar may change bound, and each relay forwards one far
    // listener to the broker's port.
    for (unsigned port = 1505; port <= 1510; ++port) {
        unsigned bound = port;
        const int listening = network.listenFar(bound);
        ASSERT_GE(listening, 0) << port;
        relays.push_back(std::make_unique<kv::test::TcpProxy>(broker, listening, bound));
    }
    const kv::test::QueueFixture::Account account = kv::test::QueueFixture::brokerAccount();
    setting("BrokerUser", account.user);
    setting("BrokerPassword", account.password);
    setting("BrokerTls", "off");
    // The expected warning names the far address and ends in CRLF, so it matches only a whole log
    // line.
    const std::string logged = "|WARN  |TLS to the broker [" + network.farAddress() +
                               "] is turned off: the broker login and the results cross the "
                               "network in clear\r\n";
    // Each run uses a new CConnectionCheck, but the log file is shared, so the count grows by one
    // per run: 1 after run 1 and 2 after run 2. A warning given only once per process would fail
    // the second run.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        CConnectionCheck connection;
        CConnectionCheck::Outcome outcome{};
        check(connection, network.farAddress(), network.farAddress(), outcome);
        EXPECT_EQ(outcome, CConnectionCheck::Outcome::Connected);
        connection.Disconnect();
        int warnings = 0;
        const std::string text = logText();
        // Each search starts one character past the previous hit, so every occurrence of the full
        // line is counted once.
        for (auto at = text.find(logged); at != std::string::npos; at = text.find(logged, at + 1))
            ++warnings;
        EXPECT_EQ(warnings, run) << logText();
    }
}

TEST_F(BrokerAccessCheckTest, TheProjectsOwnBrokerNeedsOnlyItsAccountFileAndGetsNoWarning) {
    // No guest there: the account its first start made, through the file
    // the settings name; nothing else is set.
    setting("BrokerAccountFile", kv::test::QueueFixture::brokerAccountFile());
    CConnectionCheck connection;
    CConnectionCheck::Outcome outcome{};
    // Both the primary and the secondary name the local machine, as an address and as a host name.
    check(connection, "127.0.0.1", "localhost", outcome);
    EXPECT_EQ(outcome, CConnectionCheck::Outcome::Connected);
    connection.Disconnect();
    // The checks look for the console prefixes "WARNING - " and "ERROR - " in the log text and
    // require neither to appear.
    EXPECT_EQ(logText().find("WARNING - "), std::string::npos) << logText();
    EXPECT_EQ(logText().find("ERROR - "), std::string::npos) << logText();
}

} // namespace
