// Queue managers of one process that connect to the same broker as the
// same account share the handshake: a connection one of them let go serves
// the next. Each must still behave as a connection of its own.

#include "ScopedEnv.h"
#include "TcpProxy.h"

#include "platform/mq/Channel.h"
#include "platform/mq/ConnectionPool.h"
#include "platform/mq/Queue.h"
#include "platform/mq/QueueManager.h"
#include "tests/support/QueueFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace kv::mq;
using namespace std::chrono_literals;

namespace {

using kv::test::ScopedEnv;

// Every queue manager of a test goes through a relay of the test's own, so
// the relay counts the connections made and can take the broker away.
class ConnectionReuseTest : public kv::test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const unsigned port = kv::test::BrokerPort(brokerServer());
        ASSERT_NE(port, 0u);
        m_proxy = std::make_unique<kv::test::TcpProxy>(port);
        m_proxyPort = m_proxy->port();
        m_queue = defineQueue();
    }

    CChannel viaProxy(const std::string& channelName = "KAVREN.TEST") const {
        CChannel c;
        c.setChannelName(channelName);
        c.setConnectionName("127.0.0.1(" + std::to_string(m_proxyPort) + ")");
        return c;
    }

    std::unique_ptr<CQueueManager> manager(const std::string& channelName = "KAVREN.TEST") {
        auto qm = std::make_unique<CQueueManager>();
        qm->setChannelReference(viaProxy(channelName));
        qm->setTimeout(2000ms);
        return qm;
    }

    static MqResult put(CQueueManager& qm, const std::string& queue, const char* text) {
        CQueue q(queue);
        q.setConnectionReference(qm);
        CMessage m;
        m.setData(text, std::strlen(text));
        return q.put(m);
    }

    static std::string take(CQueueManager& qm, const std::string& queue) {
        CQueue q(queue);
        q.setConnectionReference(qm);
        CMessage m;
        return q.get(m).ok() ? std::string(m.dataView()) : "(none)";
    }

    std::unique_ptr<kv::test::TcpProxy> m_proxy;
    unsigned m_proxyPort = 0;
    std::string m_queue;
};

TEST_F(ConnectionReuseTest, AConnectionLetGoServesTheNextQueueManager) {
    auto first = manager();
    ASSERT_TRUE(first->connect().ok());
    ASSERT_TRUE(put(*first, m_queue, "one").ok());
    first->disconnect();
    EXPECT_FALSE(first->connectionStatus());
    EXPECT_EQ(put(*first, m_queue, "x").reason, MQRC_HCONN_ERROR)
        << "a disconnected queue manager has no connection any more";

    for (int i = 0; i < 3; ++i) {
        auto next = manager();
        ASSERT_TRUE(next->connect().ok());
        EXPECT_FALSE(next->name().empty());
        ASSERT_TRUE(put(*next, m_queue, "two").ok());
        EXPECT_EQ(take(*next, m_queue), i == 0 ? "one" : "two");
    } // each one lets its connection go when it is destroyed
    EXPECT_EQ(m_proxy->accepted(), 1) << "one handshake for all four";

    // Two alive at once have two connections, each with its own channel: a
    // channel error on one leaves the other as it was.
    auto a = manager();
    auto b = manager();
    ASSERT_TRUE(a->connect().ok());
    ASSERT_TRUE(b->connect().ok());
    EXPECT_EQ(m_proxy->accepted(), 2);
    EXPECT_EQ(put(*a, uniqueName("missing"), "x").reason, MQRC_UNKNOWN_OBJECT_NAME);
    EXPECT_TRUE(put(*b, m_queue, "b").ok());
    EXPECT_TRUE(put(*a, m_queue, "a").ok());
    EXPECT_EQ(take(*b, m_queue), "two");
}

