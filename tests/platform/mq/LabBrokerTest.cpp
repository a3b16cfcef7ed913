// The queue layer meets a broker off this machine, as a practice meets its
// laboratory's: across a test network, through a relay that records what
// crosses it. With the settings a practice starts with, nothing of value
// may cross in clear, and without an account nothing may cross at all.

#include "tests/platform/mq/LabBroker.h"
#include "platform/mq/BrokerSettings.h"
#include "platform/mq/Queue.h"
#include "platform/mq/QueueManager.h"
#include "platform/registry/RegKey.h"
#include "tests/platform/mq/ScopedEnv.h"
#include "tests/support/QueueFixture.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace kv::mq;
using kv::test::ScopedEnv;

namespace {

// Each name is held cleared by a ScopedEnv in m_cleared for as long as the fixture lives, so the
// connection is shaped by the settings the tests write and not by the runner's environment.
const char* const kEnvironment[] = {"KAVREN_MQ_USER",     "KAVREN_MQ_PASSWORD",    "KAVREN_MQ_TLS",
                                    "KAVREN_MQ_CACERT",   "KAVREN_MQ_CERT",        "KAVREN_MQ_KEY",
                                    "KAVREN_MQ_TLS_PORT", "KAVREN_MQ_ACCOUNT_FILE"};

// What a configuration report carries: together it is the site's AES key.
const std::string kReport = "<Site>PRAC0417</Site><KeyId>K-55213</KeyId>"
                            "<Patient>MUSTERMANN^ERIKA</Patient>";

class LabBrokerTest : public kv::test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_tree.Create();
        // The shared broker's account is read once and used both to write the settings and to
        // search the recording for the user and password.
        m_account = brokerAccount();
        for (const char* name : kEnvironment)
            m_cleared.push_back(std::make_unique<ScopedEnv>(name, nullptr));
        // The lab fronts the test broker's plain port, taken from the fixture's broker server.
        m_lab = std::make_unique<kv::test::LabBroker>(kv::test::BrokerPort(brokerServer()));
        if (!m_lab->ready()) {
            // Without root the test network may be unavailable, so the test is skipped with the
            // lab's reason. As root the set-up must work, so a lab that is not ready is a failure.
            if (::geteuid() != 0)
                GTEST_SKIP() << m_lab->why();
            FAIL() << m_lab->why();
        }
    }
    void TearDown() override {
        // The lab, with its front and relay, is dropped before the fixture tears down. The scratch
        // tree is removed last.
        m_lab.reset();
        QueueFixture::TearDown();
        m_tree.Remove();
    }
    // The practice's settings, as the installation writes them.
    void settings(const std::map<std::string, std::string>& values) {
        kv::registry::CRegKey key;
        // An ASSERT here returns only from this helper, not from the calling test, so a failed
        // write shows as a failure while the test goes on.
        ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        for (const auto& [name, value] : values)
            ASSERT_TRUE(key.SetString(name, value).ok());
    }
    // The shared broker's account (it has no guest): the relay and the TLS
    // front pass the login on to it.
    void account() {
        settings({{"BrokerUser", m_account.user}, {"BrokerPassword", m_account.password}});
    }
    // The authority's bundle becomes BrokerCaBundle, so the client trusts exactly the certificates
    // this lab's authority issues.
    void trustTheAuthority() { settings({{"BrokerCaBundle", m_lab->authority().bundle()}}); }

    kv::test::ScratchTree m_tree;
    Account m_account;
    std::vector<std::unique_ptr<ScopedEnv>> m_cleared;
    std::unique_ptr<kv::test::LabBroker> m_lab;
};

TEST_F(LabBrokerTest, ACollectionCrossesTheNetworkOnlyEncrypted) {
    const std::string queue = defineQueue("lab");
    account();
    trustTheAuthority();
    // MQSERVER names the relay's far address and port, so the connection crosses the relay and is
    // recorded.
    ScopedEnv mqserver("MQSERVER", m_lab->server().c_str());
    CQueueManager qm;
    const MqResult connected = qm.connect();
    ASSERT_TRUE(connected.ok()) << connected.reason << " " << connected.text;

    CQueue q(queue);
    q.setConnectionReference(qm);
    CMessage put;
    put.setData(kReport.data(), kReport.size());
    // The put and the waiting get use the same connection, and the payload must come back byte for
    // byte before the recording is searched.
    ASSERT_TRUE(q.put(put, {MQPMO_NEW_MSG_ID, {}}).ok());
    CMessage got;
    ASSERT_TRUE(q.get(got, {MQGMO_WAIT, 2000}).ok());
    EXPECT_EQ(std::string(got.dataView()), kReport);
    qm.disconnect();

    const std::string wire = m_lab->recorded();
    EXPECT_GT(wire.size(), 1000u) << "the relay saw nothing: the test proves nothing";
    // The protocol name, the account, each field of the report and the queue name must all be
    // absent from the recording. Any one of them found means it crossed unencrypted.
    for (const std::string& secret :
         {std::string("AMQP"), m_account.user, m_account.password, std::string("PRAC0417"),
          std::string("K-55213"), std::string("MUSTERMANN"), queue})
        EXPECT_EQ(wire.find(secret), std::string::npos) << "in clear on the network: " << secret;
}

