// The outbox's notes as the next run meets them: what they keep is counted,
// the results they name are known as filed, a note that only named results
// goes once read, and one that cannot be read (a power cut before its sync)
// is set aside once instead of stopping the outbox.
#include "client/AckOutbox.h"
#include "tests/support/LogFixture.h"

#include "platform/fs/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class AckOutboxTest : public kv::test::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        for (const char* f : {"c:\\xav\\path\\outbox", "c:\\xav\\path\\kept"})
            makeFolder(f);
    }
    std::vector<std::string> names(const char* folder) const {
        std::vector<std::string> out;
        for (const kv::fs::DirName& e : kv::fs::ListNames(folder))
            out.push_back(e.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    CAckOutbox outbox;
};

TEST_F(AckOutboxTest, NotesAreCountedAndNameTheirResultsInTheOrderWritten) {
    // A text with every byte a queue message may hold, line ends and tabs too.
    using namespace std::string_literals;
    const std::string msa = "MSH|^~\\&|Kavren^S\rMSA|AA|C1||||\r\n\t\0end"s;
    const std::string first = outbox.Keep({"d1", "d2"}, {{"d3", "hl7.ack", msa}});
    const std::string second =
        outbox.Keep({}, {{"", "pit_acks_Xav.raw", "Site|0001"}, {"d4", "srv.cmd", ""}});
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_LT(first, second);
    EXPECT_EQ(names("c:\\xav\\path\\outbox"),
              (std::vector<std::string>{"000000000001.acks", "000000000002.acks"}));
    EXPECT_EQ(outbox.Waiting(), 3u);
    for (const char* digest : {"d1", "d2", "d3", "d4"})
        EXPECT_TRUE(outbox.FiledBefore(digest)) << digest;
    for (const char* digest : {"d5", ""})
        EXPECT_FALSE(outbox.FiledBefore(digest)) << digest;

    outbox.Discard(first);
    EXPECT_EQ(outbox.Waiting(), 2u);
    EXPECT_FALSE(outbox.FiledBefore("d1"));
}

TEST_F(AckOutboxTest, ANoteOfResultsOnlyGoesAndANoteCutShortIsSetAsideOnce) {
    ASSERT_FALSE(outbox.Keep({"d1"}, {}).empty());
    const std::string cut = outbox.Keep({}, {{"d2", "q", "0123456789"}});
    std::string text = readFile(cut);
    writeFile(cut, text.substr(0, text.size() - 4));

    outbox.SendKept(); // nothing to put: no queue manager is asked
    // The note of results alone goes once the run has collected.
    EXPECT_EQ(names("c:\\xav\\path\\outbox"), std::vector<std::string>{"000000000001.acks"});
    outbox.DiscardSpent();
    EXPECT_TRUE(names("c:\\xav\\path\\outbox").empty());
    EXPECT_EQ(names("c:\\xav\\path\\kept"), std::vector<std::string>{"000000000002.acks"});
    EXPECT_TRUE(errorLogged("ERROR - Acknowledgements [" + cut + "] cannot be read - kept as " +
                            "[c:\\xav\\path\\kept\\000000000002.acks]"));
    // The results of the note that went are still known to this run.
    EXPECT_TRUE(outbox.FiledBefore("d1"));
    EXPECT_EQ(outbox.Waiting(), 0u);
}

// The group may add files to the outbox, and link one of the account's
// (a log, a backup it filled) into it: a note is read, sent and placed only
// when it is a file of the suite's with one name. Another account's is kept
// aside; one with a second name stays for an administrator.
TEST_F(AckOutboxTest, OnlyNotesTheSuiteWroteAreRead) {
    const struct {
        const char* what;
        std::function<void(const std::string& host)> change;
        const char* line; // empty: read as the suite's
        bool stays;
    } kCases[] = {
        {"as written", [](const std::string&) {}, "", true},
        {"another account's",
         [](const std::string& host) { ASSERT_EQ(::chown(host.c_str(), 65534, 65534), 0); },
         "] were not written by the suite - kept as [c:\\xav\\path\\kept\\", false},
        {"with a second name",
         [this](const std::string& host) {
             ASSERT_EQ(::link(host.c_str(), (this->host("c:\\xav\\path") + "/x").c_str()), 0);
         },
         "] have a second name, which another account may have given them - left for an "
         "administrator",
         true},
        // As an earlier version wrote its notes: the group's to write too.
        {"open to the group",
         [](const std::string& host) { ASSERT_EQ(::chmod(host.c_str(), 0660), 0); }, "", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another account's" && ::geteuid() != 0)
            continue; // only root gives a file away
        for (const char* f : {"c:\\xav\\path\\outbox", "c:\\xav\\path\\kept"}) {
            std::filesystem::remove_all(host(f));
            makeFolder(f);
        }
        std::filesystem::remove(host("c:\\xav\\path") + "/x");
        const std::string note = outbox.Keep({"d1"}, {{"d2", "q", "text"}});
        ASSERT_FALSE(note.empty());
        struct stat written {};
        ASSERT_EQ(::stat(host(note).c_str(), &written), 0);
        EXPECT_EQ(written.st_mode & 07777, 0640u);
        c.change(host(note));

        const auto said = [&] {
            const std::string text = logText();
            const std::string line = "|ERROR |Acknowledgements [" + note + c.line;
            size_t n = 0;
            for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
                ++n;
            return n;
        };
        const size_t before = said();
        CAckOutbox next;
        EXPECT_TRUE(next.FinishPlacing().empty());
        const bool read = *c.line == '\0';
        EXPECT_EQ(next.Waiting(), read ? 1u : 0u);
        EXPECT_EQ(next.FiledBefore("d1"), read);
        EXPECT_EQ(names("c:\\xav\\path\\outbox").size(), c.stays ? 1u : 0u);
        if (!read) {
            EXPECT_EQ(said(), before + 1);
        }
    }
}

} // namespace
