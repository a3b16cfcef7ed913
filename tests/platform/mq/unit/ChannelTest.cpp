/*
 * Tests how CChannel reads MQSERVER texts in channel/transport/connection form, both from a table
 * of cases and from the environment. Also tests CMessage's fixed-length fields, its defaults and
 * the option constants. Each table case gives either the reason a parse must fail with, or the
 * channel, host and port it must yield. A failed parse must leave the channel as it was.
 */
#include "platform/mq/Channel.h"
#include "platform/mq/Message.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace kv::mq;

namespace {

// One row of the table; channel, host and port are compared only when reason is MQRC_NONE.
struct ParseCase {
    const char* text;
    MQLONG reason; // MQRC_NONE: parses
    const char* channel;
    const char* host;
    unsigned port;
};

// Makes gtest show a failing case by its text instead of by the struct's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ChannelParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ChannelParse, ReadsMqServerForm) {
    const ParseCase& c = GetParam();
    CChannel channel;
    // A sentinel name shows whether a failed parse wrote into the channel.
    channel.setChannelName("untouched");
    const MqResult r = CChannel::parse(c.text, channel);
    EXPECT_EQ(r.reason, c.reason) << r.text;
    if (c.reason != MQRC_NONE) {
        EXPECT_EQ(r.completion, MQCC_FAILED);
        EXPECT_EQ(channel.channelName(), "untouched") << "a failed parse must not change it";
        return;
    }
    EXPECT_EQ(channel.channelName(), c.channel);
    EXPECT_EQ(channel.transportType(), MQXPT_TCP);
    std::string host;
    std::uint16_t port = 0;
    ASSERT_TRUE(channel.endpoint(host, port).ok());
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
}

