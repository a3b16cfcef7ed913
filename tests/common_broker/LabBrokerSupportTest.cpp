// The queue wrapper against a laboratory's broker across a network, with
// the settings a practice starts with: the configuration report and the
// results cross only encrypted, and without an account the wrapper never
// reaches the broker.

#include "common/MQSupport.h"
#include "platform/registry/RegKey.h"
#include "tests/platform/mq/LabBroker.h"
#include "tests/platform/mq/ScopedEnv.h"
#include "tests/support/LogFixture.h"
#include "tests/support/QueueFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using kv::test::ScopedEnv;

// Exposes the queue fixture's SetUp and TearDown as Start and Stop so that it can run as a member
// inside another fixture; the empty TestBody is needed because a test class must supply one.
class BrokerQueues : public kv::test::QueueFixture {
public:
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using QueueFixture::brokerServer;
    using QueueFixture::defineQueue;
};

// Each of these is set to null through ScopedEnv for the test's length, so the wrapper gets its
// account and encryption settings only from the registry.
const char* const kEnvironment[] = {"KAVREN_MQ_USER",     "KAVREN_MQ_PASSWORD",    "KAVREN_MQ_TLS",
                                    "KAVREN_MQ_CACERT",   "KAVREN_MQ_CERT",        "KAVREN_MQ_KEY",
                                    "KAVREN_MQ_TLS_PORT", "KAVREN_MQ_ACCOUNT_FILE"};

class LabBrokerSupportTest : public kv::test::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        m_broker.Start();
        // Start can skip or fail; in either case no lab broker is made, and TearDown copes with
        // the null pointers.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* name : kEnvironment)
            m_cleared.push_back(std::make_unique<ScopedEnv>(name, nullptr));
        m_lab = std::make_unique<kv::test::LabBroker>(
            kv::test::BrokerPort(BrokerQueues::brokerServer()));
        // Without a ready lab broker the test is skipped when not run as root, and fails as root,
        // where it is expected to work.
        if (!m_lab->ready()) {
            if (::geteuid() != 0)
                GTEST_SKIP() << m_lab->why();
            FAIL() << m_lab->why();
        }
        // The installation names the laboratory's authority; the account
        // is the practice's own business.
        setting("BrokerCaBundle", m_lab->authority().bundle());
        // MQSERVER makes the wrapper connect to the lab's relay and not straight to the broker.
        m_mqserver = std::make_unique<ScopedEnv>("MQSERVER", m_lab->server().c_str());
    }
    void TearDown() override {
        // Everything is released in the reverse order of SetUp; the cleared variables go with the
        // fixture object after TearDown.
        m_mqserver.reset();
        m_lab.reset();
        m_broker.Stop();
        LogFixture::TearDown();
    }
    void setting(const std::string& name, const std::string& value) {
        kv::registry::CRegKey key;
        ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        // A fatal assertion here returns only from this helper, so the test body goes on after a
        // failed write.
        ASSERT_TRUE(key.SetString(name, value).ok());
    }

    BrokerQueues m_broker;
    std::vector<std::unique_ptr<ScopedEnv>> m_cleared;
    std::unique_ptr<kv::test::LabBroker> m_lab;
    std::unique_ptr<ScopedEnv> m_mqserver;
};

TEST_F(LabBrokerSupportTest, TheReportAndTheResultsCrossTheNetworkOnlyEncrypted) {
    // The shared broker's account (it has no guest): the relay passes the
    // login on to it.
    const kv::test::QueueFixture::Account account = kv::test::QueueFixture::brokerAccount();
    setting("BrokerUser", account.user);
    setting("BrokerPassword", account.password);
    const std::string queue = m_broker.defineQueue("report");
    const std::string report = "<Config><Site>PRAC0417</Site><AESKeyId>K-55213</AESKeyId>"
                               "</Config>";
    const std::string result = "MSH|^~\\&|LAB|PRAC0417|||PID|||4711||MUSTERMANN^ERIKA";
    {
        CMQSupport mq;
        ASSERT_TRUE(mq.String2Queue(queue, report));
        ASSERT_TRUE(mq.String2Queue(queue, result));
        for (const std::string& expected : {report, result}) {
            unsigned char* buffer = nullptr;
            uint32_t length = 0;
            // Messages come back in the order they were sent; the caller owns the returned buffer
            // and frees it with std::free.
            ASSERT_TRUE(mq.FetchFromQueue(queue, &buffer, &length));
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), length), expected);
            std::free(buffer);
        }
    }
    const std::string wire = m_lab->recorded();
    // Too few recorded bytes would let every search below pass with nothing having crossed the
    // relay.
    EXPECT_GT(wire.size(), 1000u) << "the relay saw nothing: the test proves nothing";
    // Neither the protocol header, the account, nor any marker from the payloads may appear in
    // what the relay recorded.
    for (const std::string& secret :
         {std::string("AMQP"), account.user, account.password, std::string("PRAC0417"),
          std::string("K-55213"), std::string("MUSTERMANN")})
        EXPECT_EQ(wire.find(secret), std::string::npos) << "in clear on the network: " << secret;
    EXPECT_EQ(logText().find(account.password), std::string::npos)
        << "the password reached the log";
}

TEST_F(LabBrokerSupportTest, WithoutAnAccountTheWrapperNeverReachesTheBroker) {
    // The wrapper ends the process when it cannot connect: in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CMQSupport mq;
        mq.String2Queue("never.sent", "PRAC0417");
        ::_exit(3); // not reached: the constructor ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 0 comes from the wrapper's own exit; reaching _exit(3) would give 3.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(logHas("Connection lost! - EXIT!"));
    // No connection accepted and nothing recorded shows that the wrapper never got as far as the
    // relay.
    EXPECT_EQ(m_lab->accepted(), 0);
    EXPECT_TRUE(m_lab->recorded().empty());
}

} // namespace
