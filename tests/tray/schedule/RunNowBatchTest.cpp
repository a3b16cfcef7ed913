// The batch file that starts the client.

#include "tray/RunNowBatch.h"

#include "common/KavrenConfig.h"
#include "tests/support/TempDriveTree.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <regex>
#include <set>

namespace {

// Every batch file begins with these two lines, whatever the hosts are.
constexpr const char* kHead = "@echo off\r\nset PATH=c:\\xav\\bin;%PATH%\r\n";

TEST(RunNowBatchCompose, LinesForOneOrTwoHosts) {
    // An empty second host gives a single server line and a single start of the client.
    EXPECT_EQ(CRunNowBatch::Compose("mq.lab.example", "", 1507),
              std::string(kHead) + "set MQSERVER=remote.access/TCP/mq.lab.example(1507)\r\n"
                                   "c:\\xav\\bin\\Kavren\r\n");
    // Each host gets its own MQSERVER line followed by a start of the client, and both use the
    // same port.
    EXPECT_EQ(CRunNowBatch::Compose("10.0.0.1", "backup.lab", 1510),
              std::string(kHead) + "set MQSERVER=remote.access/TCP/10.0.0.1(1510)\r\n"
                                   "c:\\xav\\bin\\Kavren\r\n"
                                   "set MQSERVER=remote.access/TCP/backup.lab(1510)\r\n"
                                   "c:\\xav\\bin\\Kavren\r\n");
}

// Write fails when the bin folder is missing, so the fixture creates it first.
class RunNowBatchFile : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\bin");
    }
    CKavrenConfig m_config;
};

TEST_F(RunNowBatchFile, EmptyPrimaryHostNamesTheDefaultAndOnePortServesBothRuns) {
    m_config.setIP("");
    m_config.setIP2("second.lab");
    std::set<std::string> ports;
    // Sixty writes of the same settings are enough to show that the port is drawn at random within
    // 1505 to 1510.
    for (int i = 0; i < 60; ++i) {
        writeFile(CRunNowBatch::kPath, "an older, longer batch file that must go\r\n\r\n\r\n");
        ASSERT_TRUE(CRunNowBatch::Write(m_config));
        const std::string text = readFile(CRunNowBatch::kPath);
        std::smatch m;
        // regex_match must cover the whole text, so none of the old file's bytes may be left
        // behind. An empty primary host is written as localhost.
        ASSERT_TRUE(std::regex_match(
            text, m,
            std::regex(
                "@echo off\r\nset PATH=c:\\\\xav\\\\bin;%PATH%\r\n"
                "set "
                "MQSERVER=remote.access/TCP/localhost\\((\\d+)\\)\r\nc:\\\\xav\\\\bin\\\\Kavren\r\n"
                "set "
                "MQSERVER=remote.access/TCP/"
                "second.lab\\((\\d+)\\)\r\nc:\\\\xav\\\\bin\\\\Kavren\r\n")))
            << text;
        // Both runs in one file use the same drawn port.
        EXPECT_EQ(m[1], m[2]);
        ports.insert(m[1]);
    }
    for (const std::string& port : ports)
        EXPECT_THAT(std::stoi(port), testing::AllOf(testing::Ge(1505), testing::Le(1510)));
    EXPECT_GT(ports.size(), 1u) << "the port is drawn, not fixed";
}

TEST_F(RunNowBatchFile, HostThatIsNotAHostNameWritesNoBatch) {
    // The laboratory's server can set the hosts; a line break would add a
    // command of its own to the batch.
    for (const char* host : {"mq\r\nc:\\evil", "a&b", "h%PATH%", "x y"}) {
        writeFile(CRunNowBatch::kPath, "old");
        m_config.setIP("mq.lab");
        m_config.setIP2(host);
        EXPECT_FALSE(CRunNowBatch::Write(m_config)) << host;
        // A rejected host also removes the batch written before, not only the new one.
        EXPECT_FALSE(exists(CRunNowBatch::kPath)) << "the old batch must not run either";
    }
}

TEST_F(RunNowBatchFile, NoBinFolderNoBatch) {
    std::filesystem::remove_all(host("c:\\xav\\bin"));
    EXPECT_FALSE(CRunNowBatch::Write(m_config));
}

} // namespace
