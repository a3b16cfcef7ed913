// Filing of one decrypted result: names, backups, copies, delivery, the
// content handlers, results kept when they cannot be delivered, and the
// purge of old backups.

#include "client/PathResults.h"
#include "client/CommandFileOrigin.h"
#include "client/WorkFolder.h"
#include "tests/client/FilingFixture.h"

#include "platform/fs/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <functional>

namespace {

using kv::test::FilingFixture;
using kv::test::RunRecord;

const std::string kPitBody = "001 HEADER\n" + kv::test::RunRecord("1234") + "\n" +
                             kv::test::SiteRecord("VEL0042") + "\n009 END\n999\n";

// The copy with CR LF line ends that PIT files are filed as: the data file
// class ends the last line, or adds an empty one after a closing line end.
std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out + "\r\n";
}

class PathResultsTest : public FilingFixture {
protected:
    // Files one result and returns what the console got.
    std::string file(CDataFile& data) {
        CPathResults filing(maker());
        testing::internal::CaptureStdout();
        filing.ProcessResultFile(data);
        return testing::internal::GetCapturedStdout();
    }
    bool auditHas(const std::string& line) const {
        const auto a = auditMessages();
        return std::find(a.begin(), a.end(), line) != a.end();
    }
};

TEST_F(PathResultsTest, PitIsBackedUpCopiedDeliveredAndAcknowledged) {
    config().setCopy2Folder(1, "c:\\copy1");
    config().setCopy2Folder(3, "c:\\copy2\\"); // a closing backslash names the same folder
    CDataFile data = received("AES20180518-1.0", kPitBody);
    const std::string console = file(data);

    for (const char* f : {"c:\\xav\\path\\old\\path1234.pit", "c:\\copy1\\path1234.pit",
                          "c:\\copy2\\path1234.pit", "c:\\results\\path1234.pit"})
        EXPECT_EQ(readFile(f), Crlf(kPitBody)) << f;
    EXPECT_TRUE(namesIn("c:\\di").empty());
    // The received file is the caller's; the CR LF copy is gone.
    EXPECT_EQ(namesIn("c:\\xav\\path\\tmp"), std::vector<std::string>{"AES20180518-1.0"});

    ASSERT_EQ(puts().size(), 2u);
    EXPECT_EQ(puts()[0].first, "server.cmd");
    EXPECT_NE(puts()[0].second.find(
                  "<RunDetails site=\"Vel0042\" extractedSite=\"VEL0042\" runNumber=\"1234\" />"),
              std::string::npos);
    EXPECT_EQ(puts()[1], (std::pair<std::string, std::string>{"pit_acks_Vel.raw", "VEL0042|1234"}));

    EXPECT_NE(console.find(" [Content - PIT] [Backing Up PIT File - path1234.pit]\n"),
              std::string::npos);
    EXPECT_NE(console.find("Copy <1> c:\\copy1> (PIT) [path1234.pit]\n"), std::string::npos);
    EXPECT_NE(console.find("Copy <3> c:\\copy2\\> (PIT) [path1234.pit]\n"), std::string::npos);
    EXPECT_NE(console.find("[Copy PIT file to Results Folder -path1234.pit]\n"), std::string::npos);
    EXPECT_NE(console.find("Message [Send PIT ACK - Vel]\n"), std::string::npos);
    for (const char* line :
         {"Results file has been Backed up.", "Additional copies saved as requested",
          "Results file copied to destination.", "Check for ACKs for Velmont"})
        EXPECT_TRUE(logHas(line)) << line;
    EXPECT_TRUE(auditHas("Path. extract for site: Vel0042"));
}

