/*
 * Gives each test an admin connection to the test broker and queue names of its own, and cleans up
 * afterwards. SetUp skips without KAVREN_TEST_BROKER, fills MQSERVER when it is unset, and
 * connects. defineQueue records each queue it makes so that TearDown can delete them one by one.
 * useOwnVirtualHost moves everything to a fresh virtual host, which TearDown deletes whole
 * instead. The virtual-host and name counters are process-wide atomics, so names stay distinct
 * across fixtures in one process.
 */
#include "tests/support/QueueFixture.h"

#include "platform/mq/BrokerSettings.h"
#include "platform/mq/Queue.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <unistd.h>

namespace kv::test {

namespace {

std::string sanitized(std::string_view text) {
    std::string out;
    for (char c : text)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_') ? c : '_';
    return out;
}

} // namespace

std::string QueueFixture::brokerServer() {
    const char* server = std::getenv("MQSERVER");
    return server != nullptr && *server != '\0' ? server : "KAVREN.TEST/TCP/127.0.0.1(1505)";
}

std::string QueueFixture::brokerAccountFile() {
    const char* folder = std::getenv("KAVREN_BROKER_DIR");
    // With KAVREN_BROKER_DIR unset this is "/account".
    return std::string(folder != nullptr ? folder : "") + "/account";
}

QueueFixture::Account QueueFixture::brokerAccount() {
    Account account;
    std::string why;
    EXPECT_TRUE(
        kv::mq::ReadBrokerAccountFile(brokerAccountFile(), account.user, account.password, why))
        << brokerAccountFile() << ": " << why;
    return account;
}

void QueueFixture::SetUp() {
    if (std::getenv("KAVREN_TEST_BROKER") == nullptr)
        GTEST_SKIP() << "no test broker: run scripts/test.sh, or start one with "
                        "scripts/broker-start.sh and set KAVREN_TEST_BROKER=1";
    // The last argument 0 keeps an MQSERVER that the caller already set.
    setenv("MQSERVER", brokerServer().c_str(), 0);
    const kv::mq::MqResult r = m_admin.connect();
    ASSERT_TRUE(r.ok()) << "the test broker does not answer at " << brokerServer() << ": reason "
                        << r.reason << " " << r.text;
}

void QueueFixture::TearDown() {
    if (!m_virtualHost.empty()) {
        // The whole virtual host goes, with every queue in it.
        m_admin.disconnect();
        BrokerVirtualHost("delete", m_virtualHost);
        unsetenv("KAVREN_MQ_VHOST");
        m_virtualHost.clear();
        m_queues.clear();
        return;
    }
    // Reconnects when the connection dropped during the test, so the deletes below can reach the
    // broker.
    if (!m_admin.connectionStatus())
        m_admin.connect();
    for (const auto& q : m_queues)
        m_admin.deleteQueue(q);
    m_queues.clear();
}

bool QueueFixture::BrokerVirtualHost(const std::string& action, const std::string& name) {
    // Output is discarded; only the script's exit status reaches the caller, and 0 counts as
    // success.
    const std::string command = std::string("'") + KAVREN_SOURCE_DIR +
                                "/scripts/broker-vhost.sh' " + action + " '" + name +
                                "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void QueueFixture::useOwnVirtualHost() {
    static std::atomic<unsigned> counter{0};
    // The second call in process 4242, for example, gives "kvt-4242-2".
    const std::string name = "kvt-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    ASSERT_TRUE(BrokerVirtualHost("add", name)) << "cannot add virtual host " << name;
    m_virtualHost = name;
    // This process's connections and the programs it starts use it.
    setenv("KAVREN_MQ_VHOST", name.c_str(), 1);
    // The admin connection is opened again so that it, too, uses the new host.
    m_admin.disconnect();
    const kv::mq::MqResult r = m_admin.connect();
    ASSERT_TRUE(r.ok()) << "virtual host " << name << ": " << r.text;
}

std::string QueueFixture::uniqueName(std::string_view tag) {
    static std::atomic<unsigned> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // For example "kvt.4242.3.in." followed by the sanitized "Suite.Test" of the running test.
    std::string name = "kvt." + std::to_string(getpid()) + "." + std::to_string(++counter) + ".";
    if (!tag.empty())
        name += sanitized(tag) + ".";
    if (info != nullptr)
        name += sanitized(std::string(info->test_suite_name()) + "." + info->name());
    // A queue manager's names are at most 48 characters, a configuration
    // field holds 47, and a site's AES queue adds ".aes" to the site: 40
    // leaves room for all. The counter and process id in front keep the
    // name unique when the tail is cut.
    return name.substr(0, 40);
}

std::vector<std::string> QueueFixture::drain(const std::string& queue) {
    std::vector<std::string> out;
    // Each get takes a message off the queue; the loop ends at the first get that fails, an empty
    // queue included.
    kv::mq::CQueue q(queue);
    q.setConnectionReference(m_admin);
    for (;;) {
        kv::mq::CMessage m;
        if (!q.get(m).ok())
            break;
        out.emplace_back(m.dataView());
    }
    return out;
}

long QueueFixture::depthOf(const std::string& queue, kv::mq::CQueueManager* through) {
    kv::mq::CQueue q(queue);
    q.setConnectionReference(through ? *through : m_admin);
    // Stays -1 when the depth query fails.
    long d = -1;
    EXPECT_TRUE(q.currentDepth(d).ok()) << queue;
    return d;
}

std::string QueueFixture::defineQueue(std::string_view tag, long maxDepth) {
    std::string name = uniqueName(tag);
    const kv::mq::MqResult r = m_admin.defineQueue(name, maxDepth);
    EXPECT_TRUE(r.ok()) << "define " << name << ": " << r.text;
    // Recorded even when the define failed, so TearDown still tries to delete it.
    m_queues.push_back(name);
    return name;
}

} // namespace kv::test
