/*
 * Drives the queue layer against the test broker through one connection, m_qm, opened in SetUp.
 * Each test defines its own queue through the fixture, puts and gets messages, and checks
 * payloads, descriptor fields, completion and reason codes, and queue depth. The helpers queue,
 * putText and take each bind a new CQueue to m_qm, and depth asks through the same connection.
 * Tests that race a get or feed a waiting get add a second CQueueManager on a writer thread.
 */
#include "platform/mq/Queue.h"
#include "platform/mq/QueueManager.h"
#include "tests/support/QueueFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace kv::mq;
using namespace std::chrono_literals;

namespace {

// kGet waits, fails if the broker is quiescing and asks for the whole message. kBrowse adds
// BROWSE_FIRST, which reads the first message without removing it, as
// BrowseLeavesTheFirstMessageInPlace shows.
constexpr MQLONG kGet = MQGMO_WAIT | MQGMO_FAIL_IF_QUIESCING | MQGMO_COMPLETE_MSG;
constexpr MQLONG kBrowse = kGet | MQGMO_BROWSE_FIRST;

class QueueTest : public kv::test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        // A skipped or failed fixture set-up leaves no connection, so the test body must not try
        // to connect.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_qm.connect().ok());
    }

    // The CQueue is returned by value, so each call gets a fresh object bound to m_qm.
    CQueue queue(const std::string& name) {
        CQueue q(name);
        q.setConnectionReference(m_qm);
        return q;
    }

    MqResult putText(const std::string& name, const std::string& text,
                     const std::string& appid = "") {
        CQueue q = queue(name);
        CMessage m;
        m.setData(text.data(), text.size());
        m.setApplicationIdData(appid);
        // MQPMO_NEW_MSG_ID has the put give every message a new id.
        return q.put(m, {MQPMO_NEW_MSG_ID, {}});
    }

    // The wait is in milliseconds, one second by default. Callers pass shorter waits, such as 200
    // or 3, to test empty queues and races.
    MqResult take(const std::string& name, CMessage& m, MQLONG options = kGet, MQLONG wait = 1000) {
        CQueue q = queue(name);
        return q.get(m, {options, wait});
    }

    long depth(const std::string& name) { return depthOf(name, &m_qm); }

    CQueueManager m_qm;
};

std::vector<char> pattern(std::size_t size) {
    std::vector<char> data(size);
    // Seeding with the size makes the bytes depend only on the size, so two calls with the same
    // size give identical data.
    std::mt19937 gen(static_cast<unsigned>(size));
    for (auto& c : data)
        c = static_cast<char>(gen());
    return data;
}

class QueueSizes : public QueueTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(QueueSizes, PutThenGetHandsBackTheSameBytesAndDescriptor) {
    const std::string name = defineQueue();
    const std::vector<char> data = pattern(GetParam());
    CMessage out;
    out.setData(data.data(), data.size());
    out.setApplicationIdData("result.hl7");
    out.setReplyToQueueName("replies");
    // The correlation id holds a NUL and 0xff, which checks that binary ids come back whole, with
    // all three bytes.
    out.setCorrelationId(std::string("\x00\x01\xff", 3));
    out.setReport(MQRO_PAN);
    out.setFormat(MQFMT_STRING);
    // 2 * 864000 = 1728000 tenths of a second, the value the get must hand back at 432.
    out.setExpiry(2 * 864000);
    // 4194304 is 4 * 1024 * 1024. Only the 4194305 and 5 MiB cases set segmentation, and 433
    // checks that the flags come back as they were put.
    if (data.size() > 4194304)
        out.setMessageFlags(MQMF_SEGMENTATION_ALLOWED);
    CQueue q = queue(name);
    ASSERT_TRUE(q.put(out, {MQPMO_NEW_MSG_ID, {}}).ok()) << q.reasonCode();
    EXPECT_EQ(out.messageId().size(), MQ_MSG_ID_LENGTH) << "the put gives the message its id";
    EXPECT_EQ(depth(name), 1);

