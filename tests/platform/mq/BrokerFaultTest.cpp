#include "TcpProxy.h"

#include "platform/mq/Channel.h"
#include "platform/mq/Queue.h"
#include "platform/mq/QueueManager.h"
#include "tests/support/QueueFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kv::mq;
using namespace std::chrono_literals;

namespace {

// The broker going away under a connection, seen through a relay that the
// test controls. Each call must come back within the time-out with a
// failure, never hang and never report a put that did not happen as done.
class BrokerFaultTest : public kv::test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const unsigned port = kv::test::BrokerPort(brokerServer());
        ASSERT_NE(port, 0u);
        m_proxy = std::make_unique<kv::test::TcpProxy>(port);
        CChannel viaProxy;
        viaProxy.setChannelName("remote.access");
        viaProxy.setConnectionName("127.0.0.1(" + std::to_string(m_proxy->port()) + ")");
        m_qm.setChannelReference(viaProxy);
        m_qm.setTimeout(1500ms);
        ASSERT_TRUE(m_qm.connect().ok());
        m_name = defineQueue();
        m_queue.setName(m_name);
        m_queue.setConnectionReference(m_qm);
    }

    MqResult put(const char* text) {
        CMessage m;
        m.setData(text, std::strlen(text));
        return m_queue.put(m);
    }

    long depthSeenByAdmin() { return depthOf(m_name); }

    std::unique_ptr<kv::test::TcpProxy> m_proxy;
    CQueueManager m_qm;
    CQueue m_queue;
    std::string m_name;
};

TEST_F(BrokerFaultTest, BrokerGoneBetweenTwoPutsFailsTheSecondAndReconnectMends) {
    ASSERT_TRUE(put("before").ok());
    m_proxy->cut();
    const MqResult r = put("during");
    EXPECT_EQ(r.completion, MQCC_FAILED);
    EXPECT_EQ(r.reason, MQRC_CONNECTION_BROKEN) << r.text;
    EXPECT_FALSE(m_qm.connectionStatus());
    EXPECT_EQ(m_qm.reasonCode(), MQRC_CONNECTION_BROKEN);
    EXPECT_EQ(put("still down").reason, MQRC_HCONN_ERROR) << "no silent reconnect";
    EXPECT_EQ(depthSeenByAdmin(), 1);

    ASSERT_TRUE(m_qm.connect().ok()) << "connect makes a fresh connection";
    CQueue fresh(m_name);
    fresh.setConnectionReference(m_qm);
    CMessage m;
    m.setData("after", 5);
    ASSERT_TRUE(fresh.put(m).ok());
    EXPECT_EQ(depthSeenByAdmin(), 2);
    EXPECT_TRUE(put("old handle").ok()) << "a queue opened before is opened again";
    EXPECT_EQ(depthSeenByAdmin(), 3);
}

TEST_F(BrokerFaultTest, BrokerGoneDuringAWaitingGetEndsTheWait) {
    std::thread cutter([this] {
        std::this_thread::sleep_for(300ms);
        m_proxy->cut();
    });
    CMessage m;
    const auto start = std::chrono::steady_clock::now();
    const MqResult r = m_queue.get(m, {MQGMO_WAIT, 60000});
    const auto took = std::chrono::steady_clock::now() - start;
    cutter.join();
    EXPECT_EQ(r.reason, MQRC_CONNECTION_BROKEN) << r.text;
    EXPECT_LT(took, 30s) << "the wait must end when the connection does";
    EXPECT_FALSE(m_qm.connectionStatus());
}

TEST_F(BrokerFaultTest, BrokerThatStopsAnsweringFailsEachCallAfterTheTimeOut) {
    ASSERT_TRUE(put("before").ok());
    m_proxy->freeze();
    const MqResult r = put("unconfirmed");
    EXPECT_EQ(r.completion, MQCC_FAILED) << "a put without confirmation is not done";
    EXPECT_EQ(r.reason, MQRC_CONNECTION_BROKEN) << r.text;
    EXPECT_FALSE(m_qm.connectionStatus());
    long d = 0;
    EXPECT_FALSE(m_queue.currentDepth(d).ok());
}

TEST_F(BrokerFaultTest, BrokerGoneBeforeAGetLeavesTheMessageOnTheQueue) {
    ASSERT_TRUE(put("precious").ok());
    m_proxy->cut();
    CMessage m;
    EXPECT_EQ(m_queue.get(m, {MQGMO_WAIT, 1000}).reason, MQRC_CONNECTION_BROKEN);
    EXPECT_EQ(depthSeenByAdmin(), 1);
}

} // namespace

namespace {

// The broker gone while the next message is out ahead and the last one is
// held: both go back, in their places, and the commit fails.
TEST_F(BrokerFaultTest, BrokerGoneWithAMessageOutAheadLosesNothing) {
    for (const char* text : {"first", "second", "third"})
        ASSERT_TRUE(put(text).ok());
    CMessage m;
    ASSERT_TRUE(m_queue.get(m, {MQGMO_WAIT | MQGMO_SYNCPOINT, 1000, true}).ok());
    ASSERT_EQ(m.dataView(), "first");
    m_proxy->cut();
    // The one out ahead may have arrived before the cut; a get after that
    // meets the broken connection.
    MqResult r;
    for (int i = 0; i < 3 && r.ok(); ++i)
        r = m_queue.get(m, {MQGMO_WAIT | MQGMO_SYNCPOINT, 1000, true});
    EXPECT_EQ(r.reason, MQRC_CONNECTION_BROKEN);
    EXPECT_FALSE(m_qm.commit().ok()) << "what was taken is not off the queue";
    // The broker hands them back once it has seen the connection go.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (depthSeenByAdmin() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(drain(m_name), (std::vector<std::string>{"first", "second", "third"}));
}

} // namespace