TEST_F(PathResultsTest, DiagnosticImagingPitGoesToTheDiFolderWithoutLaboratoryAck) {
    config().setCopy2Folder(1, "c:\\copy1");
    CDataFile data = received("di.in", "001\n" + RunRecord("1234") + "\n005 RouterFlag: DI\n009\n");
    const std::string console = file(data);
    EXPECT_TRUE(exists("c:\\xav\\path\\old\\path1234.pit"));
    EXPECT_TRUE(exists("c:\\copy1\\path1234.pit"));
    EXPECT_EQ(namesIn("c:\\di"), std::vector<std::string>{"di1234.pit"});
    EXPECT_TRUE(namesIn("c:\\results").empty());
    EXPECT_NE(console.find("Copy to DI Results Folder -di1234.pit]\n"), std::string::npos);
    EXPECT_NE(console.find("Generating XDI Acknowledgement\n"), std::string::npos);
    for (const auto& put : puts())
        EXPECT_EQ(put.first.rfind("pit_acks_", 0), std::string::npos) << put.first;
    EXPECT_TRUE(logHas("DI Results file copied to DI Folder."));
}

TEST_F(PathResultsTest, SecondPitOfTheSameRunReplacesTheFirst) {
    CDataFile first = received("a", kPitBody);
    file(first);
    const std::string second = "001 SECOND\n" + RunRecord("1234") + "\n";
    CDataFile data = received("b", second);
    file(data);
    EXPECT_EQ(readFile("c:\\results\\path1234.pit"), Crlf(second));
    EXPECT_EQ(readFile("c:\\xav\\path\\old\\path1234.pit"), Crlf(second));
}

TEST_F(PathResultsTest, PitWithoutRunRecordIsPath0000AndGetsAnEmptyLaboratoryAck) {
    config().setPitAckState("no");
    CDataFile data = received("x", "001\n004 SITE     VEL0042\n");
    file(data);
    EXPECT_TRUE(exists("c:\\results\\path0000.pit"));
    EXPECT_EQ(puts(), (kv::test::Puts{{"pit_acks_Vel.raw", ""}}));
}

TEST_F(PathResultsTest, Hl7IsNamedByItsFirstMsh) {
    config().setCopy2Folder(2, "c:\\copy2");
    const std::string hl7 = "MSH|^~\\&|LAB|FAC|RCV|RFAC|20180518||ORU^R01|C1|P|2.3|42\r"
                            "PID|1||||SMITH^JOHN\r";
    CDataFile data = received("h", hl7);
    const std::string console = file(data);
    for (const char* f :
         {"c:\\xav\\path\\old\\hl7_42.oru", "c:\\copy2\\hl7_42.oru", "c:\\results\\hl7_42.oru"})
        EXPECT_EQ(readFile(f), hl7) << f;
    EXPECT_NE(console.find("Copy <2> (HL7) [hl7_42.oru]\n"), std::string::npos);
    EXPECT_NE(console.find(" [Copy HL7 file to Results Folder -hl7_42.oru]\n [Content - HL7]"),
              std::string::npos);
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(puts()[0].first, "hl7.acks");
    EXPECT_TRUE(logHas("Destination HL7 Results file [hl7_42.oru]"));
}

TEST_F(PathResultsTest, Hl7WithoutMshGetsOnlyTheTemporaryBackup) {
    config().setCopy2Folder(1, "c:\\copy1");
    CDataFile data = received("h.in", "FHS|^~\\&|LAB\rPID|1\rFTS|1\r");
    file(data);
    EXPECT_TRUE(namesIn("c:\\copy1").empty());
    EXPECT_TRUE(namesIn("c:\\results").empty());
    EXPECT_TRUE(namesIn("c:\\xav\\path\\old").empty());
    // The temporary backup is all that is kept of it: it is kept aside,
    // with the results that no purge removes.
    EXPECT_EQ(namesIn("c:\\xav\\path\\tmp"), std::vector<std::string>{"h.in"});
    const auto kept = namesIn("c:\\xav\\path\\kept\\results");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].ends_with(".txt")) << kept[0];
    EXPECT_TRUE(warningLogged("WARNING - Result kept only as [c:\\xav\\path\\kept\\results\\" +
                              kept[0] + "]"));
    EXPECT_TRUE(logHas("WARNING - No HL7 segments present"));
    EXPECT_TRUE(logHas("WARNING - invalid HL7 message format"));
    CPathResults filing(maker());
    EXPECT_TRUE(filing.MoveToDestination(data));
}