    CMessage in;
    const MqResult r = take(name, in);
    ASSERT_TRUE(r.ok()) << r.text;
    ASSERT_EQ(in.dataLength(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), in.data()));
    EXPECT_EQ(in.applicationIdData(), "result.hl7");
    EXPECT_EQ(in.replyToQueueName(), "replies");
    EXPECT_EQ(in.messageId(), out.messageId());
    EXPECT_EQ(in.correlationId(), std::string("\x00\x01\xff", 3));
    EXPECT_EQ(in.report(), MQRO_PAN);
    EXPECT_EQ(in.format(), MQFMT_STRING);
    EXPECT_EQ(in.expiry(), 1728000);
    EXPECT_EQ(in.messageFlags(), out.messageFlags());
    EXPECT_EQ(depth(name), 0);
}

// The sizes are an empty message, one byte, exactly 4 MiB, one byte over it, and 5 MiB.
INSTANTIATE_TEST_SUITE_P(Bytes, QueueSizes,
                         ::testing::Values(0u, 1u, 4194304u, 4194305u, 5u * 1024 * 1024));

TEST_F(QueueTest, EmptyQueueGivesNoMessageAndLeavesTheMessageObjectAlone) {
    const std::string name = defineQueue();
    CMessage m;
    m.setData("keep", 4);
    m.setApplicationIdData("before");
    // A get without waiting, a waiting get and a browse must each fail with no message and leave
    // the earlier data and identity in m.
    for (MQLONG options : {MQGMO_NONE, kGet, kBrowse}) {
        const MqResult r = take(name, m, options, 200);
        EXPECT_EQ(r.completion, MQCC_FAILED);
        EXPECT_EQ(r.reason, MQRC_NO_MSG_AVAILABLE);
        EXPECT_EQ(m.dataView(), "keep");
        EXPECT_EQ(m.applicationIdData(), "before");
    }
    EXPECT_TRUE(m_qm.connectionStatus()) << "no message is not a broken connection";
}

// Each call, whether open, put, get, depth or delete, is tried on a name that was never defined.
TEST_F(QueueTest, MissingQueueIsUnknownObjectNameForEveryCall) {
    const std::string name = uniqueName("missing");
    CQueue q = queue(name);
    EXPECT_EQ(q.open().reason, MQRC_UNKNOWN_OBJECT_NAME);
    EXPECT_EQ(putText(name, "x").reason, MQRC_UNKNOWN_OBJECT_NAME);
    CMessage m;
    EXPECT_EQ(take(name, m).reason, MQRC_UNKNOWN_OBJECT_NAME);
    long d = 0;
    EXPECT_EQ(q.currentDepth(d).reason, MQRC_UNKNOWN_OBJECT_NAME);
    EXPECT_EQ(m_qm.deleteQueue(name).reason, MQRC_UNKNOWN_OBJECT_NAME);
    // The channel error is mended: the connection goes on working.
    EXPECT_TRUE(m_qm.connectionStatus());
    const std::string there = defineQueue();
    EXPECT_TRUE(putText(there, "after").ok());
}

// The depth of a queue not yet open opens it, with the same answer and the
// same failure as an open.
TEST_F(QueueTest, DepthOfAQueueNotYetOpenOpensIt) {
    const std::string name = defineQueue();
    ASSERT_TRUE(putText(name, "one").ok());
    ASSERT_TRUE(putText(name, "two").ok());
    CQueue q = queue(name);
    // d starts at -1 so that the test can tell a value was written.
    long d = -1;
    ASSERT_TRUE(q.currentDepth(d).ok());
    EXPECT_EQ(d, 2);
    EXPECT_TRUE(q.openStatus());
    CMessage m;
    ASSERT_TRUE(q.get(m).ok());
    ASSERT_TRUE(q.currentDepth(d).ok());
    // After the get, the open queue reports one message, so the depth is asked again and not kept
    // from the first answer.
    EXPECT_EQ(d, 1) << "an open queue asks again";

    CQueue missing = queue(uniqueName("missing"));
    EXPECT_EQ(missing.currentDepth(d).reason, MQRC_UNKNOWN_OBJECT_NAME);
    EXPECT_EQ(missing.reasonCode(), MQRC_UNKNOWN_OBJECT_NAME);
    // A failed depth leaves d at 0, not at the earlier value of 1.
    EXPECT_EQ(d, 0);
    EXPECT_FALSE(missing.openStatus());
}