// A missing port gives 1414, spaces around parts are ignored, and a lower-case transport is
// accepted. Of several addresses the first is used, and an IPv6 host keeps its brackets. These
// fail with MQRC_HOST_NOT_AVAILABLE: another transport, port 0 or 70000, non-digits, an unclosed
// parenthesis or an empty host. A text without slashes fails with MQRC_Q_MGR_NAME_ERROR. Cases are
// named by index because the texts hold characters that test names cannot.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChannelParse,
    ::testing::Values(ParseCase{"remote.access/TCP/lab.example(1507)", MQRC_NONE, "remote.access",
                                "lab.example", 1507},
                      ParseCase{"CH/tcp/10.1.2.3", MQRC_NONE, "CH", "10.1.2.3", 1414},
                      ParseCase{" CH / TCP / host ( 1505 ) ", MQRC_NONE, "CH", "host", 1505},
                      ParseCase{"CH/TCP/a(1505),b(1506)", MQRC_NONE, "CH", "a", 1505},
                      ParseCase{"CH/TCP/[::1](1505)", MQRC_NONE, "CH", "[::1]", 1505},
                      ParseCase{"CH/LU62/host(1505)", MQRC_HOST_NOT_AVAILABLE, "", "", 0},
                      ParseCase{"CH/TCP/host(0)", MQRC_HOST_NOT_AVAILABLE, "", "", 0},
                      ParseCase{"CH/TCP/host(70000)", MQRC_HOST_NOT_AVAILABLE, "", "", 0},
                      ParseCase{"CH/TCP/host(15x5)", MQRC_HOST_NOT_AVAILABLE, "", "", 0},
                      ParseCase{"CH/TCP/host(1505", MQRC_HOST_NOT_AVAILABLE, "", "", 0},
                      ParseCase{"CH/TCP/(1505)", MQRC_HOST_NOT_AVAILABLE, "", "", 0},
                      ParseCase{"CH/TCP/", MQRC_HOST_NOT_AVAILABLE, "", "", 0},
                      ParseCase{"host(1505)", MQRC_Q_MGR_NAME_ERROR, "", "", 0},
                      ParseCase{"", MQRC_Q_MGR_NAME_ERROR, "", "", 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ChannelEnvironment, UnsetMqServerIsQueueManagerNameError) {
    // MQSERVER is saved and put back at the end, so later tests in the process see it unchanged.
    const char* saved = std::getenv("MQSERVER");
    const std::string keep = saved ? saved : "";
    unsetenv("MQSERVER");
    CChannel channel;
    EXPECT_EQ(CChannel::fromEnvironment(channel).reason, MQRC_Q_MGR_NAME_ERROR);
    setenv("MQSERVER", "remote.access/TCP/127.0.0.1(1509)", 1);
    ASSERT_TRUE(CChannel::fromEnvironment(channel).ok());
    // The connection name is the part after the transport: the host with its port in parentheses.
    EXPECT_EQ(channel.connectionName(), "127.0.0.1(1509)");
    if (saved)
        setenv("MQSERVER", keep.c_str(), 1);
    else
        unsetenv("MQSERVER");
}

TEST(MessageFields, FixedLengthFieldsAreCutToTheirLength) {
    CMessage m;
    // The expected value shows the text is cut to the field's fixed length, so the tail is
    // dropped.
    m.setApplicationIdData(std::string(40, 'a') + "tail");
    EXPECT_EQ(m.applicationIdData(), std::string(MQ_APPL_IDENTITY_DATA_LENGTH, 'a'));
    m.setApplicationIdData(std::string(MQ_APPL_IDENTITY_DATA_LENGTH, 'b'));
    EXPECT_EQ(m.applicationIdData().size(), MQ_APPL_IDENTITY_DATA_LENGTH);
    m.setReplyToQueueName(std::string(60, 'q'));
    EXPECT_EQ(m.replyToQueueName().size(), MQ_Q_NAME_LENGTH);
    m.setMessageId(std::string(30, '\x01'));
    EXPECT_EQ(m.messageId().size(), MQ_MSG_ID_LENGTH);
    m.setFormat("MQSTR");
    EXPECT_EQ(m.format(), MQFMT_STRING);
    // A 13-character format keeps only its first 8 characters, "TOOLONGF".
    m.setFormat("TOOLONGFORMAT");
    EXPECT_EQ(m.format(), "TOOLONGF");
}

TEST(MessageFields, DefaultsAreThoseOfAnEmptyDescriptor) {
    const CMessage m;
    EXPECT_EQ(m.format(), MQFMT_NONE);
    EXPECT_EQ(m.encoding(), MQENC_NATIVE);
    EXPECT_EQ(m.characterSet(), MQCCSI_Q_MGR);
    EXPECT_EQ(m.expiry(), MQEI_UNLIMITED);
    EXPECT_EQ(m.dataLength(), 0u);
}

TEST(OptionValues, CombineToThePublishedValues) {
    // Each combination of flags must equal the listed value, so a change to any one flag's value
    // fails here.
    EXPECT_EQ(MQOO_INPUT_AS_Q_DEF | MQOO_INQUIRE | MQOO_FAIL_IF_QUIESCING, 0x2021);
    EXPECT_EQ(MQOO_OUTPUT | MQOO_FAIL_IF_QUIESCING, 0x2010);
    EXPECT_EQ(MQOO_INPUT_SHARED | MQOO_SAVE_ALL_CONTEXT | MQOO_FAIL_IF_QUIESCING, 0x2082);
    EXPECT_EQ(MQOO_OUTPUT | MQOO_PASS_ALL_CONTEXT | MQOO_FAIL_IF_QUIESCING, 0x2210);
    EXPECT_EQ(MQGMO_WAIT | MQGMO_FAIL_IF_QUIESCING | MQGMO_COMPLETE_MSG, 0x12001);
    EXPECT_EQ(MQGMO_WAIT | MQGMO_BROWSE_FIRST | MQGMO_FAIL_IF_QUIESCING | MQGMO_COMPLETE_MSG,
              0x12011);
}

} // namespace