TEST_F(PathResultsTest, XmlGoesToTheCommandFolderAndIsNotDelivered) {
    config().setCopy2Folder(1, "c:\\copy1");
    CDataFile data = received("cmd.in", "<?xml version=\"1.0\"?><Root/>");
    // As the scheduler starts the client: what it writes is the group's
    // unless it says otherwise.
    const mode_t umask = ::umask(007);
    const std::string console = file(data);
    ::umask(umask);
    EXPECT_EQ(namesIn("c:\\copy1"), std::vector<std::string>{"cmd.in"});
    EXPECT_NE(console.find("Copy <1> (\?\?\?) [cmd.in]\n"), std::string::npos);
    EXPECT_TRUE(logHas("WARNING - unsupported file format!"));
    const auto xml = namesIn("c:\\xav\\xfer\\xml");
    ASSERT_EQ(xml.size(), 1u);
    EXPECT_EQ(xml[0].size(), std::string("20180518164620-01234.xml").size());
    // Written as the command step carries out only the suite's own files.
    EXPECT_EQ(CCommandFileOrigin::Of("c:\\xav\\xfer\\xml\\" + xml[0]),
              CCommandFileOrigin::Origin::Suite);
    EXPECT_TRUE(namesIn("c:\\results").empty());
    for (const auto& line : auditMessages())
        EXPECT_EQ(line.rfind("File Download", 0), std::string::npos);
}

TEST_F(PathResultsTest, TwoXmlResultsInOneSecondBothReachTheCommandFolder) {
    CDataFile a = received("a.in", "<?xml version=\"1.0\"?><A/>");
    CDataFile b = received("b.in", "<?xml version=\"1.0\"?><B/>");
    CPathResults filing(maker());
    testing::internal::CaptureStdout();
    filing.HandleContent(a);
    filing.HandleContent(b);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(namesIn("c:\\xav\\xfer\\xml").size(), 2u);
}

TEST_F(PathResultsTest, OtherContentIsDeliveredUnderItsOwnNameWithAnAuditLine) {
    CDataFile data = received("report.bin", std::string("\x01\x02 binary", 9));
    const std::string console = file(data);
    EXPECT_EQ(readFile("c:\\results\\report.bin"), std::string("\x01\x02 binary", 9));
    EXPECT_TRUE(auditHas("File Download: [report.bin]"));
    EXPECT_NE(console.find("[Content - Unknown Type]\n"), std::string::npos);
    EXPECT_NE(console.find("Backing Up Binary File\n"), std::string::npos);
    EXPECT_TRUE(logHas("WARNING - No handler found for file"));
}

// The temporary backup of a result that is kept in a place of its own is a
// work file: it leaves with the filing. Only where it is all that was kept
// of the result (no results folder, or an HL7 file without MSH, above) does
// it stay.
TEST_F(PathResultsTest, TheTemporaryBackupLeavesOnceTheResultIsInItsPlaces) {
    struct Case {
        const char* what;
        std::string content;
        const char* results; // the results folder configured
    };
    const Case cases[] = {
        {"other content", "binary \x01 result", "c:\\results"},
        {"XML", "<?xml version=\"1.0\"?><Root/>", "c:\\results"},
        {"other content, kept for want of a results folder", "binary \x01 result", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& n : namesIn("c:\\xav\\path\\tmp"))
            kv::fs::DeleteFile("c:\\xav\\path\\tmp\\" + n);
        config().setResultsFolder(c.results);
        CDataFile data = received("in", c.content);
        const std::string console = file(data);
        EXPECT_NE(console.find(" [Creating Temp Backup]"), std::string::npos);
        std::vector<std::string> tmp = namesIn("c:\\xav\\path\\tmp");
        std::erase(tmp, "in"); // the received file is the caller's
        for (const std::string& n : tmp)
            EXPECT_EQ(n.find(".txt"), std::string::npos) << n;
    }
}

