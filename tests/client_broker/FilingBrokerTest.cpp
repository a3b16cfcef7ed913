// Acknowledgements of filed results on the queue manager: the plain PIT
// acknowledgement on its laboratory's fixed queue and the HL7 reply on the
// site's acknowledgement queue, through the client's own connections.

#include "client/PathResults.h"
#include "common/Configuration.h"
#include "common/DataFile.h"
#include "tests/client_broker/ClientQueues.h"
#include "tests/support/QueueFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class FilingBrokerTest : public kv::test::ClientQueues {
protected:
    void SetUp() override {
        // The virtual host comes first, so that every connection of the
        // test, the fixture's own included, lands in it.
        m_host.Start();
        if (m_host.IsSkipped() || m_host.HasFatalFailure())
            GTEST_SKIP() << "no test broker";
        ClientQueues::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* f : {"c:\\xav\\path\\tmp", "c:\\xav\\path\\old", "c:\\results"})
            makeFolder(f);
        CConfiguration& c = *CConfiguration::GetInstance();
        c.setResultsFolder("c:\\results");
        c.setBackupFolder("");
        for (int n = 1; n <= 4; ++n)
            c.setCopy2Folder(n, "");
        c.setPitAckState("no");
        c.setHL7AckState("yes");
    }
    void TearDown() override {
        ClientQueues::TearDown();
        m_host.Stop();
    }

    void define(const std::string& name) {
        const kv::mq::MqResult r = m_host.admin().defineQueue(name, -1);
        ASSERT_TRUE(r.ok()) << name << ": " << r.text;
    }
    void file(const std::string& bytes) {
        writeFile("c:\\xav\\path\\tmp\\in", bytes);
        CDataFile data("c:\\xav\\path\\tmp", "in");
        CPathResults filing;
        testing::internal::CaptureStdout();
        filing.ProcessResultFile(data);
        testing::internal::GetCapturedStdout();
    }

private:
    // A virtual host of this test's own, so that the fixed queue names are
    // the test's alone; deleted with its queues at the end.
    class VirtualHost : public kv::test::QueueFixture {
    public:
        void TestBody() override {}
        void Start() {
            SetUp();
            if (!IsSkipped() && !HasFatalFailure())
                useOwnVirtualHost();
        }
        void Stop() { TearDown(); }
        using QueueFixture::admin;
    };
    VirtualHost m_host;
};

TEST_F(FilingBrokerTest, PitAckGoesToTheLaboratoryQueueOfTheSitePrefix) {
    define("pit_acks_Xav.raw");
    define("pit_acks_Vel.raw");
    CConfiguration::GetInstance()->setPlainQueue("Dnv0042");
    file("001\n003 PATH RUN RECORD    1234\n004 SITE     DNV0042\n");
    EXPECT_EQ(takeAll("pit_acks_Xav.raw"), std::vector<std::string>{"DNV0042|1234"});
    EXPECT_TRUE(takeAll("pit_acks_Vel.raw").empty());
    EXPECT_TRUE(exists("c:\\results\\path1234.pit"));
}

TEST_F(FilingBrokerTest, Hl7ReplyGoesToTheAckQueue) {
    define("hl7_acks_test");
    CConfiguration::GetInstance()->setPlainQueue("Vel0042");
    CConfiguration::GetInstance()->setHL7AckQueue("hl7_acks_test");
    file("MSH|^~\\&|L|F|RECV|RF|T||ORU^R01|C77|P|2.3|77\r");
    const auto acks = takeAll("hl7_acks_test");
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].rfind("MSH|^~\\&|Kavren^Vel0042|RECV|Xav|ZEVO^6093^N|", 0), 0u);
    EXPECT_EQ(acks[0].substr(acks[0].size() - 39), "||ACK|C77|P|2.3|||NE|NE\rMSA|AA|C77||||\r");
    EXPECT_TRUE(exists("c:\\results\\hl7_77.oru"));
}

} // namespace