TEST_F(ConnectionReuseTest, ABrokerThatWentAwayMeanwhileIsSeenByTheNextConnect) {
    auto first = manager();
    ASSERT_TRUE(first->connect().ok());
    first.reset();

    // The broker goes, and comes back (the relay takes new connections).
    m_proxy->cut();
    std::this_thread::sleep_for(50ms);
    auto second = manager();
    ASSERT_TRUE(second->connect().ok());
    EXPECT_TRUE(put(*second, m_queue, "after").ok()) << "a fresh connection, not the dead one";
    EXPECT_EQ(m_proxy->accepted(), 2);

    // The broker goes for good: connecting fails as it always did.
    second.reset();
    m_proxy.reset();
    std::this_thread::sleep_for(50ms);
    auto third = manager();
    const MqResult r = third->connect();
    EXPECT_EQ(r.completion, MQCC_FAILED);
    EXPECT_EQ(r.reason, MQRC_HOST_NOT_AVAILABLE) << r.text;
}

TEST_F(ConnectionReuseTest, AConnectionThatBrokeIsNotKept) {
    auto first = manager();
    ASSERT_TRUE(first->connect().ok());
    m_proxy->cut();
    std::this_thread::sleep_for(50ms);
    first->disconnect(); // unused since it broke: nobody noticed yet
    auto second = manager();
    ASSERT_TRUE(second->connect().ok());
    EXPECT_TRUE(put(*second, m_queue, "x").ok());
    EXPECT_EQ(m_proxy->accepted(), 2);
}

// A connection is only ever shared with a queue manager that would have
// made the very same one: another account, virtual host or channel, or
// another time-out, gets a connection of its own (and a refused login
// still fails).
TEST_F(ConnectionReuseTest, OnlyTheSameBrokerAccountAndChannelShare) {
    struct Case {
        const char* what;
        const char* variable;
        const char* value;
        const char* channel;
        std::chrono::milliseconds timeout;
        bool refused;
    };
    const Case cases[] = {
        {"another password", "KAVREN_MQ_PASSWORD", "not-the-password", "KAVREN.TEST", 2000ms, true},
        {"another virtual host", "KAVREN_MQ_VHOST", "kavren-no-such-host", "KAVREN.TEST", 2000ms,
         true},
        {"another channel", "KAVREN_TEST_UNUSED", "", "OTHER.CHANNEL", 2000ms, false},
        {"another time-out", "KAVREN_TEST_UNUSED", "", "KAVREN.TEST", 3000ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto kept = manager();
            ASSERT_TRUE(kept->connect().ok());
        }
        const int before = m_proxy->accepted();
        ScopedEnv env(c.variable, c.value);
        auto other = manager(c.channel);
        other->setTimeout(c.timeout);
        const MqResult r = other->connect();
        EXPECT_EQ(r.ok(), !c.refused) << r.text;
        EXPECT_EQ(m_proxy->accepted(), before + 1) << "not the kept connection";
    }
}

// A forked child inherits the parent's kept connections as open sockets; a
// word from the child on one of them would end the parent's connection or
// mix the child's calls into it. Straight to the broker here: the relay's
// thread would not survive the fork.
TEST_F(ConnectionReuseTest, AForkedChildNeverTouchesItsParentsKeptConnection) {
    m_proxy.reset();
    CChannel broker;
    ASSERT_TRUE(CChannel::parse(brokerServer(), broker).ok());
    broker.setChannelName("KAVREN.FORK"); // kept connections of this test only
    auto direct = [&broker] {
        auto qm = std::make_unique<CQueueManager>();
        qm->setChannelReference(broker);
        return qm;
    };
    {
        auto first = direct();
        ASSERT_TRUE(first->connect().ok());
        ASSERT_TRUE(put(*first, m_queue, "parent").ok());
    }
    ASSERT_EQ(CConnectionPool::kept(), 1u);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 0;
        {
            auto qm = direct();
            if (!qm->connect().ok())
                code = 1;
            else if (!put(*qm, m_queue, "child").ok())
                code = 2;
        }
        std::exit(code); // ends the process as programs do, statics and all
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ASSERT_EQ(CConnectionPool::kept(), 1u);
    auto parent = direct();
    ASSERT_TRUE(parent->connect().ok());
    EXPECT_EQ(CConnectionPool::kept(), 0u) << "the parent's own kept connection";
    EXPECT_TRUE(put(*parent, m_queue, "again").ok()) << "and it still works";
    EXPECT_EQ(take(*parent, m_queue), "parent");
    EXPECT_EQ(take(*parent, m_queue), "child");
    EXPECT_EQ(take(*parent, m_queue), "again");
}

} // namespace
