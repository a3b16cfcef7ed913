// The queue layer over TLS against the test broker's TLS listener, whose
// certificate comes from the test authority that scripts/broker-tls.sh made
// in the broker's state folder.

#include "platform/mq/Queue.h"
#include "platform/mq/QueueManager.h"
#include "tests/platform/mq/ScopedEnv.h"
#include "tests/support/QueueFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kv::mq;
using kv::test::ScopedEnv;

namespace {

std::string Env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

bool Answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

class TlsBrokerTest : public kv::test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_tlsDir = Env("KAVREN_BROKER_DIR", "/tmp/kavren-broker") + "/tls";
        m_port = std::stoi(Env("KAVREN_BROKER_TLS_PORT", "1515"));
        if (!std::filesystem::exists(m_tlsDir + "/ca.pem") || !Answers(m_port))
            GTEST_SKIP() << "the test broker has no TLS listener on port " << m_port << " with "
                         << m_tlsDir << "/ca.pem; it was started by older scripts: restart it "
                         << "with scripts/broker-stop.sh and scripts/broker-start.sh";
    }
    std::string server(const std::string& host, int port) const {
        return "KAVREN.TLS/TCP/" + host + "(" + std::to_string(port) + ")";
    }
    std::string m_tlsDir;
    int m_port = 0;
};

TEST_F(TlsBrokerTest, ACollectionGoesOverTlsWithTheBrokerCheckedAgainstTheAuthority) {
    const std::string queue = defineQueue("tls");
    // As a practice turns it on: the CA bundle named, the TLS port replacing
    // the plain port that the starters draw.
    ScopedEnv ca("KAVREN_MQ_CACERT", (m_tlsDir + "/ca.pem").c_str());
    ScopedEnv port("KAVREN_MQ_TLS_PORT", std::to_string(m_port).c_str());
    ScopedEnv mqserver("MQSERVER", server("localhost", 1505).c_str());
    CQueueManager qm;
    const MqResult connected = qm.connect();
    ASSERT_TRUE(connected.ok()) << connected.reason << " " << connected.text;

    CQueue q(queue);
    q.setConnectionReference(qm);
    for (const std::string text : {"first result", "second result"}) {
        CMessage m;
        m.setData(text.data(), text.size());
        ASSERT_TRUE(q.put(m, {MQPMO_NEW_MSG_ID, {}}).ok());
    }
    std::vector<std::string> collected;
    for (;;) {
        CMessage m;
        if (!q.get(m, {MQGMO_WAIT, 500}).ok())
            break;
        collected.emplace_back(m.dataView());
    }
    EXPECT_EQ(collected, (std::vector<std::string>{"first result", "second result"}));

    // With the client certificate that a broker may ask for.
    ScopedEnv cert("KAVREN_MQ_CERT", (m_tlsDir + "/client.pem").c_str());
    ScopedEnv key("KAVREN_MQ_KEY", (m_tlsDir + "/client.key").c_str());
    CQueueManager withCertificate;
    const MqResult again = withCertificate.connect();
    EXPECT_TRUE(again.ok()) << again.reason << " " << again.text;
}

TEST_F(TlsBrokerTest, ABrokerCertificateFromAnotherAuthorityIsRefused) {
    // Another authority, made the same way.
    char folder[] = "/tmp/kavren-other-ca-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string other = std::string(folder) + "/tls";
    ASSERT_EQ(
        std::system((std::string(KAVREN_SOURCE_DIR) + "/scripts/broker-tls.sh " + other).c_str()),
        0);
    {
        ScopedEnv ca("KAVREN_MQ_CACERT", (other + "/ca.pem").c_str());
        ScopedEnv mqserver("MQSERVER", server("localhost", m_port).c_str());
        CQueueManager qm;
        const MqResult r = qm.connect();
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.reason, MQRC_SSL_INITIALIZATION_ERROR) << r.text;
    }
    std::filesystem::remove_all(folder);

    // The right authority but a host name that the certificate does not
    // carry (the broker's address in IPv6 form: the certificate names it in
    // IPv4 form only), and a plain connection where TLS was asked for:
    // refused too.
    ScopedEnv ca("KAVREN_MQ_CACERT", (m_tlsDir + "/ca.pem").c_str());
    {
        ScopedEnv mqserver("MQSERVER", server("::ffff:127.0.0.1", m_port).c_str());
        CQueueManager qm;
        const MqResult r = qm.connect();
        EXPECT_EQ(r.reason, MQRC_SSL_INITIALIZATION_ERROR) << r.text;
    }
    {
        ScopedEnv mqserver("MQSERVER", brokerServer().c_str());
        CQueueManager qm;
        EXPECT_FALSE(qm.connect().ok()) << "a plain listener must not pass for TLS";
    }
}

TEST_F(TlsBrokerTest, AConnectionTextWithTheAddressIsCheckedAgainstTheCertificatesAddress) {
    // The broker's certificate carries 127.0.0.1 as an IP entry beside the
    // DNS name localhost.
    const std::string queue = defineQueue("tls-ip");
    ScopedEnv ca("KAVREN_MQ_CACERT", (m_tlsDir + "/ca.pem").c_str());
    ScopedEnv mqserver("MQSERVER", server("127.0.0.1", m_port).c_str());
    CQueueManager qm;
    const MqResult connected = qm.connect();
    ASSERT_TRUE(connected.ok()) << connected.reason << " " << connected.text;
    CQueue q(queue);
    q.setConnectionReference(qm);
    CMessage m;
    m.setData("over TLS", 8);
    EXPECT_TRUE(q.put(m, {MQPMO_NEW_MSG_ID, {}}).ok());
    EXPECT_EQ(depthOf(queue), 1);
}

} // namespace
