#pragma once
// A drive tree with the program log open and the shared test broker at
// hand: queues of the test's own, made to fit the configuration's queue
// fields, and read back with the queue layer itself.

#include "tests/support/LogFixture.h"
#include "tests/support/QueueFixture.h"

#include "platform/mq/Message.h"
#include "platform/mq/Queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::test {

class ClientQueues : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        makeFolder("c:\\xav\\config");
        m_broker.Start();
    }
    void TearDown() override {
        m_broker.Stop();
        LogFixture::TearDown();
    }

    // A fresh queue whose name fits the configuration's 47 characters; with
    // a prefix, one whose name begins with it.
    std::string queue(const std::string& prefix = "") {
        const std::string name = (prefix + m_broker.uniqueName()).substr(0, 47);
        const kv::mq::MqResult r = m_broker.admin().defineQueue(name, -1);
        EXPECT_TRUE(r.ok()) << name << ": " << r.text;
        m_broker.own(name);
        return name;
    }

    // For fixed queue names: a broker virtual host of the test's own.
    void ownVirtualHost() { m_broker.useOwnVirtualHost(); }

    // A queue of exactly this name (in the test's own virtual host).
    void defineFixed(const std::string& name) {
        const kv::mq::MqResult r = m_broker.admin().defineQueue(name, -1);
        EXPECT_TRUE(r.ok()) << name << ": " << r.text;
    }

    // Every message on the queue, taken off it, oldest first.
    std::vector<std::string> takeAll(const std::string& name) {
        std::vector<std::string> out;
        kv::mq::CQueue q(name);
        q.setConnectionReference(m_broker.admin());
        for (;;) {
            kv::mq::CMessage m;
            if (!q.get(m, {kv::mq::MQGMO_WAIT, 500}).ok())
                break;
            out.emplace_back(m.dataView());
        }
        return out;
    }

private:
    // QueueFixture's broker connection and clean-up, driven from here.
    class Broker : public QueueFixture {
    public:
        void TestBody() override {}
        void Start() { SetUp(); }
        void Stop() {
            TearDown();
            for (const auto& q : m_own)
                admin().deleteQueue(q);
        }
        void own(const std::string& name) { m_own.push_back(name); }
        using QueueFixture::admin;
        using QueueFixture::uniqueName;
        using QueueFixture::useOwnVirtualHost;

    private:
        std::vector<std::string> m_own;
    };

    Broker m_broker;
};

} // namespace kv::test