TEST_F(LabBrokerTest, WithoutAnAccountNothingIsSent) {
    trustTheAuthority();
    ScopedEnv mqserver("MQSERVER", m_lab->server().c_str());
    CQueueManager qm;
    const MqResult r = qm.connect();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.reason, MQRC_NOT_AUTHORIZED) << r.text;
    EXPECT_NE(r.text.find("BrokerUser and BrokerPassword"), std::string::npos) << r.text;
    // No connection reached the relay and nothing was recorded, so the refusal for the missing
    // account happens before anything is sent.
    EXPECT_EQ(m_lab->accepted(), 0);
    EXPECT_TRUE(m_lab->recorded().empty());
}

TEST_F(LabBrokerTest, TheBrokerMustShowACertificateForItsAddressFromTheTrustedAuthority) {
    account();
    trustTheAuthority();
    kv::test::TestAuthority other;
    ASSERT_TRUE(other.ready());
    const auto& own = m_lab->authority();
    const std::string far = m_lab->address();
    // Only a certificate from the trusted authority with the far address as an IP name is
    // accepted. The same address as a DNS name, another address, or another authority is refused.
    const struct {
        const char* what;
        const kv::test::TestAuthority& authority;
        std::string names;
        bool accepted;
    } cases[] = {
        {"the address, from the trusted authority", own, "IP:" + far, true},
        {"the address among others", own, "DNS:lab.example,IP:192.0.2.7,IP:" + far, true},
        {"the address, from another authority", other, "IP:" + far, false},
        {"another address", own, "IP:192.0.2.7", false},
        {"the address as a DNS name only", own, "DNS:" + far, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is issued under its own name, case1 to case5, so keyOf finds that case's key.
        const std::string name = "case" + std::to_string(++n);
        const std::string certificate = c.authority.issue(name, c.names);
        ASSERT_FALSE(certificate.empty());
        // present replaces both the front and the relay, so each case starts with an empty
        // recording and a new relay port, and MQSERVER is set after it.
        ASSERT_TRUE(m_lab->present(certificate, c.authority.keyOf(name))) << m_lab->why();
        ScopedEnv mqserver("MQSERVER", m_lab->server().c_str());
        CQueueManager qm;
        const MqResult r = qm.connect();
        EXPECT_EQ(r.ok(), c.accepted) << r.reason << " " << r.text;
        if (!c.accepted) {
            // A refused certificate must fail as a TLS set-up error, not as a login error.
            EXPECT_EQ(r.reason, MQRC_SSL_INITIALIZATION_ERROR) << r.text;
        }
        // The password must be absent whether or not the certificate was accepted.
        EXPECT_EQ(m_lab->recorded().find(m_account.password), std::string::npos);
    }
}

TEST_F(LabBrokerTest, TlsTurnedOffOnPurposeCarriesTheLoginInClear) {
    // What the client's warning line is about.
    account();
    // With BrokerTls off, the next lines relay straight to the broker's plain port, with no TLS
    // front.
    settings({{"BrokerTls", "off"}});
    ASSERT_TRUE(m_lab->relayPlain(kv::test::BrokerPort(brokerServer())));
    // The access chosen for the lab's address is marked as clear on purpose, which is what the
    // client's warning reports.
    EXPECT_TRUE(BrokerAccessFor(m_lab->address()).clearOnPurpose);
    ScopedEnv mqserver("MQSERVER", m_lab->server().c_str());
    CQueueManager qm;
    const MqResult r = qm.connect();
    ASSERT_TRUE(r.ok()) << r.reason << " " << r.text;
    qm.disconnect();
    // The login is laid out as NUL, user, NUL, password, so finding it in the recording proves the
    // credentials crossed unencrypted.
    const std::string login = '\0' + m_account.user + '\0' + m_account.password;
    EXPECT_NE(m_lab->recorded().find(login), std::string::npos);
}

} // namespace