TEST_F(PathResultsTest, NamesFromOutsideStayPlainNamesInTheirFolder) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.bin", "report.bin"},
        {"..\\..\\xav\\bin\\Kavren", ".._.._xav_bin_Kavren"},
        {"c:\\windows\\x", "c__windows_x"},
        {"../etc/passwd", ".._etc_passwd"},
        {"..", "__"},
        {".", "_"},
        {"", "_"},
        {std::string("a\nb\x01", 4), "a_b_"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CPathResults::PlainName(in), out) << in;
    EXPECT_EQ(CPathResults::PlainName(std::string(5000, 'x')).size(), 120u);

    // A control id that tries to leave the results folder stays inside it.
    CDataFile data = received("h", "MSH|^~\\&|L|F|R|RF|T||ORU^R01|C|P|2.3|..\\..\\xav\\bin\\x\r");
    file(data);
    EXPECT_EQ(namesIn("c:\\results"), std::vector<std::string>{"hl7_.._.._xav_bin_x.oru"});
    EXPECT_FALSE(exists("c:\\xav\\bin\\x.oru"));
}

TEST_F(PathResultsTest, HugeHl7FieldsAreFiledUnderAShortName) {
    const std::string hl7 = "MSH|^~\\&|L|F|" + std::string(100000, 'R') + "|RF|T||ORU^R01|" +
                            std::string(70000, '7') + "|P|2.3|" + std::string(300, '9') + "\r";
    CDataFile data = received("h", hl7);
    file(data);
    const auto results = namesIn("c:\\results");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].size(), 120u);
    EXPECT_EQ(puts().size(), 1u);
}

TEST_F(PathResultsTest, BackupSettingOnlySwitchesBackupsOn) {
    config().setBackupFolder("");
    CDataFile data = received("a", kPitBody);
    CPathResults filing(maker());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(filing.MakeBackups(data));
    config().setBackupFolder("c:\\somewhere\\else");
    EXPECT_TRUE(filing.MakeBackups(data));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(logHas("No backups required."));
    EXPECT_EQ(namesIn("c:\\xav\\path\\old"), std::vector<std::string>{"path1234.pit"});
}

// A place that cannot take the result (a folder gone, a folder that may not
// be written) makes the filing a failure: nothing goes to the laboratory,
// nothing is left half-written, the log and the console name the place.
TEST_F(PathResultsTest, UnwritablePlaceFailsTheFilingAndAcknowledgesNothing) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string line; // on the console
    };
    const std::vector<Case> cases{
        {"missing results folder", [&] { config().setResultsFolder("c:\\gone"); },
         "ERROR - Result not written to [c:\\gone\\path1234.pit] - the folder [c:\\gone] does "
         "not exist"},
        // (A file where the folder should be: the tests may run as root,
        // whom a folder's mode does not stop.)
        {"copy folder that cannot be written",
         [&] {
             config().setResultsFolder("c:\\results");
             writeFile("c:\\notafolder", "x");
             config().setCopy2Folder(2, "c:\\notafolder");
         },
         "ERROR - Result not written to [c:\\notafolder\\path1234.pit]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        CDataFile data = received("a", kPitBody);
        CPathResults filing(maker());
        testing::internal::CaptureStdout();
        const bool filed = filing.ProcessResultFile(data);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(filed);
        EXPECT_TRUE(puts().empty());
        EXPECT_TRUE(errorLogged(c.line));
        EXPECT_NE(console.find(c.line + "\n"), std::string::npos);
        for (const auto& n : namesIn("c:\\xav\\path\\tmp"))
            EXPECT_EQ(n.find(".undelivered"), std::string::npos) << n;
        // Filed whole or not at all: no place the practice system takes
        // from holds any of it, under its name or a work name.
        EXPECT_TRUE(namesIn("c:\\results").empty());
        for (const char* folder : {"c:\\results", "c:\\xav\\path\\old"})
            for (const std::string& n : namesIn(folder))
                EXPECT_NE(n.front(), '.') << folder << "\\" << n;
    }
}