TEST_F(QueueTest, PutToAQueueDeletedAfterOpenIsNotReportedDone) {
    const std::string name = uniqueName("gone");
    ASSERT_TRUE(m_qm.defineQueue(name).ok());
    CQueue q = queue(name);
    ASSERT_TRUE(q.open().ok());
    // The queue is deleted through the admin connection while this handle is still open, so the
    // put goes through a stale handle.
    ASSERT_TRUE(admin().deleteQueue(name).ok());
    CMessage m;
    m.setData("lost?", 5);
    const MqResult r = q.put(m);
    EXPECT_EQ(r.completion, MQCC_FAILED);
    EXPECT_EQ(r.reason, MQRC_UNKNOWN_OBJECT_NAME) << r.text;
}

TEST_F(QueueTest, EmptyQueueNameIsRefusedWithoutTouchingTheBroker) {
    EXPECT_EQ(putText("", "x").reason, MQRC_UNKNOWN_OBJECT_NAME);
    EXPECT_EQ(m_qm.defineQueue("").reason, MQRC_UNKNOWN_OBJECT_NAME);
    EXPECT_EQ(m_qm.deleteQueue("").reason, MQRC_UNKNOWN_OBJECT_NAME);
    EXPECT_TRUE(m_qm.connectionStatus());
}

TEST_F(QueueTest, FullQueueRefusesThePutAndSaysSo) {
    // The second argument gives a queue that, as the test shows, takes one message and refuses the
    // next.
    const std::string name = defineQueue("full", 1);
    ASSERT_TRUE(putText(name, "first").ok());
    const MqResult r = putText(name, "second");
    EXPECT_EQ(r.completion, MQCC_FAILED);
    EXPECT_EQ(r.reason, MQRC_Q_FULL) << r.text;
    EXPECT_EQ(depth(name), 1);
}

TEST_F(QueueTest, BrowseLeavesTheFirstMessageInPlace) {
    const std::string name = defineQueue();
    ASSERT_TRUE(putText(name, "one", "a.txt").ok());
    ASSERT_TRUE(putText(name, "two", "b.txt").ok());
    // Three browses in a row each see the first message and leave the depth at 2.
    for (int i = 0; i < 3; ++i) {
        CMessage m;
        ASSERT_TRUE(take(name, m, kBrowse).ok());
        EXPECT_EQ(m.dataView(), "one");
        EXPECT_EQ(m.applicationIdData(), "a.txt");
        EXPECT_EQ(depth(name), 2);
    }
    CMessage m;
    ASSERT_TRUE(take(name, m).ok());
    EXPECT_EQ(m.dataView(), "one") << "a browse must not change the order";
    ASSERT_TRUE(take(name, m).ok());
    EXPECT_EQ(m.dataView(), "two");
    EXPECT_EQ(depth(name), 0);
}

TEST_F(QueueTest, ApplicationIdentityLongerThanTheFieldArrivesCut) {
    const std::string name = defineQueue();
    const std::string longName(50, 'n');
    // 50 characters is more than the identity field holds, so the get returns only its first
    // MQ_APPL_IDENTITY_DATA_LENGTH characters.
    ASSERT_TRUE(putText(name, "x", longName).ok());
    CMessage m;
    ASSERT_TRUE(take(name, m).ok());
    EXPECT_EQ(m.applicationIdData(), longName.substr(0, MQ_APPL_IDENTITY_DATA_LENGTH));
}

