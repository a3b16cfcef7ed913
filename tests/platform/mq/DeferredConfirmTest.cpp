// Puts whose confirmation is collected later, all at once: every put the
// broker did not take is named, none that it took, whatever else the
// connection did in between.
#include "TcpProxy.h"

#include "platform/mq/Channel.h"
#include "platform/mq/Queue.h"
#include "platform/mq/QueueManager.h"
#include "tests/support/QueueFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace kv::mq;
using namespace std::chrono_literals;

namespace {

using Tickets = std::vector<std::uint64_t>;

class DeferredConfirmTest : public kv::test::QueueFixture {
protected:
    MqResult putDeferred(CQueue& queue, const std::string& text, std::uint64_t* ticket = nullptr) {
        CMessage m;
        m.setData(text.data(), text.size());
        CPutMessageOptions options;
        options.deferConfirm = true;
        const MqResult r = queue.put(m, options);
        if (ticket != nullptr)
            *ticket = r.ok() ? m_qm.lastPutTicket() : 0;
        return r;
    }

    CQueueManager m_qm;
};

struct BatchCase {
    const char* name;
    long maxDepth; // of the queue; -1 unbounded
    int puts;
    bool deletedAfterOpen; // the queue goes after it was opened
    Tickets refused;       // tickets, the first put's being 1
    MQLONG reason;         // of the confirmation
};

class DeferredBatchTest : public DeferredConfirmTest,
                          public ::testing::WithParamInterface<BatchCase> {};

TEST_P(DeferredBatchTest, TheConfirmationNamesEveryPutNotTaken) {
    const BatchCase& c = GetParam();
    ASSERT_TRUE(m_qm.connect().ok());
    const std::string name = defineQueue("batch", c.maxDepth);
    CQueue queue(name);
    queue.setConnectionReference(m_qm);
    ASSERT_TRUE(queue.open().ok());
    if (c.deletedAfterOpen)
        ASSERT_TRUE(admin().deleteQueue(name).ok());
    Tickets tickets;
    for (int n = 0; n < c.puts; ++n) {
        std::uint64_t ticket = 0;
        ASSERT_TRUE(putDeferred(queue, "ack " + std::to_string(n), &ticket).ok()) << n;
        tickets.push_back(ticket);
    }
    EXPECT_EQ(tickets.front(), 1u);
    Tickets refused;
    const MqResult r = m_qm.confirmPuts(refused);
    EXPECT_EQ(refused, c.refused) << r.text;
    EXPECT_EQ(r.ok(), c.refused.empty()) << r.text;
    EXPECT_EQ(r.reason, c.reason) << r.text;
    if (!c.deletedAfterOpen)
        EXPECT_EQ(depthOf(name), c.puts - static_cast<long>(c.refused.size()));
    // Nothing is left to confirm, and the connection goes on.
    Tickets again;
    EXPECT_TRUE(m_qm.confirmPuts(again).ok());
    EXPECT_TRUE(again.empty());
    EXPECT_TRUE(m_qm.connectionStatus());
}

INSTANTIATE_TEST_SUITE_P(
    Batches, DeferredBatchTest,
    ::testing::Values(
        BatchCase{"AllTaken", -1, 20, false, {}, MQRC_NONE},
        BatchCase{"FullQueueRefusesTheLast", 3, 5, false, {4, 5}, MQRC_Q_FULL},
        BatchCase{"QueueGoneReturnsThem", -1, 3, true, {1, 2, 3}, MQRC_UNKNOWN_OBJECT_NAME}),
    [](const auto& info) { return std::string(info.param.name); });

// Confirmations that arrive while the connection does other work (a put
// that waits, a get, a depth) are kept for the confirmation of the batch.
TEST_F(DeferredConfirmTest, ConfirmationsSurviveOtherRequestsOnTheConnection) {
    ASSERT_TRUE(m_qm.connect().ok());
    const std::string acks = defineQueue("acks");
    const std::string other = defineQueue("other");
    CQueue a(acks), o(other);
    a.setConnectionReference(m_qm);
    o.setConnectionReference(m_qm);
    for (int n = 0; n < 10; ++n) {
        ASSERT_TRUE(putDeferred(a, "deferred " + std::to_string(n)).ok());
        CMessage m;
        m.setData("waited", 6);
        ASSERT_TRUE(o.put(m).ok()) << n;
        CMessage got;
        ASSERT_TRUE(o.get(got).ok()) << n;
        long depth = -1;
        ASSERT_TRUE(a.currentDepth(depth).ok());
    }
    Tickets refused;
    const MqResult r = m_qm.confirmPuts(refused);
    EXPECT_TRUE(r.ok()) << r.text;
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(depthOf(acks), 10);
}

// A connection that is lost before the confirmations came leaves every
// put of the batch unconfirmed: each is reported, none taken for done.
TEST_F(DeferredConfirmTest, ALostConnectionReportsEveryPutOfTheBatch) {
    const unsigned port = kv::test::BrokerPort(brokerServer());
    ASSERT_NE(port, 0u);
    kv::test::TcpProxy relay(port);
    CChannel viaRelay;
    viaRelay.setChannelName("remote.access");
    viaRelay.setConnectionName("127.0.0.1(" + std::to_string(relay.port()) + ")");
    m_qm.setChannelReference(viaRelay);
    m_qm.setTimeout(1500ms);
    ASSERT_TRUE(m_qm.connect().ok());
    const std::string name = defineQueue("lost");
    CQueue queue(name);
    queue.setConnectionReference(m_qm);
    ASSERT_TRUE(queue.open().ok());
    relay.freeze();
    for (int n = 0; n < 4; ++n)
        ASSERT_TRUE(putDeferred(queue, "frozen " + std::to_string(n)).ok()) << n;
    relay.cut();
    Tickets refused;
    const MqResult r = m_qm.confirmPuts(refused);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.reason, MQRC_CONNECTION_BROKEN) << r.text;
    EXPECT_EQ(refused, (Tickets{1, 2, 3, 4}));
}

} // namespace
