#pragma once

#include "platform/mq/QueueManager.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kv::test {

// A test that talks to the shared test broker. Each test gets queue names
// of its own (test name, process id and a counter), so tests running at
// the same time never see each other's messages; the queues it defined are
// deleted when it ends.
//
// scripts/test.sh starts the broker and sets KAVREN_TEST_BROKER, and then a
// broker that does not answer fails the test. Without KAVREN_TEST_BROKER
// (a developer running ctest by hand) the test is skipped with a note.
// The broker is reached through MQSERVER, which the fixture sets to the
// test broker's first port when it is not set.
class QueueFixture : public ::testing::Test {
public:
    // The test broker has no guest account: the one its first start made,
    // kept in its state folder ($KAVREN_BROKER_DIR/account; scripts/test.sh
    // exports the folder), read here without the environment.
    static std::string brokerAccountFile();
    struct Account {
        std::string user;
        std::string password;
    };
    static Account brokerAccount();

protected:
    void SetUp() override;
    void TearDown() override;

    // A queue manager connected to the test broker, for administration.
    kv::mq::CQueueManager& admin() { return m_admin; }
    // A name no other test uses; the queue is not created.
    std::string uniqueName(std::string_view tag = {});
    // A fresh durable queue, deleted at the end of the test.
    std::string defineQueue(std::string_view tag = {}, long maxDepth = -1);
    // Every message on the queue, taken off it, oldest first.
    std::vector<std::string> drain(const std::string& queue);
    // The queue's depth as a new queue object of `through` tells it (the
    // admin connection, which asks the broker afresh, by default); -1 and
    // a test failure when it cannot.
    long depthOf(const std::string& queue, kv::mq::CQueueManager* through = nullptr);
    // The MQSERVER text of the test broker.
    static std::string brokerServer();

    // For tests of programs that use fixed queue names: a virtual host of
    // this test's own, through the project's broker script, for this process
    // and the programs it starts; deleted with its queues at the end.
    void useOwnVirtualHost();

private:
    static bool BrokerVirtualHost(const std::string& action, const std::string& name);
    std::string m_virtualHost;
    kv::mq::CQueueManager m_admin;
    std::vector<std::string> m_queues;
};

} // namespace kv::test
