// The queue wrapper against the real test broker: what each operation puts
// and takes, what it logs, and how it behaves when the queue, the name, the
// message or the broker is not as it should be.

#include "common/MQSupport.h"
#include "common/DataFile.h"
#include "platform/mq/Queue.h"
#include "tests/platform/mq/ScopedEnv.h"
#include "tests/platform/mq/TcpProxy.h"
#include "tests/support/LogFixture.h"
#include "tests/support/QueueFixture.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace kv::mq;
using namespace std::chrono_literals;

namespace {

// QueueFixture's broker connection and queue names, used from a fixture
// that also needs the program log.
class BrokerQueues : public kv::test::QueueFixture {
public:
    // QueueFixture is a gtest test class, so TestBody must have a body before an object of it can
    // be held as a member; this empty body is never run as a test.
    void TestBody() override {}
    // Start and Stop make the fixture's protected SetUp and TearDown callable from MQSupportTest,
    // which runs them by hand inside its own SetUp and TearDown.
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using QueueFixture::admin;
    using QueueFixture::brokerServer;
    using QueueFixture::defineQueue;
    using QueueFixture::uniqueName;
};

using kv::test::ScopedEnv;

// Returns everything f wrote to stdout, using gtest's internal capture; the wrapper reports some
// failures on the console as well as in the program log.
std::string Console(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Copies exactly length bytes, so embedded zeros survive and the zero the wrapper adds after the
// data is left out.
std::string Text(const unsigned char* data, uint32_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}

class MQSupportTest : public kv::test::LogFixture {
protected:
    // The log fixture starts first so that the wrapper's constructor lines land in the captured
    // log.
    void SetUp() override {
        LogFixture::SetUp();
        m_broker.Start();
        // The broker fixture may skip the test or fail fatally inside Start; returning here leaves
        // m_mq null, so no wrapper tries to connect to a broker that is not there.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_mq = std::make_unique<CMQSupport>();
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp: the wrapper goes while the broker fixture
        // and the log are still up, so its destructor can still disconnect and log.
        m_mq.reset();
        m_broker.Stop();
        LogFixture::TearDown();
    }

    // maxDepth is passed on unchanged; tests that need a queue which refuses its second message
    // pass 1.
    std::string defineQueue(long maxDepth = -1) { return m_broker.defineQueue({}, maxDepth); }

    // Asks the depth over the fixture's admin connection, apart from the wrapper's own connection.
    long depth(const std::string& queue) {
        CQueue q(queue);
        q.setConnectionReference(m_broker.admin());
        long d = -1;
        // EXPECT rather than ASSERT, so the helper still returns a value; when the inquiry fails
        // it returns -1, which then fails the caller's comparison too.
        EXPECT_TRUE(q.currentDepth(d).ok());
        return d;
    }

    // Takes the next message with the queue layer itself, to see exactly
    // what the wrapper put.
    CMessage take(const std::string& queue) {
        CQueue q(queue);
        q.setConnectionReference(m_broker.admin());
        CMessage m;
        // Waits up to 2000 ms for a message; a timeout fails the expectation and hands back an
        // empty message.
        const MqResult r = q.get(m, {MQGMO_WAIT, 2000});
        EXPECT_TRUE(r.ok()) << r.text;
        return m;
    }

    void putRaw(const std::string& queue, const std::string& data, const std::string& appId = {}) {
        CQueue q(queue);
        q.setConnectionReference(m_broker.admin());
        CMessage m;
        // Puts with the queue layer directly, so the gets under test meet data and an application
        // identity the test chose itself.
        m.setData(data.data(), data.size());
        m.setApplicationIdData(appId);
        ASSERT_TRUE(q.put(m).ok());
    }

    // Writes the bytes into the out folder and returns a CDataFile that names folder and file
    // separately, the form DiskFile2Queue takes.
    CDataFile fileWith(const std::string& name, const std::string& bytes) {
        writeFile("c:\\xav\\out\\" + name, bytes);
        return CDataFile("c:\\xav\\out", name);
    }

    BrokerQueues m_broker;
    std::unique_ptr<CMQSupport> m_mq;
    // Current queue of the collector loop test; its lambdas read it by reference each time they
    // run, so each loop sees its own queue.
    std::string m_queue;
};

// ---- puts and gets ---------------------------------------------------------

TEST_F(MQSupportTest, TextPutIsFetchedBackWithATerminatingZero) {
    const std::string q = defineQueue();
    EXPECT_TRUE(m_mq->String2Queue(q, "MSH|hello"));
    EXPECT_EQ(depth(q), 1);

    unsigned char* buffer = nullptr;
    // Preset to 99 so the check below proves that the fetch writes the length instead of leaving
    // it.
    uint32_t length = 99;
    ASSERT_TRUE(m_mq->FetchFromQueue(q, &buffer, &length));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(Text(buffer, length), "MSH|hello");
    // The wrapper allocates one byte more than the data and zeroes it: for "MSH|hello" the 9 bytes
    // are followed by a zero at buffer[9].
    EXPECT_EQ(buffer[length], 0) << "the byte after the data is zero";
    // The wrapper remembers the pointer it handed out, but the caller owns it and releases it with
    // std::free.
    EXPECT_EQ(m_mq->getBuffer(), buffer);
    EXPECT_EQ(m_mq->getByteCount(), 9u);
    std::free(buffer);
    EXPECT_EQ(depth(q), 0) << "a fetch takes the message off the queue";

    // Each line is a substring search over the whole log, so their order is not tested here; the
    // next test checks order.
    for (const char* line :
         {"CMQSupport()", "Connect flag is [1]", "String2Queue()", "Buffer2Queue()", "Msg size [9]",
          "FetchFromQueue()", "Queue depth is [1]",
          "FetchFromQueue() - Begin destructive GET from Queue", "Byte count [9]",
          "Saving buffer - remember to free the pointer!"})
        EXPECT_TRUE(logHas(line)) << line << "\n" << logText();
    EXPECT_TRUE(logHas("Send string to Queue [" + q + "]"));
    EXPECT_TRUE(logHas("MQ Queue: " + q));
}

// The collector's get, step by step: its log is the trace of what it asked.
TEST_F(MQSupportTest, QueueToBufferLogsEveryStepInOrder) {
    const std::string q = defineQueue();
    putRaw(q, "first", "a.pit");
    putRaw(q, "second", "b.pit");
    // Lines logged before this point, from the constructor and the two puts, are left out of the
    // comparison.
    const auto start = logMessages().size();
    unsigned char* buffer = nullptr;
    uint32_t length = 0;
    for (const char* expected : {"first", "second"}) {
        // Each call takes the oldest message: "first" (5 bytes), then "second" (6 bytes), which
        // matches Byte count [5] and [6] in the expected log.
        ASSERT_TRUE(m_mq->QueueToBuffer(q.c_str(), &buffer, &length));
        EXPECT_EQ(Text(buffer, length), expected);
        std::free(buffer);
    }
    // The third call finds depth 0 and returns false with buffer set to null, so the pointer freed
    // in the last round is not handed back.
    EXPECT_FALSE(m_mq->QueueToBuffer(q.c_str(), &buffer, &length));
    EXPECT_EQ(buffer, nullptr);
    const std::vector<std::string> all = logMessages();
    // start counts the log lines that came before; the cast gives the iterator offset a signed
    // type.
    const std::vector<std::string> lines(all.begin() + static_cast<long>(start), all.end());
    // Each get writes eight lines; the call on the empty queue writes only three, ending at Depth
    // [0], which shows it sent no get.
    const std::vector<std::string> expected{
        "QueueToBuffer()", "getQueueDepth()",
        "Depth [2]",       "Getting from queue [" + q + "]",
        "CC [0]  RC [0]",  "AppID (File) [a.pit]",
        "Byte count [5]",  "Saving buffer - remember to free the pointer!",
        "QueueToBuffer()", "getQueueDepth()",
        "Depth [1]",       "Getting from queue [" + q + "]",
        "CC [0]  RC [0]",  "AppID (File) [b.pit]",
        "Byte count [6]",  "Saving buffer - remember to free the pointer!",
        "QueueToBuffer()", "getQueueDepth()",
        "Depth [0]"};
    EXPECT_EQ(lines, expected);
}

TEST_F(MQSupportTest, PutMessageCarriesTheWrappersDescriptor) {
    const std::string q = defineQueue();
    ASSERT_TRUE(m_mq->String2Queue(q, "x"));
    const CMessage m = take(q);
    EXPECT_EQ(m.dataView(), "x");
    // These are the descriptor fields the wrapper sets on every put; the get through the queue
    // layer hands them back as the broker stored them.
    EXPECT_EQ(m.encoding(), MQENC_NATIVE);
    EXPECT_EQ(m.characterSet(), MQCCSI_Q_MGR);
    EXPECT_EQ(m.format(), MQFMT_NONE);
    EXPECT_EQ(m.expiry(), MQEI_UNLIMITED);
    EXPECT_EQ(m.messageFlags(), MQMF_NONE);
    EXPECT_EQ(m.messageId().size(), MQ_MSG_ID_LENGTH) << "every put gets a new message id";
}

TEST_F(MQSupportTest, BufferGetsHandBackExactlyTheDataAndTheApplicationIdentity) {
    const std::string q = defineQueue();
    putRaw(q, "first", "first.hl7");
    putRaw(q, "second", "second.pit");

    unsigned char* buffer = nullptr;
    uint32_t length = 0;
    // The browse copies the first message and its application identity without removing it.
    ASSERT_TRUE(m_mq->BrowseQueue(q, &buffer, &length));
    EXPECT_EQ(Text(buffer, length), "first");
    EXPECT_EQ(m_mq->getAppID(), "first.hl7");
    std::free(buffer);
    EXPECT_EQ(depth(q), 2) << "a browse leaves the message on the queue";
    EXPECT_TRUE(logHas("App ID Data [first.hl7]"));

    // QueueToBuffer gets destructively from the front, so after the browse it takes that same
    // first message.
    ASSERT_TRUE(m_mq->QueueToBuffer(q.c_str(), &buffer, &length));
    EXPECT_EQ(Text(buffer, length), "first") << "the browsed message is still the first";
    EXPECT_EQ(m_mq->getAppID(), "first.hl7");
    std::free(buffer);

    // Queue2Buffer now takes "second", and getAppID and getApplicationID both report that
    // message's identity.
    ASSERT_TRUE(m_mq->Queue2Buffer(q, &buffer, &length));
    EXPECT_EQ(Text(buffer, length), "second");
    EXPECT_EQ(m_mq->getAppID(), "second.pit");
    EXPECT_EQ(m_mq->getApplicationID(), "second.pit");
    std::free(buffer);
    EXPECT_EQ(depth(q), 0);
    EXPECT_TRUE(logHas("Getting from queue [" + q + "]"));
    // Depth [1] is the depth read just before Queue2Buffer's get, when one message was left.
    EXPECT_TRUE(logHas("Read from Queue [" + q + "]  Depth [1]"));
}

TEST_F(MQSupportTest, FileGetsWriteTheMessageAsTheFilesContent) {
    const std::string q = defineQueue();
    // The nine characters of the literal plus its own terminating zero make the 10 bytes, so the
    // data holds a CR, an LF and two zeros; the files must hold all ten unchanged.
    putRaw(q, std::string("cmd\r\n\0bin", 10), "command.xml");
    makeFolder("c:\\xav\\in");
    CDataFile browsed("c:\\xav\\in", "browsed.xml");
    ASSERT_TRUE(m_mq->Browse2DiskFile(q, browsed));
    EXPECT_EQ(readFile("c:\\xav\\in\\browsed.xml"), std::string("cmd\r\n\0bin", 10));
    // Browse2DiskFile left the message in place, so Queue2DiskFile below takes the same one.
    EXPECT_EQ(depth(q), 1);

    CDataFile taken("c:\\xav\\in", "taken.xml");
    ASSERT_TRUE(m_mq->Queue2DiskFile(q, taken));
    EXPECT_EQ(readFile("c:\\xav\\in\\taken.xml"), std::string("cmd\r\n\0bin", 10));
    EXPECT_EQ(m_mq->getAppID(), "command.xml");
    EXPECT_EQ(depth(q), 0);
    EXPECT_TRUE(logHas("Browse2DiskFile() - Data retrieved from Queue"));
    EXPECT_TRUE(logHas("AppID (File) [command.xml]"));
}

// The collectors' loops ask the depth before every get. After the first
// message the broker's answer to the previous get gives it: the depths
// logged are still the broker's, at most one request per result. The
// buffer loop also has the next message sent while the caller works on the
// last: its gets wait for no answer.
TEST_F(MQSupportTest, CollectorLoopsMakeAtMostOneRequestPerMessage) {
    // Six messages give seven calls per loop: six gets, then one that finds the queue empty.
    constexpr int kMessages = 6;
    makeFolder("c:\\xav\\in");
    CDataFile file("c:\\xav\\in", "taken.dat");
    struct Loop {
        const char* name;
        const char* depthLine;
        // At most, for the first message and for the empty queue at the
        // end: the file get opens the queue first, and an open asks the
        // broker unless the connection saw the queue very recently.
        std::uint64_t firstRequests;
        std::uint64_t emptyRequests;
        std::uint64_t laterRequests; // for each message after the first
        // Whether the loop already has the next get on its way, so the admin connection may count
        // one message fewer than the test has taken so far.
        bool readsAhead;
        // Runs one step of the loop under test, appends the body it got to bodies and returns
        // whether a message came.
        std::function<bool()> next;
    };
    std::vector<std::string> bodies;
    // Bounds per loop: QueueToBuffer may spend 2 requests on the first message, 1 on the empty end
    // and 0 on each later message; Queue2DiskFile may spend 3, 2 and 1.
    const Loop loops[] = {
        {"QueueToBuffer", "Depth [", 2, 1, 0, true,
         [&] {
             unsigned char* buffer = nullptr;
             uint32_t length = 0;
             const bool got = m_mq->QueueToBuffer(m_queue.c_str(), &buffer, &length);
             if (got)
                 bodies.emplace_back(reinterpret_cast<const char*>(buffer), length);
             // std::free of a null pointer does nothing, so the round that got nothing needs no
             // separate branch.
             std::free(buffer);
             return got;
         }},
        {"Queue2DiskFile", "Queue depth is [", 3, 2, 1, false,
         [&] {
             const bool got = m_mq->Queue2DiskFile(m_queue, file);
             // The file is read back right after each get, before the next get overwrites it.
             if (got)
                 bodies.push_back(readFile("c:\\xav\\in\\taken.dat"));
             return got;
         }},
    };
    for (const Loop& loop : loops) {
        SCOPED_TRACE(loop.name);
        // Each loop gets a fresh queue with six messages, "result 0" to "result 5".
        m_queue = defineQueue();
        bodies.clear();
        std::vector<std::string> sent;
        for (int i = 0; i < kMessages; ++i) {
            sent.push_back("result " + std::to_string(i));
            putRaw(m_queue, sent.back());
        }
        // With syncpoint on, the gets belong to one unit of work that the Commit below ends.
        m_mq->setSyncpoint(true);
        const auto firstLine = logMessages().size();
        std::vector<std::uint64_t> requests;
        for (;;) {
            // roundTrips counts the requests the wrapper's connection has sent to the broker; the
            // difference across one call is that call's cost.
            const std::uint64_t before = m_mq->queueManager().roundTrips();
            const bool got = loop.next();
            requests.push_back(m_mq->queueManager().roundTrips() - before);
            if (!got)
                break;
            // Once the broker has had a get sent ahead, it counts one fewer.
            const long left = kMessages - static_cast<long>(requests.size());
            // Example: after the first get requests holds one entry, so left is 5; with a get
            // already sent ahead, the broker may show 4.
            const long seen = depth(m_queue);
            // left > 0 because once nothing is left no get is sent ahead, and the depth must be
            // exactly 0.
            EXPECT_TRUE(seen == left || (loop.readsAhead && left > 0 && seen == left - 1))
                << seen << " with " << left << " left";
        }
        // Every message arrives exactly once and in put order.
        EXPECT_EQ(bodies, sent);
        EXPECT_TRUE(m_mq->Commit());
        m_mq->setSyncpoint(false);
        // Checked after the commit, so no message stays on the queue once the unit of work ends.
        EXPECT_EQ(depth(m_queue), 0);

        // Seven entries: one per message and one for the call that found the queue empty.
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(kMessages + 1));
        // The first message needs at least two requests: a depth inquiry and a get.
        EXPECT_GE(requests.front(), 2u) << "the first depth asks the broker";
        EXPECT_LE(requests.front(), loop.firstRequests);
        // Each later message costs exactly laterRequests: 0 for the buffer loop, whose depth comes
        // from the answer to the previous get, and 1 for the file loop.
        for (std::size_t i = 1; i < static_cast<std::size_t>(kMessages); ++i)
            EXPECT_EQ(requests[i], loop.laterRequests) << "message " << i;
        EXPECT_GE(requests.back(), 1u) << "a count of none is asked again";
        EXPECT_LE(requests.back(), loop.emptyRequests);

        std::vector<std::string> depths;
        const std::vector<std::string> all = logMessages();
        // Looks only at lines logged from this loop's first call onward.
        for (auto it = all.begin() + static_cast<long>(firstLine); it != all.end(); ++it) {
            // rfind from position 0 is a starts-with test; "Depth [6]" with prefix "Depth ["
            // leaves "6]".
            if (it->rfind(loop.depthLine, 0) == 0)
                depths.push_back(it->substr(std::string(loop.depthLine).size()));
        }
        std::vector<std::string> expected;
        // Expected "6]", "5]" down to "0]": one depth line per call, the last one for the empty
        // queue.
        for (int left = kMessages; left >= 0; --left)
            expected.push_back(std::to_string(left) + "]");
        EXPECT_EQ(depths, expected);
    }
}

TEST_F(MQSupportTest, AMessageWhoseFileCannotBeWrittenStaysOnTheQueue) {
    const std::string q = defineQueue();
    putRaw(q, "keep me", "command.xml");
    // The folder does not exist yet, so writing the file fails.
    CDataFile nowhere("c:\\xav\\missing", "taken.xml");
    // The write failed, so the get must leave the message on the queue, and the depth stays 1.
    EXPECT_FALSE(m_mq->Queue2DiskFile(q, nowhere));
    EXPECT_EQ(depth(q), 1);
    makeFolder("c:\\xav\\missing");
    // Once the folder exists, the same CDataFile gets the same message.
    ASSERT_TRUE(m_mq->Queue2DiskFile(q, nowhere));
    EXPECT_EQ(readFile("c:\\xav\\missing\\taken.xml"), "keep me");
    EXPECT_EQ(m_mq->getAppID(), "command.xml");
}

// Every get and browse on an empty queue: false, no buffer, and no get
// issued after the depth check.
TEST_F(MQSupportTest, EveryGetOnAnEmptyQueueGivesFalseWithoutAGet) {
    const std::string q = defineQueue();
    makeFolder("c:\\xav\\in");
    CDataFile file("c:\\xav\\in", "none.dat");
    struct Case {
        const char* name;
        std::function<bool(unsigned char**, uint32_t*)> run;
    };
    const Case cases[] = {
        {"FetchFromQueue", [&](auto b, auto l) { return m_mq->FetchFromQueue(q, b, l); }},
        {"QueueToBuffer", [&](auto b, auto l) { return m_mq->QueueToBuffer(q.c_str(), b, l); }},
        {"Queue2Buffer", [&](auto b, auto l) { return m_mq->Queue2Buffer(q, b, l); }},
        {"BrowseQueue", [&](auto b, auto l) { return m_mq->BrowseQueue(q, b, l); }},
        {"Queue2DiskFile", [&](auto, auto) { return m_mq->Queue2DiskFile(q, file); }},
        {"Browse2DiskFile", [&](auto, auto) { return m_mq->Browse2DiskFile(q, file); }},
    };
    for (const Case& c : cases) {
        // A non-null marker and a length of 7 show whether each buffer get resets both to null and
        // 0 on an empty queue; the marker is never dereferenced.
        unsigned char* buffer = reinterpret_cast<unsigned char*>(0x1);
        uint32_t length = 7;
        EXPECT_FALSE(c.run(&buffer, &length)) << c.name;
        // The file cases ignore the buffer arguments, so only the buffer gets are checked for the
        // reset.
        if (std::string(c.name).find("DiskFile") == std::string::npos) {
            EXPECT_EQ(buffer, nullptr) << c.name;
            EXPECT_EQ(length, 0u) << c.name;
        }
    }
    // Each get announces itself before it waits; none may have started.
    for (const std::string& m : logMessages()) {
        EXPECT_EQ(m.find("GET from Queue"), std::string::npos) << m;
        EXPECT_EQ(m.find("Getting from queue"), std::string::npos) << m;
    }
    // The empty queue's depth check is logged in this form by at least one of the gets.
    EXPECT_TRUE(logHas("Queue [" + q + "] Depth=0"));
    // Neither file get created none.dat.
    EXPECT_FALSE(file.IsPresent()) << "nothing is written for no message";
}

TEST_F(MQSupportTest, ZeroByteMessageIsAnOrdinaryMessage) {
    const std::string q = defineQueue();
    EXPECT_TRUE(m_mq->String2Queue(q, ""));
    // Two zero-length puts, one for each of the two gets below.
    EXPECT_TRUE(m_mq->String2Queue(q, ""));
    EXPECT_EQ(depth(q), 2);
    EXPECT_TRUE(logHas("Msg size [0]"));

    unsigned char* buffer = nullptr;
    // Preset to 5 so the check below proves that the fetch writes the zero length.
    uint32_t length = 5;
    ASSERT_TRUE(m_mq->FetchFromQueue(q, &buffer, &length));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(length, 0u);
    // Even with no data the fetch allocates a buffer that holds only the terminating zero.
    EXPECT_EQ(buffer[0], 0);
    std::free(buffer);
    ASSERT_TRUE(m_mq->QueueToBuffer(q.c_str(), &buffer, &length));
    EXPECT_NE(buffer, nullptr) << "an empty message still comes as a buffer to free";
    EXPECT_EQ(length, 0u);
    std::free(buffer);
}

// 4 MiB is the last size put without segmentation; the flag stays on the
// member message for the puts that follow, as the descriptor does.
TEST_F(MQSupportTest, SegmentationIsAllowedOnlyAboveFourMebibytes) {
    const std::string q = defineQueue();
    // 4194304 is 4 × 1024 × 1024 bytes, the largest size the wrapper puts without the flag.
    std::string data(4194304, 'a');
    // One byte differs, so the message is not a single repeated byte.
    data[12345] = 'b';
    ASSERT_TRUE(m_mq->Buffer2Queue(q.c_str(), data.data(), static_cast<long>(data.size())));
    // take reads the message over the admin connection, so the flag checked is the one the broker
    // stored with it.
    EXPECT_EQ(take(q).messageFlags(), MQMF_NONE);
    EXPECT_FALSE(logHas("Enable segmentation"));

    // One more byte makes 4194305, which crosses the limit: the put logs "Enable segmentation" and
    // sets MQMF_SEGMENTATION_ALLOWED.
    data += 'z';
    ASSERT_TRUE(m_mq->Buffer2Queue(q.c_str(), data.data(), static_cast<long>(data.size())));
    const CMessage m = take(q);
    EXPECT_EQ(m.messageFlags(), MQMF_SEGMENTATION_ALLOWED);
    // All 4194305 bytes come back as one message from a single get.
    EXPECT_EQ(m.dataView(), data);
    EXPECT_TRUE(logHas("Enable segmentation"));
    EXPECT_TRUE(logHas("Msg size [4194305]"));
}

TEST_F(MQSupportTest, FiveMebibyteMessageComesBackWhole) {
    const std::string q = defineQueue();
    // 5 << 20 is 5,242,880 bytes, above the 4 MiB segmentation limit.
    std::string data(5 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + (i >> 13));
    ASSERT_TRUE(m_mq->String2Queue(q, data));
    unsigned char* buffer = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(m_mq->FetchFromQueue(q, &buffer, &length));
    // ASSERT ends the test before the contents are compared at a different length.
    ASSERT_EQ(length, data.size());
    // EXPECT_TRUE with == keeps a mismatch from printing both multi-megabyte strings.
    EXPECT_TRUE(Text(buffer, length) == data);
    EXPECT_EQ(buffer[length], 0);
    std::free(buffer);
}

// Every get hands a large message over whole; the wrapper keeps no copy of
// it behind: the buffer handed out is the one it remembers, and a message
// written to a file leaves nothing in the member message.
TEST_F(MQSupportTest, LargeMessagesAreHandedOverWholeAndNotKeptBehind) {
    const std::string q = defineQueue();
    // 3 << 20 is 3,145,728 bytes; four copies are put, all under big.dat.
    std::string data(3 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + (i >> 11));
    for (int n = 0; n < 4; ++n)
        putRaw(q, data, "big.dat");

    using Get = std::function<bool(unsigned char**, uint32_t*)>;
    const std::vector<std::pair<std::string, Get>> gets = {
        {"BrowseQueue", [&](unsigned char** b, uint32_t* l) { return m_mq->BrowseQueue(q, b, l); }},
        {"QueueToBuffer",
         [&](unsigned char** b, uint32_t* l) { return m_mq->QueueToBuffer(q.c_str(), b, l); }},
        {"Queue2Buffer", [&](unsigned char** b, uint32_t* l) { return m_mq->Queue2Buffer(q, b, l); }},
        {"FetchFromQueue",
         [&](unsigned char** b, uint32_t* l) { return m_mq->FetchFromQueue(q, b, l); }},
    };
    // The browse reads without removing, and the three destructive gets take three of the four
    // copies, so exactly one is left.
    for (const auto& [name, get] : gets) {
        SCOPED_TRACE(name);
        unsigned char* buffer = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(get(&buffer, &length));
        EXPECT_EQ(buffer, m_mq->getBuffer());
        ASSERT_EQ(length, data.size());
        EXPECT_TRUE(Text(buffer, length) == data);
        EXPECT_EQ(buffer[length], 0);
        std::free(buffer);
    }
    EXPECT_EQ(depth(q), 1);

    makeFolder("c:\\xav\\in");
    CDataFile file("c:\\xav\\in", "big.dat");
    // Queue2DiskFile takes the fourth and last copy.
    ASSERT_TRUE(m_mq->Queue2DiskFile(q, file));
    EXPECT_TRUE(readFile("c:\\xav\\in\\big.dat") == data);
    EXPECT_EQ(m_mq->message().dataLength(), 0u) << "the file holds it; the wrapper need not";
    EXPECT_EQ(depth(q), 0);
}

TEST_F(MQSupportTest, ExpiryAppliesToOneMessageInTenthsOfASecond) {
    const std::string q = defineQueue();
    // 2 days is 2 × 86,400 s × 10 = 1,728,000 tenths of a second, the value read back below.
    ASSERT_TRUE(m_mq->String2Queue(q, "expires", 2));
    ASSERT_TRUE(m_mq->String2Queue(q, "stays"));
    // An expiry of 0 days gives the unlimited expiry, not an immediate one.
    ASSERT_TRUE(m_mq->String2Queue(q, "zero days", 0));
    // The gets take the messages in put order: expiring, default, zero days.
    EXPECT_EQ(take(q).expiry(), 1728000);
    EXPECT_EQ(take(q).expiry(), MQEI_UNLIMITED);
    EXPECT_EQ(take(q).expiry(), MQEI_UNLIMITED);
    EXPECT_TRUE(logHas("String2Queue() with expiry"));
    EXPECT_TRUE(logHas("Expire Message in [2] days  1/10 seconds [1728000]"));
}

TEST_F(MQSupportTest, ExpiryOfAPutThatFailedDoesNotReachTheNextMessage) {
    const std::string q = defineQueue();
    // The put fails on the empty name after an expiry was given; the next put, with no expiry,
    // must still carry MQEI_UNLIMITED.
    EXPECT_FALSE(m_mq->String2Queue("", "lost", 1));
    ASSERT_TRUE(m_mq->String2Queue(q, "later"));
    EXPECT_EQ(take(q).expiry(), MQEI_UNLIMITED);
}

// ---- files and the descriptor ----------------------------------------------

TEST_F(MQSupportTest, FileIsPutWithItsNameAsApplicationIdentity) {
    const std::string q = defineQueue();
    // Nine bytes ending in a CR, written to the out folder as 0001.ack.
    CDataFile file = fileWith("0001.ack", "MSA|AA|1\r");
    EXPECT_TRUE(m_mq->DiskFile2Queue(q.c_str(), file));
    const CMessage m = take(q);
    EXPECT_EQ(m.dataView(), "MSA|AA|1\r");
    EXPECT_EQ(m.applicationIdData(), "0001.ack");
    EXPECT_EQ(m_mq->getAppID(), "0001.ack");
    EXPECT_TRUE(logHas("DiskFile2Queue( Q, pDF)"));
    EXPECT_TRUE(logHas("File is OK to Upload to [" + q + "]"));
    EXPECT_TRUE(logHas("File Name [0001.ack]"));
    // The wrapper reads the file into memory for the put and logs when it frees that memory.
    EXPECT_TRUE(logHas("DiskFile2Queue() - Memory freed"));
}

TEST_F(MQSupportTest, EmptyFileIsNotPut) {
    const std::string q = defineQueue();
    CDataFile file = fileWith("empty.ack", "");
    // The empty file is refused before any put, so the queue stays at depth 0.
    EXPECT_FALSE(m_mq->DiskFile2Queue(q.c_str(), file));
    EXPECT_EQ(depth(q), 0);
    EXPECT_TRUE(logHas("Cannot upload 0 length file?"));
}

TEST_F(MQSupportTest, ReplyAndNameOverloadsSetTheirFieldsForLaterPutsToo) {
    const std::string q = defineQueue();
    CDataFile file = fileWith("order.orm", "ORM");
    // The overload with a reply queue sets the reply-to queue and the report option MQRO_PAN on
    // the member message.
    EXPECT_TRUE(m_mq->DiskFile2Queue(q.c_str(), "REPLY.Q", file));
    CMessage m = take(q);
    EXPECT_EQ(m.replyToQueueName(), "REPLY.Q");
    EXPECT_EQ(m.report(), MQRO_PAN);
    EXPECT_EQ(m.applicationIdData(), "order.orm");
    EXPECT_EQ(m_mq->getReplyQueue(), "REPLY.Q");
    EXPECT_TRUE(logHas("File [order.orm] is OK to Upload to [" + q + "]"));
    EXPECT_TRUE(logHas("Reply Queue is [REPLY.Q]"));

    // Puts the same file under the name renamed.orm instead of the file's own name.
    EXPECT_TRUE(m_mq->DiskFile2Queue(q.c_str(), file, "renamed.orm"));
    m = take(q);
    EXPECT_EQ(m.applicationIdData(), "renamed.orm");
    EXPECT_EQ(m.replyToQueueName(), "REPLY.Q") << "the member message keeps its settings";
    EXPECT_EQ(m.report(), MQRO_PAN);
    EXPECT_TRUE(logHas("DiskFile2Queue( Q, pDF, Fname)"));
}

TEST_F(MQSupportTest, ApplicationIdentityLongerThanTheFieldIsCut) {
    const std::string q = defineQueue();
    const std::string longName = "a_result_file_name_of_forty_characters.x";
    // The name must be longer than the identity field, so that the cut shows.
    ASSERT_EQ(longName.size(), 40u);
    CDataFile file = fileWith(longName, "data");
    EXPECT_TRUE(m_mq->DiskFile2Queue(q.c_str(), file));
    EXPECT_EQ(m_mq->getAppID(), longName) << "the wrapper keeps the name it was given";
    // The message carries only the first MQ_APPL_IDENTITY_DATA_LENGTH characters of the name.
    EXPECT_EQ(take(q).applicationIdData(), longName.substr(0, MQ_APPL_IDENTITY_DATA_LENGTH));

    // Sets the identity for the wrapper's next put and logs the full value it was given.
    m_mq->setApplicationID(longName.c_str());
    EXPECT_TRUE(logHas("ID Data to Set [" + longName + "]"));
    ASSERT_TRUE(m_mq->String2Queue(q, "next"));
    unsigned char* buffer = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(m_mq->QueueToBuffer(q.c_str(), &buffer, &length));
    std::free(buffer);
    // After a get, getAppID reports what the message carried, so the name now comes back cut to 32
    // characters.
    EXPECT_EQ(m_mq->getAppID(), longName.substr(0, 32));
}

// ---- bad queues and refused puts -------------------------------------------

TEST_F(MQSupportTest, QueueThatDoesNotExistIsReportedWith2085) {
    // uniqueName gives a name under which no queue was defined.
    const std::string missing = m_broker.uniqueName("missing");
    bool put = true;
    const std::string console = Console([&] { put = m_mq->String2Queue(missing, "x"); });
    EXPECT_FALSE(put);
    // The open failure goes to the console as well as to the log.
    EXPECT_EQ(console, "ERROR - Queue open failed!\n");
    EXPECT_TRUE(logHas("ERROR - Cannot open [" + missing + "]"));
    EXPECT_TRUE(logHas("Buffer2Queue() - Queue open failed!"));
    // 2085 is the same reason that IsLocalQueue returns below as MQRC_UNKNOWN_OBJECT_NAME.
    EXPECT_TRUE(logHas("Buffer2Queue() - [2085]"));

    unsigned char* buffer = nullptr;
    uint32_t length = 0;
    EXPECT_FALSE(m_mq->FetchFromQueue(missing, &buffer, &length));
    EXPECT_TRUE(logHas("FetchFromQueue() - Queue open failed!"));
    EXPECT_TRUE(logHas("RC [2085]  CC [2]"));
    // A queue that cannot be opened reports depth 0 and so counts as empty.
    EXPECT_EQ(m_mq->getQueueDepth(missing), 0);
    EXPECT_TRUE(m_mq->IsQueueEmpty(missing));
    // IsLocalQueue returns the broker's reason code; for a defined local queue it returns 0.
    EXPECT_EQ(m_mq->IsLocalQueue(missing.c_str()), MQRC_UNKNOWN_OBJECT_NAME);

    CDataFile file = fileWith("lost.ack", "MSA");
    // The console capture keeps the open failure message out of the test output; the captured text
    // itself is not checked.
    Console([&] { put = m_mq->DiskFile2Queue(missing.c_str(), file); });
    EXPECT_FALSE(put) << "an upload that did not reach the queue is not reported as done";
    EXPECT_TRUE(logHas("Cannot open [" + missing + "]"));
}

TEST_F(MQSupportTest, PutThatTheBrokerRefusesIsNotReportedAsDone) {
    // With a max depth of 1 the queue takes one message and refuses the next.
    const std::string q = defineQueue(1);
    EXPECT_TRUE(m_mq->String2Queue(q, "fits"));
    EXPECT_FALSE(m_mq->String2Queue(q, "refused"));
    EXPECT_TRUE(logHas("put() failure! to [" + q + "]"));
    // CC 2 with RC 2053 is what the broker returned for the refused second put.
    EXPECT_TRUE(logHas("CC [2]  RC [2053]"));
    CDataFile file = fileWith("full.ack", "MSA");
    // The file put meets the same full queue, and the depth stays 1.
    EXPECT_FALSE(m_mq->DiskFile2Queue(q.c_str(), file));
    EXPECT_EQ(depth(q), 1);
}

TEST_F(MQSupportTest, EmptyQueueNameIsLoggedAndNothingHappens) {
    makeFolder("c:\\xav\\in");
    CDataFile in("c:\\xav\\in", "x.dat");
    CDataFile file = fileWith("x.ack", "MSA");
    unsigned char* b = nullptr;
    uint32_t l = 0;
    struct Case {
        std::function<bool()> run;
        const char* logged;
    };
    // Each case pairs a call with the text its refusal logs. DiskFile2Queue's refusal is logged
    // under Buffer2Queue's name, and Queue2Buffer and QueueToBuffer treat the empty name as an
    // empty queue.
    const Case cases[] = {
        {[&] { return m_mq->String2Queue("", "x"); }, "String2Queue() - Queue Name not defined! "},
        {[&] { return m_mq->Buffer2Queue("", "x", 1); },
         "Buffer2Queue() - Queue Name not defined!"},
        {[&] { return m_mq->Buffer2Queue(nullptr, "x", 1); },
         "Buffer2Queue() - Queue Name not defined!"},
        {[&] { return m_mq->DiskFile2Queue("", file); },
         "Buffer2Queue() - Queue Name not defined!"},
        {[&] { return m_mq->FetchFromQueue("", &b, &l); },
         "FetchFromQueue() - Queue name not defined"},
        {[&] { return m_mq->Queue2Buffer("", &b, &l); }, "Queue [] Depth=0"},
        {[&] { return m_mq->QueueToBuffer("", &b, &l); }, "Depth [0]"},
        {[&] { return m_mq->Queue2DiskFile("", in); }, "Queue2DiskFile() - Queue [] not defined"},
        {[&] { return m_mq->BrowseQueue("", &b, &l); }, "ERROR - Queue Name not defined!"},
        {[&] { return m_mq->Browse2DiskFile("", in); },
         "Browse2DiskFile() - Queue name not defined"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.run()) << c.logged;
        EXPECT_TRUE(logHas(c.logged)) << c.logged;
    }
    // No buffer get handed back a pointer.
    EXPECT_EQ(b, nullptr);
    // Neither file get created x.dat.
    EXPECT_FALSE(in.IsPresent());
}

TEST_F(MQSupportTest, QueueManagerQuestions) {
    const std::string q = defineQueue();
    EXPECT_TRUE(m_mq->IsQueueEmpty(q));
    // The results of these puts are not checked; the depth below shows both arrived.
    m_mq->String2Queue(q, "one");
    m_mq->String2Queue(q, "two");
    EXPECT_EQ(m_mq->getQueueDepth(q), 2);
    EXPECT_FALSE(m_mq->IsQueueEmpty(q));
    EXPECT_TRUE(logHas("Queue [" + q + "]  Depth [2]"));
    // 0 for a defined local queue, where an unknown name gives the reason code.
    EXPECT_EQ(m_mq->IsLocalQueue(q.c_str()), 0);
    EXPECT_FALSE(m_mq->getLocalQueueManager().empty());
}

TEST_F(MQSupportTest, ClusterMoverMovesEveryMessageWithItsDescriptor) {
    const std::string from = defineQueue();
    const std::string to = defineQueue();
    putRaw(from, "one", "1.hl7");
    putRaw(from, "two", "2.hl7");
    std::string console;
    bool moved = false;
    // The third argument names the target's queue manager; the move runs under Console because
    // each put's result is printed.
    console = Console([&] { moved = m_mq->ClusterMover(from, to, "OTHER.QM"); });
    EXPECT_TRUE(moved);
    // One TPUT line per message moved, each with RC and CC 0.
    EXPECT_EQ(console, "TPUT  RC=0   CC=0\nTPUT  RC=0   CC=0\n");
    EXPECT_EQ(depth(from), 0);
    // Messages arrive in order and keep their descriptors: the first still carries 1.hl7.
    EXPECT_EQ(take(to).applicationIdData(), "1.hl7");
    EXPECT_EQ(take(to).dataView(), "two");
    EXPECT_FALSE(m_mq->ClusterMover(from, to, "OTHER.QM")) << "an empty source moves nothing";
}

TEST_F(MQSupportTest, ClusterMoverKeepsAMessageTheTargetRefused) {
    const std::string from = defineQueue();
    // The target takes one message, and putRaw fills it.
    const std::string to = defineQueue(1);
    putRaw(to, "already full");
    putRaw(from, "precious");
    // ClusterMover still returns true; the refused put is logged as "Put Failed?".
    Console([&] { EXPECT_TRUE(m_mq->ClusterMover(from, to, "")); });
    EXPECT_TRUE(logHas("Put Failed?"));
    EXPECT_EQ(depth(from), 1) << "the message stays on its source";
}

// ---- the broker going away -------------------------------------------------

// The wrapper connects through MQSERVER; here that names a relay, which the
// test closes as a stopping broker would.
TEST_F(MQSupportTest, BrokerStoppedBetweenTwoOperationsNeverHangsNorClaimsAPut) {
    const std::string q = defineQueue();
    // BrokerPort reads the TCP port from the fixture's broker server string; 0 means no port was
    // found.
    const unsigned port = kv::test::BrokerPort(m_broker.brokerServer());
    ASSERT_NE(port, 0u);
    // TcpProxy listens on a port of its own and relays each connection to the broker's port.
    auto proxy = std::make_unique<kv::test::TcpProxy>(port);
    // MQSERVER has the form channel/TCP/host(port); here the port is the relay's.
    const std::string viaProxy = "KAVREN.TEST/TCP/127.0.0.1(" + std::to_string(proxy->port()) + ")";
    // Also for the reconnect that a put tries: it reads MQSERVER again.
    ScopedEnv env("MQSERVER", viaProxy.c_str());
    // The wrapper reads MQSERVER when it is built, so this one connects through the relay, unlike
    // m_mq, which was built without it.
    auto mq = std::make_unique<CMQSupport>();
    ASSERT_TRUE(mq->String2Queue(q, "before"));

    // cut closes the relayed connections; the reset below also stops the relay from listening.
    proxy->cut();
    proxy.reset(); // nobody listens there any more
    // One clock bounds all the failing calls that follow to 10 seconds together.
    const auto start = std::chrono::steady_clock::now();
    bool put = true;
    const std::string console = Console([&] { put = mq->String2Queue(q, "during"); });
    EXPECT_FALSE(put) << "a put the broker never took is not done";
    EXPECT_EQ(console, "ERROR - Queue open failed!\n");
    // The first put after the cut logs reason 2009.
    EXPECT_TRUE(logHas("Buffer2Queue() - [2009]"));

    // The second put finds the connection marked lost and logs EXIT!, yet it returns false and the
    // process goes on.
    EXPECT_FALSE(mq->String2Queue(q, "after"));
    EXPECT_TRUE(logHas("Buffer2Queue() - Connection Lost to MQ Server - EXIT!"));

    unsigned char* buffer = nullptr;
    uint32_t length = 0;
    EXPECT_FALSE(mq->FetchFromQueue(q, &buffer, &length));
    std::free(buffer);
    EXPECT_TRUE(logHas("FetchFromQueue() - Queue open failed!"));
    // With the connection lost, the depth reads 0 and IsLocalQueue returns -1 rather than a broker
    // reason code.
    EXPECT_EQ(mq->getQueueDepth(q), 0);
    EXPECT_EQ(mq->IsLocalQueue(q.c_str()), -1);
    EXPECT_TRUE(logHas("IsLocalQueue() - Connection Lost to MQ Server!"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Destroying the wrapper on a lost connection still logs its destructor line.
    mq.reset();
    EXPECT_TRUE(logHas("~CMQSupport()"));
    // This depth goes over the admin connection, which reaches the broker directly, not through
    // the relay.
    EXPECT_EQ(depth(q), 1) << "only the message put before the broker went";
}

// ---- no queue manager at construction ---------------------------------------

struct ChildResult {
    // Stays -1 when the pipe cannot be made and no child runs.
    int exitCode = -1;
    std::string console;
};

// Runs f in a forked child with its console captured; the child ends with
// 99 when f returns.
ChildResult RunInChild(const std::function<void()>& f) {
    // Flushing before the fork keeps output still buffered in the parent from being written a
    // second time by the child.
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The child's stdout now writes into the pipe, which the parent reads.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        f();
        // _Exit skips exit handlers and stdio flushing; 99 marks that f returned instead of ending
        // the process itself.
        std::_Exit(99);
    }
    // The parent closes its write end, so read returns 0 once the child has exited and its copy is
    // closed too.
    close(fds[1]);
    ChildResult result;
    char chunk[4096];
    // Reads 4096 bytes at a time until end of file (0) or an error (-1).
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
        result.console.append(chunk, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit gives its status; death by a signal gives 128 plus the signal number, as
    // shells report it.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A loopback port that nobody listens on.
std::string ClosedPort() {
    // Binding to port 0 lets the kernel pick a free loopback port; getsockname reads that port
    // back, and closing the socket releases it, so nothing listens there when it is used.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    // sin_port is in network byte order; ntohs turns it into the number that goes into the channel
    // string.
    return std::to_string(ntohs(a.sin_port));
}

// No broker fixture: these cases need no queue manager, except the login case, which is gated
// below.
class MQSupportConnectTest : public kv::test::LogFixture {};

TEST_F(MQSupportConnectTest, NoQueueManagerEndsTheProcessWithTheBannerAndExitCode0) {
    const char* const banner = "\n"
                               "======================================\n"
                               " ****  ERROR TCP Connection Lost ****\n"
                               "======================================\n"
                               "\n";
    // A channel string that points at the closed port, so the connect is refused.
    const std::string nobody = "KAVREN.TEST/TCP/127.0.0.1(" + ClosedPort() + ")";
    const std::string secret = "s3cr3t-broker-pass";
    // brokerServer is called statically, so the broker fixture need not be started.
    const std::string broker = BrokerQueues::brokerServer();
    struct Case {
        const char* what;
        const char* mqserver;
        const char* password;
        bool needsBroker;
    };
    // Four ways the constructor can fail to connect: a refused connection, no MQSERVER, an
    // MQSERVER with no slashes and a broker that refuses the login.
    const Case cases[] = {
        {"nobody listening", nobody.c_str(), nullptr, false},
        {"MQSERVER unset", nullptr, nullptr, false},
        {"MQSERVER malformed", "no-slashes-here", nullptr, false},
        {"login refused", broker.c_str(), secret.c_str(), true},
    };
    for (const Case& c : cases) {
        // The login case runs only when the test broker environment variable is set.
        if (c.needsBroker && std::getenv("KAVREN_TEST_BROKER") == nullptr)
            continue;
        // Each case runs in its own child because the constructor ends the process; the
        // environment is changed only in the child.
        const ChildResult r = RunInChild([&] {
            // A null value stands for the unset case.
            ScopedEnv server("MQSERVER", c.mqserver);
            ScopedEnv password("KAVREN_MQ_PASSWORD", c.password);
            CMQSupport mq;
        });
        // Exit code 0 means the constructor ended the process with status 0; 99 would mean it
        // returned.
        EXPECT_EQ(r.exitCode, 0) << c.what;
        EXPECT_EQ(r.console, banner) << c.what;
    }
    // Checked in the parent after all the children ran; these lines come from the children's
    // constructors.
    EXPECT_TRUE(logHas("CMQSupport()"));
    EXPECT_TRUE(logHas("Connection lost! - EXIT!"));
    // The password given to the login case must not appear anywhere in the log text.
    EXPECT_EQ(logText().find(secret), std::string::npos) << "the broker password is never logged";
}

} // namespace
