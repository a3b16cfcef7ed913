/*
 * Runs remote commands, given as XML, through CRemoteCommand against the test broker, and checks
 * what each one changes in the configuration and what it puts on a queue. Run wraps the elements
 * in a root element, parses the text and executes the parsed document with the fixture's client
 * configuration. The settings made in SetUp are what the commands report: KeyChange is expected to
 * clear the pass phrase and send one message naming the site to the fixed command queue.
 * UploadScheduler is expected to send the site message to the scheduler queue.
 */
#include "client/RemoteCommand.h"
#include "tests/client_broker/ClientQueues.h"

#include "common/Configuration.h"
#include "common/XmlParser.h"

#include <gtest/gtest.h>

namespace {

class RemoteCommandBrokerTest : public kv::test::ClientQueues {
protected:
    // Unlike the other fixtures, only a skip stops this SetUp.
    void SetUp() override {
        ClientQueues::SetUp();
        if (IsSkipped())
            return;
        ownVirtualHost(); // the key revocation goes to a fixed queue
        config.setPlainQueue("Vel0042");
        config.setKeyID("0x0BADCAFE");
        config.setPassPhrase("AB12-CD34-EF56-7890");
    }

    // If parsing fails, the ASSERT returns from Run only. The test goes on, and its own
    // expectations then fail.
    void Run(const std::string& elements) {
        auto parsed =
            CXmlParser::ParseBuffer("<?xml version=\"1.0\"?>\r\n<C>" + elements + "</C>", "cmd");
        ASSERT_TRUE(parsed) << parsed.error;
        CRemoteCommand(config).Exec(*parsed.document);
    }

    CConfiguration config{CConfiguration::Build::Client};
};

TEST_F(RemoteCommandBrokerTest, KeyChangeDropsThePassPhraseAndTellsTheServer) {
    // The KeyChange message goes to this fixed name, which is why SetUp uses a virtual host of the
    // fixture's own.
    defineFixed("dnv_cmd_queue");
    Run("<RemoteCommand Command=\"KeyChange\"/>");
    EXPECT_EQ(config.getPassPhrase(), "");
    const auto sent = takeAll("dnv_cmd_queue");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("Vel0042"), std::string::npos) << sent[0];
    // The log keeps the old key id and an empty new one.
    EXPECT_TRUE(logHas("REMOTE: Change KeyChange   From [Key ID: 0x0BADCAFE] to []"));
}

TEST_F(RemoteCommandBrokerTest, UploadSchedulerSendsTheSiteMessage) {
    const std::string queue = this->queue();
    config.setSchedulerConfigQueue(queue);
    Run("<RemoteCommand Command=\"UploadScheduler\"/>");
    EXPECT_EQ(takeAll(queue), std::vector<std::string>{"<SITE>Vel0042</SITE>\r\n"});
}

} // namespace