TEST_F(PathResultsTest, EmptyDiFolderKeepsTheDiResult) {
    config().setDiResultsFolder("");
    CDataFile data = received("a", "001\n" + RunRecord("0007") + "\n005 RouterFlag: DI\n");
    file(data);
    const auto kept = namesIn("c:\\xav\\path\\kept\\results");
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](const std::string& n) {
        return n.find(".undelivered") != std::string::npos;
    }));
    EXPECT_TRUE(namesIn("c:\\results").empty());
}

TEST_F(PathResultsTest, EmbeddedDataIsUnpackedAndNotFiled) {
    CDataFile data = received("ed", "001\n" + RunRecord("1234") +
                                        "\n005 RouterFlag: ED\n009\n"
                                        "400             scan.txt\n"
                                        "402             ASCII\n409\n411 4142\n449\n499\n");
    const std::string console = file(data);
    EXPECT_EQ(readFile("c:\\results\\scan.txt"), "AB");
    EXPECT_FALSE(exists("c:\\results\\path1234.pit"));
    EXPECT_TRUE(namesIn("c:\\xav\\path\\old").empty());
    EXPECT_EQ(namesIn("c:\\xav\\path\\tmp"), std::vector<std::string>{"ed"});
    EXPECT_NE(console.find("Processing Embedded data in PIT file\n"), std::string::npos);
}

TEST_F(PathResultsTest, EmbeddedDataThatCannotBeUnpackedKeepsThePit) {
    CDataFile data = received("ed", "001\n005 RouterFlag: ED\n402             ascii\n");
    file(data);
    // The received file is the collector's to remove; the CR LF copy is kept.
    EXPECT_EQ(namesIn("c:\\xav\\path\\tmp"), std::vector<std::string>{"ed"});
    EXPECT_EQ(namesIn("c:\\xav\\path\\kept\\results").size(), 1u);
    const auto messages = logMessages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("Embedded data not extracted - PIT file kept as [", 0) == 0;
    }));
}

