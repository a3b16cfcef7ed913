// A depth asked right after a get comes from the broker's answer to that
// get. These tests hold it against a fresh query on another connection, and
// make sure that nothing which changes the queue's count leaves an old
// count in use.

#include "platform/mq/Queue.h"
#include "platform/mq/QueueManager.h"
#include "tests/support/QueueFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace kv::mq;

namespace {

constexpr MQLONG kGet = MQGMO_WAIT | MQGMO_FAIL_IF_QUIESCING | MQGMO_COMPLETE_MSG;

class DepthAfterGetTest : public kv::test::QueueFixture {
public:
    void SetUp() override {
        QueueFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_reader.connect().ok());
        m_queue = defineQueue();
    }

    // What a new queue object of the reader's connection says, as the
    // collectors ask it before each get.
    long readerDepth() { return depthOf(m_queue, &m_reader); }

    // What the broker says when asked now, over a connection of its own.
    long freshDepth() { return depthOf(m_queue); }

    void put(CQueueManager& manager, int count) {
        CQueue q(m_queue);
        q.setConnectionReference(manager);
        for (int i = 0; i < count; ++i) {
            CMessage m;
            const std::string text = "result " + std::to_string(i);
            m.setData(text.data(), text.size());
            ASSERT_TRUE(q.put(m).ok());
        }
    }

    CMessage take(MQLONG options = kGet) {
        CQueue q(m_queue);
        q.setConnectionReference(m_reader);
        CMessage m;
        const MqResult r = q.get(m, {options, 1000});
        EXPECT_TRUE(r.ok()) << r.text;
        return m;
    }

    using QueueFixture::admin;
    CQueueManager m_reader;
    std::string m_queue;
};

// The collectors' loop: depth, then get, until the depth is 0. Every answer
// is the broker's, and after the first the depth costs no request.
TEST_F(DepthAfterGetTest, LoopAnswersEqualAFreshQueryWithOneRequestPerMessage) {
    constexpr int kMessages = 8;
    for (const MQLONG options : {kGet, kGet | MQGMO_SYNCPOINT}) {
        SCOPED_TRACE(options & MQGMO_SYNCPOINT ? "under syncpoint" : "without syncpoint");
        put(admin(), kMessages);
        const std::uint64_t before = m_reader.roundTrips();
        int taken = 0;
        for (;;) {
            const std::uint64_t start = m_reader.roundTrips();
            // One queue object for the depth and the get, as the wrapper has.
            CQueue q(m_queue);
            q.setConnectionReference(m_reader);
            long depth = -1;
            ASSERT_TRUE(q.currentDepth(depth).ok());
            EXPECT_EQ(depth, freshDepth()) << "after " << taken << " gets";
            if (depth <= 0)
                break;
            CMessage m;
            ASSERT_TRUE(q.get(m, {options, 1000}).ok());
            EXPECT_EQ(m.dataView(), "result " + std::to_string(taken));
            if (taken > 0) {
                EXPECT_EQ(m_reader.roundTrips() - start, 1u) << "depth and get of message " << taken;
            }
            ++taken;
        }
        EXPECT_EQ(taken, kMessages);
        // One depth request before the first get and one after the last.
        EXPECT_EQ(m_reader.roundTrips() - before, static_cast<std::uint64_t>(kMessages + 2));
        ASSERT_TRUE(m_reader.commit().ok());
        EXPECT_EQ(freshDepth(), 0);
    }
}

TEST_F(DepthAfterGetTest, MessageArrivingAfterTheCountSaidNoneIsSeen) {
    put(admin(), 1);
    ASSERT_EQ(readerDepth(), 1);
    take();
    put(admin(), 1);
    EXPECT_EQ(readerDepth(), 1) << "a get that left none is no answer: the broker is asked";
}

// What the reader's own connection does to the queue after a get, and what
// another reader does, must show in the next depth.
TEST_F(DepthAfterGetTest, ACountIsDroppedWhenTheQueueMayHaveChanged) {
    struct Case {
        const char* what;
        void (*change)(DepthAfterGetTest& t, const CMessage& taken);
        long expected; // after 3 messages and one get under syncpoint
    };
    const Case cases[] = {
        {"backout of the unit",
         [](DepthAfterGetTest& t, const CMessage&) { ASSERT_TRUE(t.m_reader.backout().ok()); }, 3},
        {"backout of the message",
         [](DepthAfterGetTest& t, const CMessage& m) { ASSERT_TRUE(t.m_reader.backout(m).ok()); },
         3},
        {"put by the reader", [](DepthAfterGetTest& t, const CMessage&) { t.put(t.m_reader, 1); },
         3},
        {"a second depth after another reader took one",
         [](DepthAfterGetTest& t, const CMessage&) {
             EXPECT_EQ(t.readerDepth(), 2);
             CQueue q(t.m_queue);
             q.setConnectionReference(t.admin());
             CMessage m;
             ASSERT_TRUE(q.get(m).ok());
         },
         1},
        {"a reconnect",
         [](DepthAfterGetTest& t, const CMessage&) {
             ASSERT_TRUE(t.m_reader.disconnect().ok());
             CQueue q(t.m_queue);
             q.setConnectionReference(t.admin());
             CMessage m;
             ASSERT_TRUE(q.get(m).ok());
             ASSERT_TRUE(t.m_reader.connect().ok());
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drain(m_queue);
        ASSERT_TRUE(m_reader.commit().ok());
        put(admin(), 3);
        const CMessage m = take(kGet | MQGMO_SYNCPOINT);
        c.change(*this, m);
        EXPECT_EQ(readerDepth(), c.expected);
    }
    ASSERT_TRUE(m_reader.backout().ok());
}

TEST_F(DepthAfterGetTest, OpenAfterAGetThatLeftMessagesAsksNothing) {
    put(admin(), 2);
    take();
    CQueue q(m_queue);
    q.setConnectionReference(m_reader);
    const std::uint64_t start = m_reader.roundTrips();
    ASSERT_TRUE(q.open().ok());
    long d = -1;
    ASSERT_TRUE(q.currentDepth(d).ok());
    EXPECT_EQ(d, 1);
    EXPECT_EQ(m_reader.roundTrips(), start);
    // The count served once; the next depth asks the broker.
    ASSERT_TRUE(q.currentDepth(d).ok());
    EXPECT_EQ(d, 1);
    EXPECT_EQ(m_reader.roundTrips(), start + 1);
}

} // namespace