TEST_F(QueueTest, ExpiredMessageIsNotHandedOut) {
    const std::string name = defineQueue();
    CQueue q = queue(name);
    CMessage m;
    m.setData("stale", 5);
    m.setExpiry(1); // a tenth of a second
    ASSERT_TRUE(q.put(m).ok());
    // 400 ms is four times the expiry.
    std::this_thread::sleep_for(400ms);
    CMessage in;
    // MQGMO_NONE does not wait, so the expired message must already be gone.
    EXPECT_EQ(take(name, in, MQGMO_NONE).reason, MQRC_NO_MSG_AVAILABLE);
}

TEST_F(QueueTest, WaitingGetReceivesAMessagePutDuringTheWait) {
    const std::string name = defineQueue();
    // The writer uses its own connection and puts after 300 ms, while the main get waits up to 10
    // seconds.
    std::thread writer([&] {
        std::this_thread::sleep_for(300ms);
        CQueueManager other;
        ASSERT_TRUE(other.connect().ok());
        CQueue q(name);
        q.setConnectionReference(other);
        CMessage m;
        m.setData("late", 4);
        ASSERT_TRUE(q.put(m).ok());
    });
    CMessage m;
    const MqResult r = take(name, m, kGet, 10000);
    // The join comes before any ASSERT, because leaving the test with a joinable std::thread calls
    // std::terminate.
    writer.join();
    ASSERT_TRUE(r.ok()) << r.text;
    EXPECT_EQ(m.dataView(), "late");
}

// Messages of many frames, through a waiting get (the broker's consumer
// path), a browse and plain gets on one connection: each comes back whole,
// and the connection reads the next one as well after a large one.
TEST_F(QueueTest, MessagesOfManyFramesComeBackWholeThroughEveryKindOfGet) {
    const std::string name = defineQueue();
    // Sizes of 3 MiB + 5 and 1 MiB + 17 bytes. first is put twice and second once, so the three
    // gets after the waiting one find first, first and second.
    const std::vector<char> first = pattern(3 * 1024 * 1024 + 5);
    const std::vector<char> second = pattern(1024 * 1024 + 17);
    const auto same = [](const CMessage& m, const std::vector<char>& data) {
        return m.dataLength() == data.size() && std::equal(data.begin(), data.end(), m.data());
    };
    std::thread writer([&] {
        std::this_thread::sleep_for(300ms);
        CQueueManager other;
        ASSERT_TRUE(other.connect().ok());
        CQueue q(name);
        q.setConnectionReference(other);
        for (const auto* data : {&first, &first, &second}) {
            CMessage m;
            m.setData(data->data(), data->size());
            m.setApplicationIdData("big");
            ASSERT_TRUE(q.put(m).ok());
        }
    });
    CMessage waited;
    const MqResult r = take(name, waited, kGet, 10000);
    writer.join();
    ASSERT_TRUE(r.ok()) << r.text;
    EXPECT_TRUE(same(waited, first));
    EXPECT_EQ(waited.applicationIdData(), "big");

    CMessage browsed, taken, last;
    ASSERT_TRUE(take(name, browsed, kBrowse).ok());
    EXPECT_TRUE(same(browsed, first));
    ASSERT_TRUE(take(name, taken).ok());
    EXPECT_TRUE(same(taken, first));
    ASSERT_TRUE(take(name, last).ok());
    EXPECT_TRUE(same(last, second));
    // The byte just past the data reads as NUL, so the data of a large message ends with a
    // terminator after the one before it.
    EXPECT_EQ(last.data()[last.dataLength()], '\0');
    EXPECT_EQ(depth(name), 0);
}

