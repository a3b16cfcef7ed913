// The exchange trays: the practice system's out-tray emptied into the
// staging folders, the laboratory's replies handed to its in-tray.

#include "client/InTray.h"
#include "client/OutTray.h"
#include "tests/support/LogFixture.h"

#include "platform/fs/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string kXfer = "c:\\xav\\xfer\\";

class TraysTest : public kv::test::LogFixture {
protected:
    void folders(std::initializer_list<const char*> names) {
        for (const char* n : names)
            makeFolder(kXfer + n);
    }
    void put(const std::string& file, const std::string& text) { writeFile(kXfer + file, text); }
    std::string at(const std::string& file) const { return readFile(kXfer + file); }
    bool has(const std::string& file) const { return exists(kXfer + file); }
    // The messages logged from `first` on, up to the end of the log.
    std::vector<std::string> messagesFrom(const std::string& first) const {
        auto m = logMessages();
        auto it = std::find(m.begin(), m.end(), first);
        return {it, m.end()};
    }
};

TEST_F(TraysTest, OutTraySendsOrdersAndAcknowledgementsToTheirStagingFolders) {
    folders({"outtray", "orders", "ack"});
    put("outtray\\a.orm", "order a");
    put("outtray\\B.ORM", "order b");
    put("outtray\\b.ack", "ack b");
    put("outtray\\note.txt", "stays");

    testing::internal::CaptureStdout();
    {
        COutTray tray;
        tray.Do();
    }
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(at("orders\\a.orm"), "order a");
    EXPECT_EQ(at("orders\\B.ORM"), "order b");
    EXPECT_EQ(at("ack\\b.ack"), "ack b");
    EXPECT_FALSE(has("outtray\\a.orm"));
    EXPECT_FALSE(has("outtray\\b.ack"));
    EXPECT_TRUE(has("outtray\\note.txt"));
    EXPECT_EQ(console, "ACK files present\nMove b.ack\n");

    const std::string tray = "c:\\xav\\xfer\\outtray\\";
    EXPECT_EQ(messagesFrom("COutTray()"),
              (std::vector<std::string>{
                  "COutTray()", "COutTray::Do()", "Outtray present - Collect files",
                  "Collect ORM files", "COutTray::MoveORMs()", "Move B.ORM",
                  "Moved File [" + tray + "B.ORM]", "Move a.orm", "Moved File [" + tray + "a.orm]",
                  "Last file processed.", "Collect ACK files", "COutTray::MoveACKs()",
                  "Moved File [" + tray + "b.ack]", "Last file processed.", "~COutTray()"}));
}

TEST_F(TraysTest, AMissingStagingFolderSwitchesOffOnlyItsPart) {
    struct Case {
        const char* staging;
        bool ordersMove, acksMove;
    } cases[] = {
        {"ack", false, true},
        {"orders", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.staging);
        TearDown();
        SetUp();
        folders({c.staging});
        put("outtray\\a.orm", "o");
        put("outtray\\b.ack", "a");
        testing::internal::CaptureStdout();
        COutTray().Do();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(has("orders\\a.orm"), c.ordersMove);
        EXPECT_EQ(has("outtray\\a.orm"), !c.ordersMove);
        EXPECT_EQ(has("ack\\b.ack"), c.acksMove);
        EXPECT_EQ(has("outtray\\b.ack"), !c.acksMove);
    }
}

TEST_F(TraysTest, WithoutAnOutTrayNothingIsCollected) {
    folders({"orders", "ack"});
    COutTray().Do();
    EXPECT_TRUE(logHas("No Outtray - Using Default"));
    EXPECT_FALSE(logHas("Outtray present - Collect files"));
    EXPECT_FALSE(has("outtray"));
}

TEST_F(TraysTest, AFileOfTheSameNameInTheTargetIsReplaced) {
    folders({"outtray", "orders", "ack", "intray", "orm_ack"});
    put("orders\\a.orm", "old order");
    put("outtray\\a.orm", "new order");
    put("intray\\r.orr", "old reply");
    put("orm_ack\\r.orr", "new reply");
    COutTray().Do();
    CInTray().Do();
    EXPECT_EQ(at("orders\\a.orm"), "new order");
    EXPECT_EQ(at("intray\\r.orr"), "new reply");
    EXPECT_FALSE(has("outtray\\a.orm"));
    EXPECT_FALSE(has("orm_ack\\r.orr"));
}

TEST_F(TraysTest, AFailedMoveIsLoggedAndTheNextFileStillMoves) {
    folders({"outtray", "orders"});
    put("outtray\\a.orm", "a");
    put("outtray\\b.orm", "b");
    // A folder of that name that is not empty cannot be replaced by a file.
    put("orders\\a.orm\\inside.txt", "x");
    // And a folder in the out-tray is no order, whatever its name.
    put("outtray\\c.orm\\inside.txt", "x");
    COutTray().Do();
    EXPECT_TRUE(logHas("File move failed [c:\\xav\\xfer\\outtray\\a.orm]"));
    EXPECT_EQ(at("outtray\\a.orm"), "a");
    EXPECT_EQ(at("orders\\b.orm"), "b");
    EXPECT_TRUE(has("outtray\\c.orm\\inside.txt"));
    EXPECT_FALSE(logHas("Move c.orm"));
}

TEST_F(TraysTest, InTrayTakesAcknowledgementsAndOrderResponses) {
    folders({"intray", "orm_ack"});
    put("orm_ack\\1.ack", "ack");
    put("orm_ack\\2.orr", "orr");
    put("orm_ack\\3.orm", "stays");
    testing::internal::CaptureStdout();
    CInTray().Do();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(at("intray\\1.ack"), "ack");
    EXPECT_EQ(at("intray\\2.orr"), "orr");
    EXPECT_TRUE(has("orm_ack\\3.orm"));
    EXPECT_EQ(messagesFrom("CInTray::Do()"),
              (std::vector<std::string>{"CInTray::Do()", "CInTray::MoveACKs()",
                                        "Moved File [c:\\xav\\xfer\\orm_ack\\1.ack]",
                                        "Last file processed.", "CInTray::MoveORRs()",
                                        "Moved File [c:\\xav\\xfer\\orm_ack\\2.orr]",
                                        "Last file processed.", "~CInTray()"}));
}

TEST_F(TraysTest, InTrayNeedsBothFolders) {
    folders({"orm_ack"});
    put("orm_ack\\1.ack", "ack");
    CInTray().Do();
    EXPECT_TRUE(has("orm_ack\\1.ack"));
    EXPECT_FALSE(has("intray"));

    ASSERT_TRUE(kv::fs::DeleteFile(kXfer + "orm_ack\\1.ack"));
    ASSERT_TRUE(kv::fs::RemoveDirectory(kXfer + "orm_ack"));
    folders({"intray"});
    CInTray().Do();
    EXPECT_FALSE(logHas("CInTray::MoveACKs()"));
    EXPECT_FALSE(has("orm_ack"));
}

} // namespace
