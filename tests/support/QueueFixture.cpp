#include "tests/support/QueueFixture.h"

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

void QueueFixture::SetUp() {
    if (std::getenv("KAVREN_TEST_BROKER") == nullptr)
        GTEST_SKIP() << "no test broker: run scripts/test.sh, or start one with "
                        "scripts/broker-start.sh and set KAVREN_TEST_BROKER=1";
    setenv("MQSERVER", brokerServer().c_str(), 0);
    const kv::mq::MqResult r = m_admin.connect();
    ASSERT_TRUE(r.ok()) << "the test broker does not answer at " << brokerServer() << ": reason "
                        << r.reason << " " << r.text;
}

void QueueFixture::TearDown() {
    if (!m_admin.connectionStatus())
        m_admin.connect();
    for (const auto& q : m_queues)
        m_admin.deleteQueue(q);
    m_queues.clear();
}

std::string QueueFixture::uniqueName(std::string_view tag) {
    static std::atomic<unsigned> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "kvt." + std::to_string(getpid()) + "." + std::to_string(++counter) + ".";
    if (!tag.empty())
        name += sanitized(tag) + ".";
    if (info != nullptr)
        name += sanitized(std::string(info->test_suite_name()) + "." + info->name());
    // A queue manager's names are at most 48 characters; the counter and
    // process id in front keep the name unique when the tail is cut.
    return name.substr(0, kv::mq::MQ_Q_NAME_LENGTH);
}

std::string QueueFixture::defineQueue(std::string_view tag, long maxDepth) {
    std::string name = uniqueName(tag);
    const kv::mq::MqResult r = m_admin.defineQueue(name, maxDepth);
    EXPECT_TRUE(r.ok()) << "define " << name << ": " << r.text;
    m_queues.push_back(name);
    return name;
}

} // namespace kv::test