class PurgeTest : public FilingFixture {
protected:
    void aged(const std::string& name, int days, const std::string& folder = "c:\\backup") {
        const std::string path = folder + "\\" + name;
        writeFile(path, "x");
        const std::time_t when = std::time(nullptr) - days * 86400L;
        ASSERT_TRUE(kv::fs::SetFileTimes(path, when, when));
        ASSERT_TRUE(kv::fs::SetCreationTimeForTests(path, when));
    }
    std::string purge() {
        CPathResults filing(maker());
        testing::internal::CaptureStdout();
        filing.PurgeOldResults();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(PurgeTest, FilesOlderThanTheDaysGoAndYoungerOnesStay) {
    aged("old.pit", 8);
    aged("young.pit", 6);
    makeFolder("c:\\backup\\sub");
    const std::string console = purge();
    EXPECT_EQ(namesIn("c:\\backup"), (std::vector<std::string>{"sub", "young.pit"}));
    EXPECT_EQ(console, "Purging old result files\n========================\n"
                       "old.pit                    <- Purged!\n"
                       "young.pit                   - Keep\n");
    EXPECT_TRUE(logHas("Purge Results File [old.pit]"));
}

// What runs kept for an administrator goes after as many days as the
// backups, whether or not backups are kept.
TEST_F(PurgeTest, KeptMessagesGoAfterTheDaysToo) {
    for (const char* backups : {"c:\\backup", ""}) {
        SCOPED_TRACE(backups);
        config().setBackupFolder(backups);
        aged("AES20260101-00001.0", 8, "c:\\xav\\path\\kept");
        aged("AES20260110-00001.0", 6, "c:\\xav\\path\\kept");
        const std::string console = purge();
        EXPECT_EQ(namesIn("c:\\xav\\path\\kept"), std::vector<std::string>{"AES20260110-00001.0"});
        EXPECT_TRUE(console.ends_with("AES20260101-00001.0        <- Purged!\n"
                                      "AES20260110-00001.0         - Keep\n"))
            << console;
        EXPECT_TRUE(logHas("Purge Results File [AES20260101-00001.0]"));
    }
    config().setDaysTillPurge(0);
    aged("old", 30, "c:\\xav\\path\\kept");
    purge();
    EXPECT_TRUE(exists("c:\\xav\\path\\kept\\old"));
}

// What the filing keeps of a result that it could keep nowhere else (an
// HL7 result without MSH, a result without a results folder) is the only
// copy of it: no purge removes it, however old. A message that gave no
// result may go, as many days after it was kept as the backups: a move into
// the kept folder keeps the file's creation, which does not count.
TEST_F(PurgeTest, TheOnlyCopyOfAResultStaysAndAKeptMessageCountsFromTheDayKept) {
    config().setResultsFolder("");
    for (const char* result : {"FHS|^~\\&|LAB\rPID|1\rFTS|1\r", "binary \x01 result"}) {
        CDataFile data = received("in", result);
        CPathResults filing(maker());
        testing::internal::CaptureStdout();
        filing.ProcessResultFile(data);
        testing::internal::GetCapturedStdout();
    }
    // Where the log says each was kept.
    std::vector<std::string> kept;
    for (const std::string& m : logMessages())
        for (const char* said : {"Result kept only as [", "Result not delivered - kept as ["})
            if (m.rfind(said, 0) == 0)
                kept.push_back(
                    m.substr(std::string(said).size(), m.size() - std::string(said).size() - 1));
    ASSERT_EQ(kept.size(), 2u);
    // A message an administrator may want, received long ago and kept today.
    writeFile("c:\\xav\\path\\tmp\\R1.txt", "cannot be decrypted");
    const std::time_t received = std::time(nullptr) - 30 * 86400L;
    ASSERT_TRUE(kv::fs::SetFileTimes("c:\\xav\\path\\tmp\\R1.txt", received, received));
    ASSERT_TRUE(kv::fs::SetCreationTimeForTests("c:\\xav\\path\\tmp\\R1.txt", received));
    ASSERT_EQ(CWorkFolder::KeepAside("c:\\xav\\path\\tmp\\R1.txt"), "c:\\xav\\path\\kept\\R1.txt");

    // Two days past the purge days.
    for (const std::string& path : kept) {
        const size_t slash = path.rfind('\\');
        aged(path.substr(slash + 1), 7 + 2, path.substr(0, slash));
    }
    purge();
    for (const std::string& path : kept)
        EXPECT_TRUE(exists(path)) << path;
    EXPECT_TRUE(exists("c:\\xav\\path\\kept\\R1.txt"));
    // Kept 8 days ago, it goes; the results stay.
    aged("R1.txt", 8, "c:\\xav\\path\\kept");
    purge();
    EXPECT_FALSE(exists("c:\\xav\\path\\kept\\R1.txt"));
    for (const std::string& path : kept)
        EXPECT_TRUE(exists(path)) << path;
}

TEST_F(PurgeTest, NoPurgeDayOrANegativeOneDeletesNothing) {
    aged("old.pit", 30);
    for (int days : {0, -3}) {
        config().setDaysTillPurge(days);
        EXPECT_EQ(purge(), "");
    }
    EXPECT_EQ(namesIn("c:\\backup"), std::vector<std::string>{"old.pit"});
    EXPECT_TRUE(logHas("No Purge Day set?"));
}

TEST_F(PurgeTest, MissingBackupFolderIsReported) {
    config().setBackupFolder("c:\\nowhere");
    EXPECT_EQ(purge(), "");
    EXPECT_TRUE(logHas("Backup Folder path does not exist"));
    config().setBackupFolder("");
    purge();
    EXPECT_TRUE(logHas("No backup Folder?"));
}

} // namespace
