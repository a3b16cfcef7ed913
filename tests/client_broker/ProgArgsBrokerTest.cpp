// The command-line options that send a message, read back from the queues
// of the test broker.

#include "client/ProgArgs.h"
#include "common/Configuration.h"
#include "tests/client_broker/ClientQueues.h"

#include <gtest/gtest.h>

namespace {

// The fixture owns a CConfiguration that is passed to CProgArgs, so the options read and change
// it.
class ProgArgsBrokerTest : public kv::test::ClientQueues {
protected:
    // Puts "Kavren" in front as argv[0], then builds a temporary CProgArgs, which runs the options
    // right away.
    void Walk(std::initializer_list<const char*> args) {
        std::vector<const char*> argv{"Kavren"};
        argv.insert(argv.end(), args);
        CProgArgs(static_cast<int>(argv.size()), argv.data(), config);
    }

    CConfiguration config;
};

// The ping goes only to the plain queue and carries that queue's name. Nothing goes to the command
// queue.
TEST_F(ProgArgsBrokerTest, PingGoesToTheSitesPlainQueue) {
    const std::string plain = queue();
    const std::string cmd = queue();
    config.setPlainQueue(plain);
    config.setCmdQueue(cmd);
    Walk({"-ping"});
    const auto sent = takeAll(plain);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<PING>\r\n"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find(plain), std::string::npos) << sent[0];
    EXPECT_TRUE(takeAll(cmd).empty());
    EXPECT_TRUE(logHas("Sending Ping Request."));
    EXPECT_TRUE(logHas("~CMQSupport()"));
}

// The request goes only to the command queue and names the plain queue as the site.
TEST_F(ProgArgsBrokerTest, NewTrayToolRequestGoesToTheSitesCommandQueue) {
    const std::string plain = queue();
    const std::string cmd = queue();
    config.setPlainQueue(plain);
    config.setCmdQueue(cmd);
    Walk({"-newsst"});
    const auto sent = takeAll(cmd);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<FileUpgrade queue=\"dnv_sw_KvSysTray.exe\" method=\"BROWSE\" />"),
              std::string::npos)
        << sent[0];
    EXPECT_NE(sent[0].find(plain), std::string::npos) << sent[0];
    EXPECT_TRUE(takeAll(plain).empty());
    EXPECT_TRUE(logHas("Sending Req. for New SST."));
}

TEST_F(ProgArgsBrokerTest, OptionsBeforeThePingAreAlreadyApplied) {
    // The walk goes in order: the ping carries the site set just before it.
    const std::string plain = queue();
    // No queue is set before the walk. -pq sets the plain queue before both pings, so both land
    // there: 2 messages.
    Walk({"-pq", plain.c_str(), "-ping", "-ping"});
    EXPECT_EQ(takeAll(plain).size(), 2u);
}

} // namespace