// Short waits racing a writer: every message is either taken once or
// still on the queue. A delivery that crosses the end of a wait must go
// back to the queue, not stay with the connection.
TEST_F(QueueTest, ShortWaitsRacingAWriterLoseAndDuplicateNothing) {
    const std::string name = defineQueue();
    // 60 messages go out with 0 to 6 ms between puts, while the reader waits only 3 ms, so
    // deliveries often arrive as a wait ends.
    constexpr int kCount = 60;
    std::thread writer([&] {
        CQueueManager other;
        ASSERT_TRUE(other.connect().ok());
        CQueue q(name);
        q.setConnectionReference(other);
        for (int i = 0; i < kCount; ++i) {
            const std::string text = std::to_string(i);
            CMessage m;
            m.setData(text.data(), text.size());
            ASSERT_TRUE(q.put(m).ok());
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
        }
    });
    std::vector<int> got;
    // The 20 second limit ends a loop that would otherwise wait forever for a lost message. The
    // size check at 660 then reports it.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (got.size() < kCount && std::chrono::steady_clock::now() < until) {
        CMessage m;
        // Whenever the count taken so far is a multiple of 3, the message is browsed and then
        // taken with no wait. The take must find the same message.
        const bool browseFirst = got.size() % 3 == 0;
        const MqResult r = take(name, m, browseFirst ? kBrowse : kGet, 3);
        if (!r.ok()) {
            // Any reason other than no message ends the test. An empty wait just tries again.
            ASSERT_EQ(r.reason, MQRC_NO_MSG_AVAILABLE) << r.text;
            continue;
        }
        if (browseFirst) {
            CMessage taken;
            ASSERT_TRUE(take(name, taken, kGet, 0).ok());
            ASSERT_EQ(taken.dataView(), m.dataView()) << "the browsed message is the first";
        }
        // Each payload is its index, so got[i] == i at 662 checks both the order and that no
        // message was lost or came twice.
        got.push_back(std::stoi(std::string(m.dataView())));
    }
    writer.join();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i)], i) << "order or a lost message";
    EXPECT_EQ(depth(name), 0);
}

TEST_F(QueueTest, NewMessageIdsDifferAndAGivenIdIsKept) {
    const std::string name = defineQueue();
    CQueue q = queue(name);
    CMessage a, b, c;
    a.setData("a", 1);
    b.setData("b", 1);
    c.setData("c", 1);
    c.setMessageId("my-own-id");
    ASSERT_TRUE(q.put(a, {MQPMO_NEW_MSG_ID, {}}).ok());
    ASSERT_TRUE(q.put(b, {MQPMO_NEW_MSG_ID, {}}).ok());
    // With MQPMO_NONE the put keeps the id set on c. a and b get new ids, and the set comparison
    // ignores the order of the gets.
    ASSERT_TRUE(q.put(c, {MQPMO_NONE, {}}).ok());
    EXPECT_NE(a.messageId(), b.messageId());
    std::set<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        CMessage m;
        ASSERT_TRUE(take(name, m).ok());
        ids.insert(m.messageId());
    }
    EXPECT_EQ(ids, (std::set<std::string>{a.messageId(), b.messageId(), "my-own-id"}));
}

TEST_F(QueueTest, DefineIsIdempotentAndDeleteRemovesMessages) {
    const std::string name = uniqueName("admin");
    ASSERT_TRUE(m_qm.defineQueue(name).ok());
    ASSERT_TRUE(putText(name, "x").ok());
    // Defining a queue that already exists succeeds and keeps its message, so the depth is still
    // 1.
    ASSERT_TRUE(m_qm.defineQueue(name).ok()) << "defining an existing queue keeps it";
    EXPECT_EQ(depth(name), 1);
    ASSERT_TRUE(m_qm.deleteQueue(name).ok());
    CQueue q = queue(name);
    // After the delete, opening the name fails as unknown, so the message went with the queue.
    EXPECT_EQ(q.open().reason, MQRC_UNKNOWN_OBJECT_NAME);
}

TEST_F(QueueTest, QueueManagerKnowsItsName) {
    EXPECT_FALSE(m_qm.name().empty());
}

} // namespace
