// A get that reads ahead has the next message sent while the caller works
// on the last one. That message is the broker's until the caller takes it:
// whatever the caller does instead, it must go back to the front of its
// queue in its place, and nothing may be lost or come twice.

#include "platform/mq/Queue.h"
#include "platform/mq/QueueManager.h"
#include "tests/support/QueueFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kv::mq;

namespace {

constexpr MQLONG kGet = MQGMO_WAIT | MQGMO_FAIL_IF_QUIESCING | MQGMO_COMPLETE_MSG;
constexpr MQLONG kTake = kGet | MQGMO_SYNCPOINT;

class ReadAheadTest : public kv::test::QueueFixture {
public:
    void SetUp() override {
        QueueFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_reader.connect().ok());
        m_queue = defineQueue();
        m_other = defineQueue("other");
    }

    void put(const std::string& queue, const std::string& text) {
        CQueue q(queue);
        q.setConnectionReference(admin());
        CMessage m;
        m.setData(text.data(), text.size());
        ASSERT_TRUE(q.put(m).ok());
    }

    std::vector<std::string> fill(int count) {
        std::vector<std::string> sent;
        for (int i = 0; i < count; ++i) {
            sent.push_back("result " + std::to_string(i));
            put(m_queue, sent.back());
        }
        return sent;
    }

    MqResult takeAhead(CMessage& m, MQLONG options = kTake) {
        CQueue q(m_queue);
        q.setConnectionReference(m_reader);
        return q.get(m, {options, 1000, true});
    }

    long depthSeenByAdmin() { return depthOf(m_queue); }

    CQueueManager m_reader;
    std::string m_queue;
    std::string m_other;
};

// The collectors' loop: every message once, in order, with no request
// waited for after the first get.
TEST_F(ReadAheadTest, LoopTakesEveryMessageOnceInOrderWithoutWaitingForTheBroker) {
    constexpr int kMessages = 8;
    const std::vector<std::string> sent = fill(kMessages);
    std::vector<std::string> taken;
    std::uint64_t waited = 0;
    for (;;) {
        CQueue q(m_queue);
        q.setConnectionReference(m_reader);
        long depth = -1;
        const std::uint64_t start = m_reader.roundTrips();
        ASSERT_TRUE(q.currentDepth(depth).ok());
        EXPECT_EQ(depth, kMessages - static_cast<long>(taken.size()));
        if (depth <= 0)
            break;
        CMessage m;
        ASSERT_TRUE(q.get(m, {kTake, 1000, true}).ok());
        if (!taken.empty())
            waited += m_reader.roundTrips() - start;
        taken.emplace_back(m.dataView());
        const long left = kMessages - static_cast<long>(taken.size());
        // Once the broker has had the get sent ahead, it counts one fewer.
        const long seen = depthSeenByAdmin();
        EXPECT_TRUE(seen == left || (left > 0 && seen == left - 1))
            << seen << " after " << taken.size();
    }
    EXPECT_EQ(taken, sent);
    EXPECT_EQ(waited, 0u);
    ASSERT_TRUE(m_reader.commit().ok());
    EXPECT_EQ(depthSeenByAdmin(), 0);
}

