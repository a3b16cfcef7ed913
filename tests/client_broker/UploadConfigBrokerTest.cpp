// The configuration report's three messages, read back from the queues of
// the test broker.

#include "client/UploadConfig.h"
#include "common/Configuration.h"
#include "tests/client_broker/ClientQueues.h"

#include <gtest/gtest.h>

namespace {

class UploadConfigBrokerTest : public kv::test::ClientQueues {
protected:
    // The stored configuration is read first. The three report queues, the site and the pass
    // phrase are then set over it.
    void SetUp() override {
        ClientQueues::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        config.read();
        html = queue();
        xml = queue();
        scheduler = queue();
        config.setHTMLConfigQueue(html);
        config.setXMLConfigQueue(xml);
        config.setSchedulerConfigQueue(scheduler);
        config.setPlainQueue("Vel0042");
        config.setPassPhrase("AB12-CD34-EF56-7890");
    }

    CConfiguration config;
    std::string html, xml, scheduler;
};

// Each of the three writers is expected to put exactly one message on its own queue.
TEST_F(UploadConfigBrokerTest, EachReportGoesToItsQueue) {
    CUploadConfig upload(config);
    upload.WriteConfigAsHTML();
    upload.WriteConfigAsXML();
    upload.WriteSchedulerSite();

    const auto page = takeAll(html);
    ASSERT_EQ(page.size(), 1u);
    // rfind with position 0 only matches at the start, so this checks that the page begins with
    // the site tag and title.
    EXPECT_EQ(
        page[0].rfind("<XavSite=Vel0042><html>\n<head>\n<title>Vel0042 - Configuration file ", 0),
        0u);
    const std::string end =
        "<br><br><font face='Arial, Helvetica'><center>End Of Report</center></font>"
        "</body></html>\n";
    ASSERT_GE(page[0].size(), end.size());
    EXPECT_EQ(page[0].substr(page[0].size() - end.size()), end);
    // The page embeds the same scheduler table the object builds on its own.
    EXPECT_NE(page[0].find(upload.BuildSchedulerTable()), std::string::npos);

    const auto text = takeAll(xml);
    ASSERT_EQ(text.size(), 1u);
    // The file the client would write now, but for the pass phrase, which
    // stays on the site.
    ASSERT_TRUE(config.write());
    std::string expected = readFile("c:\\xav\\config\\KavrenConfig.xml");
    const size_t phrase = expected.find("AB12-CD34-EF56-7890");
    ASSERT_NE(phrase, std::string::npos);
    // The pass phrase has 19 characters. Only its first place in the file is replaced with eight
    // asterisks, which is how the sent XML is expected to differ from the file.
    expected.replace(phrase, 19, "********");
    EXPECT_EQ(text[0], expected);

    EXPECT_EQ(takeAll(scheduler), std::vector<std::string>{"<SITE>Vel0042</SITE>\r\n"});
    for (const char* line : {"WriteConfigAsHTML()", "BuildHeader()", "WriteConfigAsXML()"})
        EXPECT_TRUE(logHas(line)) << line;
}

// With an empty site, the HTML and XML reports are not sent, but the scheduler message still goes
// out with an empty SITE element.
TEST_F(UploadConfigBrokerTest, WithoutASiteOnlyTheSchedulerMessageIsSent) {
    config.setPlainQueue("");
    CUploadConfig upload(config);
    upload.WriteConfigAsHTML();
    upload.WriteConfigAsXML();
    upload.WriteSchedulerSite();
    EXPECT_TRUE(takeAll(html).empty());
    EXPECT_TRUE(takeAll(xml).empty());
    EXPECT_EQ(takeAll(scheduler), std::vector<std::string>{"<SITE></SITE>\r\n"});
    EXPECT_TRUE(logHas("ERROR - No Site code yet."));
    EXPECT_TRUE(logHas("No Site code yet."));
}

} // namespace