// After the first message is taken, with the second out ahead, the reader
// does something other than take the next message. What the queue then
// holds, taken by another connection, is what it would hold had there been
// no reading ahead.
TEST_F(ReadAheadTest, AMessageOutAheadGoesBackInItsPlaceWhateverComesNext) {
    struct Case {
        const char* what;
        std::function<void(ReadAheadTest&, const CMessage& first)> next;
        bool firstTaken; // committed: only the ones after it are left
    };
    const Case cases[] = {
        {"backout of the unit", [](ReadAheadTest& t, const CMessage&) {
             ASSERT_TRUE(t.m_reader.backout().ok());
         }, false},
        {"backout of the message", [](ReadAheadTest& t, const CMessage& first) {
             ASSERT_TRUE(t.m_reader.backout(first).ok());
         }, false},
        {"commit, then disconnect", [](ReadAheadTest& t, const CMessage&) {
             ASSERT_TRUE(t.m_reader.commit().ok());
             ASSERT_TRUE(t.m_reader.disconnect().ok());
         }, true},
        {"disconnect without commit", [](ReadAheadTest& t, const CMessage&) {
             ASSERT_TRUE(t.m_reader.disconnect().ok());
         }, false},
        {"a put to another queue", [](ReadAheadTest& t, const CMessage&) {
             CQueue q(t.m_other);
             q.setConnectionReference(t.m_reader);
             CMessage m;
             m.setData("ack", 3);
             ASSERT_TRUE(q.put(m).ok());
             ASSERT_TRUE(t.m_reader.commit().ok());
         }, true},
        {"a get from another queue", [](ReadAheadTest& t, const CMessage&) {
             CQueue q(t.m_other);
             q.setConnectionReference(t.m_reader);
             CMessage m;
             EXPECT_EQ(q.get(m).reason, MQRC_NO_MSG_AVAILABLE);
             ASSERT_TRUE(t.m_reader.commit().ok());
         }, true},
        {"a browse of the queue", [](ReadAheadTest& t, const CMessage&) {
             CQueue q(t.m_queue);
             q.setConnectionReference(t.m_reader);
             CMessage m;
             ASSERT_TRUE(q.get(m, {kGet | MQGMO_BROWSE_FIRST, 1000}).ok());
             EXPECT_EQ(m.dataView(), "result 1") << "the one out ahead is the first again";
             ASSERT_TRUE(t.m_reader.commit().ok());
         }, true},
        {"a second depth, which asks the broker", [](ReadAheadTest& t, const CMessage&) {
             CQueue q(t.m_queue);
             q.setConnectionReference(t.m_reader);
             long d = -1;
             ASSERT_TRUE(q.currentDepth(d).ok());
             EXPECT_EQ(d, 3);
             ASSERT_TRUE(q.currentDepth(d).ok());
             EXPECT_EQ(d, 3) << "the broker counts the one that was out ahead";
             ASSERT_TRUE(t.m_reader.commit().ok());
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_reader.connect().ok());
        drain(m_queue);
        const std::vector<std::string> sent = fill(4);
        CMessage first;
        ASSERT_TRUE(takeAhead(first).ok());
        ASSERT_EQ(first.dataView(), sent[0]);
        c.next(*this, first);
        EXPECT_EQ(drain(m_queue),
                  std::vector<std::string>(sent.begin() + (c.firstTaken ? 1 : 0), sent.end()));
        drain(m_other);
    }
}

// Messages the reader sets aside in the middle of its loop (the first one
// among them, which a commit of everything up to the latest would cover):
// no get of the loop finds them again, the commits take only the others,
// and a backout of the unit returns them to their places, marked as handed
// out before.
TEST_F(ReadAheadTest, MessagesSetAsideAreNeitherTakenAgainNorCommitted) {
    const std::vector<std::string> sent = fill(6);
    std::vector<std::string> taken;
    for (int i = 0; i < 6; ++i) {
        CMessage m;
        ASSERT_TRUE(takeAhead(m).ok()) << i;
        taken.emplace_back(m.dataView());
        if (i == 0 || i == 3)
            ASSERT_TRUE(m_reader.setAside(m).ok());
        if (i == 3)
            ASSERT_TRUE(m_reader.commit().ok()); // a commit within the loop
    }
    EXPECT_EQ(taken, sent);
    CMessage none;
    EXPECT_EQ(takeAhead(none).reason, MQRC_NO_MSG_AVAILABLE) << "a message set aside came again";
    ASSERT_TRUE(m_reader.commit().ok());
    EXPECT_EQ(depthSeenByAdmin(), 0);

    ASSERT_TRUE(m_reader.backout().ok());
    EXPECT_EQ(depthSeenByAdmin(), 2);
    for (const std::string& expected : {sent[0], sent[3]}) {
        CMessage m;
        ASSERT_TRUE(takeAhead(m).ok());
        EXPECT_EQ(m.dataView(), expected);
        EXPECT_TRUE(m.redelivered());
    }
    ASSERT_TRUE(m_reader.commit().ok());
    EXPECT_EQ(depthSeenByAdmin(), 0);
}

// A large message is worked on far longer than a turn-around takes, and
// the next one could be as large: nothing is read ahead after it.
TEST_F(ReadAheadTest, NothingIsReadAheadAfterALargeMessage) {
    put(m_queue, std::string(2 * 1024 * 1024, 'x'));
    put(m_queue, "small");
    CMessage m;
    ASSERT_TRUE(takeAhead(m).ok());
    EXPECT_EQ(m.dataLength(), 2u * 1024 * 1024);
    EXPECT_EQ(depthSeenByAdmin(), 1);
    ASSERT_TRUE(m_reader.commit().ok());
}

} // namespace
