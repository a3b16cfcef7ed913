// PIT header scans, acknowledgements, the audit trail and embedded data
// files, on well-formed and damaged PIT files.

#include "client/ProcessPIT.h"
#include "client/PathResults.h"
#include "tests/client/FilingFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using kv::test::FilingFixture;
using kv::test::RunRecord;
using kv::test::SiteRecord;

// Fixture for CProcessPIT tests. It files text as "in.pit" and reads the audit log from a start
// index.
class ProcessPITTest : public FilingFixture {
protected:
    CDataFile pit(const std::string& text) { return received("in.pit", text); }
    // start is clamped to the log size, so a start past the end yields an empty vector.
    std::vector<std::string> auditFrom(size_t start) const {
        auto all = auditMessages();
        return {all.begin() + static_cast<long>(std::min(start, all.size())), all.end()};
    }

    // One header case: the input text, the expected BuildAck result and the expected isDI flag.
    struct HeaderCase {
        std::string text;
        std::string ack;
        bool di;
    };
    // Reads each text as a PIT file's header: the acknowledgement text and
    // the router flag it gives.
    void expectHeaders(const std::vector<HeaderCase>& cases) {
        // Each case gets a fresh CProcessPIT, so flags from an earlier case cannot carry over.
        // Read runs before BuildAck and isDI are checked.
        for (const auto& c : cases) {
            CDataFile f = pit(c.text);
            CProcessPIT p(maker());
            p.Read(f);
            EXPECT_EQ(p.BuildAck(f), c.ack) << c.text;
            EXPECT_EQ(p.isDI(), c.di) << c.text;
        }
    }
};

// Record 009 ends the header, so the second run, the second site and the ED flag are never read.
// BuildAck called twice gives the same 12 characters (7 + "|" + 4), so a repeat call does not add
// to the result.
TEST_F(ProcessPITTest, HeaderScanStopsAtTheEndOfTheHeader) {
    CDataFile f = pit("001\n" + RunRecord("1234") + "\n" + SiteRecord("VEL0042") +
                      "\n005 RouterFlag: DI\n009\n" + RunRecord("9999") + "\n" +
                      SiteRecord("OTHER99") + "\n005 RouterFlag: ED\n");
    CProcessPIT p(maker());
    p.Read(f);
    EXPECT_TRUE(p.isDI());
    EXPECT_FALSE(p.isED());
    EXPECT_EQ(p.BuildAck(f), "VEL0042|1234");
    EXPECT_EQ(p.BuildAck(f).size(), 12u);
}

TEST_F(ProcessPITTest, ShortAndMissingRecordsGiveEmptyFields) {
    // A record's value is read only when the record is long enough. In the third case a later 003
    // replaces an empty one, and a last record without LF still counts. The 26-byte string keeps
    // its NUL bytes (4 + 4 + 18), and the scan reads past them to find DI.
    expectHeaders({
        {"001\n", "", false},                      // no 003, 004, 005
        {"001\n003 SHORT\n004\n005\n", "", false}, // records too short
        {"001\n003\n004 SITE     VEL\n003 PATH RUN RECORD    12", "VEL|12", false},
        {"001\n" + RunRecord("1234") + "\n", "|1234", false},               // no site record
        {"001\n005 RouterFlag: DI \n" + RunRecord("0001"), "|0001", false}, // not whole
        {"", "", false},
        {std::string("001\n\0\0\0\n005 RouterFlag: DI", 26), "", true},
    });
}

// A record ends at LF; a CR just before the LF belongs to the line end, any
// other CR to the record, as a text-mode read takes them.
TEST_F(ProcessPITTest, LineEndsAreTakenAsTheTextModeTakesThem) {
    const std::string run = RunRecord("1234");
    const std::string site = SiteRecord("VEL0042");
    // The last two cases show that a CR inside a site value stays part of the value, and that
    // leading blank CRLF lines are passed over.
    expectHeaders({
        {"001\r\n" + run + "\r\n" + site + "\r\n005 RouterFlag: DI\r\n", "VEL0042|1234", true},
        {"001\n" + run + "\r\n" + site + "\n005 RouterFlag: DI", "VEL0042|1234", true},
        {"001\r\n005 RouterFlag: DI\r\r\n", "", false}, // one CR is the record's
        {"001\r\n005 RouterFlag: DI\r", "", false},     // a CR at the very end stays
        {"001\r\n005 Router\rFlag: DI\r\n", "", false},
        {"001\r\n004 SITE     VEL\r042\r\n" + run + "\r\n", "VEL\r042|1234", false},
        {"\r\n\r\n" + run + "\r\n", "|1234", false},
    });

    // A report record keeps its stray CR. The audit shows it escaped as \x0D.
    const size_t start = auditMessages().size();
    // Report names start at column 16 of a 021 record. So "021 PATIENT REPORT A" gives "RT A",
    // followed by the CR that was not part of the line end.
    CDataFile f = pit("001\r\n" + run + "\r\n021 PATIENT REPORT A\r\r\n029\r\n999\r\n");
    CProcessPIT p(maker());
    ASSERT_TRUE(p.GenerateReport(f));
    const auto audit = auditFrom(start);
    ASSERT_GE(audit.size(), 3u);
    EXPECT_EQ(audit[audit.size() - 2], "RT A\\x0D"); // the stray CR, shown not written
    EXPECT_EQ(audit.back(), "Number of patient reports: 1");
}

// A destination that refuses every message, as a full queue would.
class RefusingQueue : public CAckQueue {
public:
    // Put always returns false.
    bool Put(const std::string&, const std::string&) override { return false; }
};

// Every acknowledgement method, the signed one and the five laboratory ones, must return false
// when the put is refused.
TEST_F(ProcessPITTest, AnAcknowledgementNotSentIsReported) {
    CProcessPIT p([] { return std::make_unique<RefusingQueue>(); });
    CDataFile f = pit("001\n" + RunRecord("1234") + "\n" + SiteRecord("DNV0042") + "\n");
    // Member-function pointers let one loop call each method on the same processor and file.
    const std::vector<std::pair<const char*, bool (CProcessPIT::*)(CDataFile&)>> acks{
        {"signed", &CProcessPIT::Ack}, {"Vel", &CProcessPIT::VelAck},
        {"Ruo", &CProcessPIT::RuoAck}, {"Kep", &CProcessPIT::KepAck},
        {"Xav", &CProcessPIT::XavAck}, {"Tol", &CProcessPIT::TolAck}};
    testing::internal::CaptureStdout();
    for (const auto& [name, ack] : acks)
        EXPECT_FALSE((p.*ack)(f)) << name;
    testing::internal::GetCapturedStdout();
}

// Ack fails when the file has no 003 run record. The ED flag in that file is then not set, and
// nothing is put.
TEST_F(ProcessPITTest, SignedAckNeedsARunNumber) {
    CProcessPIT p(maker());
    CDataFile none = pit("001\n" + SiteRecord("VEL0042") + "\n005 RouterFlag: ED\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(p.Ack(none));
    EXPECT_FALSE(p.isED()); // flags stay as they were
    EXPECT_TRUE(puts().empty());

    CDataFile f =
        pit("001\n" + RunRecord("1234") + "\n" + SiteRecord("VEL0042") + "\n005 RouterFlag: ED\n");
    EXPECT_TRUE(p.Ack(f));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Message [PIT ACK]\n");
    EXPECT_TRUE(p.isED());
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(puts()[0].first, "server.cmd");
    EXPECT_NE(puts()[0].second.find("<Acknowledgement type=\"PIT\" ><RunDetails site=\"Vel0042\" "
                                    "extractedSite=\"VEL0042\" runNumber=\"1234\" />\r\n"
                                    "</Acknowledgement>\r\n"),
              std::string::npos);
}

// The configured plain queue's three-letter prefix picks the queue. Vel, Ruo, Kep and Tol pick
// their own queues, and Dnv picks Xav. Xav, a lower-case "vel" and the two-letter "Ve" put
// nothing. HandleContent returns true in every case.
TEST_F(ProcessPITTest, LaboratoryAckGoesToTheQueueThatTheSitePrefixSelects) {
    struct Case {
        const char* site;
        const char* text; // file
        kv::test::Puts expected;
        const char* console;
    };
    const std::string good = "001\n" + RunRecord("1234") + "\n" + SiteRecord("VEL0042") + "\n";
    // With the "norun" file, Tol still puts an empty text while Kep puts nothing, so the handling
    // differs by prefix.
    const Case cases[] = {
        {"Vel0042",
         "good",
         {{"pit_acks_Vel.raw", "VEL0042|1234"}},
         "Message [Send PIT ACK - Vel]\n"},
        {"Ruo0042",
         "good",
         {{"pit_acks_Ruo.raw", "VEL0042|1234"}},
         "Message [Send PIT ACK - Ruo]\n"},
        {"Kep0042",
         "good",
         {{"pit_acks_Kep.raw", "VEL0042|1234"}},
         "Message [Send PIT ACK - Kep]\n"},
        {"Dnv0042",
         "good",
         {{"pit_acks_Xav.raw", "VEL0042|1234"}},
         "Message [Send PIT ACK - Xav]\n"},
        {"Tol0042",
         "good",
         {{"pit_acks_Tol.raw", "VEL0042|1234"}},
         "Message [Send PIT ACK - Tol]\n"},
        {"Xav0042", "good", {}, ""},
        {"vel0042", "good", {}, ""},
        {"Ve", "good", {}, ""},
        {"Tol0042", "norun", {{"pit_acks_Tol.raw", ""}}, "Message [Send PIT ACK - Tol]\n"},
        {"Kep0042", "norun", {}, ""},
    };
    config().setPitAckState("no");
    for (const auto& c : cases) {
        config().setPlainQueue(c.site);
        // The "norun" file has a site record but no run record and no final LF.
        CDataFile f = pit(std::string(c.text) == "good" ? good : "001\n" + SiteRecord("VEL0042"));
        CPathResults filing(maker());
        // Only the puts made by this case are compared, counted from before.
        const size_t before = puts().size();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(filing.HandleContent(f));
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(kv::test::Puts(puts().begin() + static_cast<long>(before), puts().end()),
                  c.expected)
            << c.site << " " << c.text;
        EXPECT_EQ(console, std::string("Processing PIT file for ACKS\nExtracting Patient List\n") +
                               c.console)
            << c.site << " " << c.text;
    }
}

// The 003 value is written from column 4 on, and the DR flag adds the Diabetes Register line. Each
// 029 logs the count of reports so far: 0 before any 021, then 2. The short "02" record is passed
// over, and 999 ends the scan, so the last 021 is not listed.
TEST_F(ProcessPITTest, ReportWritesTheAuditTrail) {
    CDataFile f = pit("001\n003 RUN DETAILS 18/05  1234\n" + SiteRecord("VEL0042") +
                      "\n005 RouterFlag: DR\n029\n021 REF0000001  SMITH JOHN\n"
                      "021 REF0000002  JONES MARY\n029\n02\n999\n021 AFTER THE END\n");
    const size_t start = auditMessages().size();
    CProcessPIT p(maker());
    EXPECT_TRUE(p.GenerateReport(f));
    EXPECT_EQ(auditFrom(start), (std::vector<std::string>{
                                    "Path. extract for site: Vel0042", "RUN DETAILS 18/05  1234",
                                    "Site code: VEL0042", "Diabetes Register PIT File!",
                                    "Number of patient reports: 0", "SMITH JOHN", "JONES MARY",
                                    "Number of patient reports: 2"}));
    EXPECT_FALSE(p.isDI());
    EXPECT_FALSE(kv::fs::Exists("c:\\xav\\web"));
}

TEST_F(ProcessPITTest, ReportSetsTheRouterFlagsAndFailsOnAMissingFile) {
    // Both router flags can be set from one file.
    CDataFile f = pit("001\n005 RouterFlag: DI\n005 RouterFlag: ED\n");
    CProcessPIT p(maker());
    EXPECT_TRUE(p.GenerateReport(f));
    EXPECT_TRUE(p.isDI());
    EXPECT_TRUE(p.isED());
    // This CDataFile names a file that was never filed, so opening it for reading fails. Both
    // GenerateReport and Process4xx then return false.
    CDataFile missing("c:\\xav\\path\\tmp", "gone.pit");
    EXPECT_FALSE(p.GenerateReport(missing));
    EXPECT_FALSE(p.Process4xx(missing));
    EXPECT_TRUE(logHas("ERROR - Failed to open Data File for READ"));
}

// Once c:\xav\web exists, GenerateReport writes at least one file there.
TEST_F(ProcessPITTest, ReportBuildsPagesWhenTheWebFolderExists) {
    makeFolder("c:\\xav\\web");
    CDataFile f = pit("001\n" + RunRecord("1234") + "\n" + SiteRecord("VEL0042") +
                      "\n020\n021 REF0000001  SMITH JOHN\n029\n999\n");
    CProcessPIT p(maker());
    EXPECT_TRUE(p.GenerateReport(f));
    EXPECT_FALSE(namesIn("c:\\xav\\web").empty());
}

class EmbeddedDataTest : public ProcessPITTest {
protected:
    // A PIT file with one embedded file of the given data records.
    static std::string Embedded(const std::string& name, const std::string& path,
                                const std::string& data, const std::string& encoding = "ASCII") {
        // The values of records 400 (name), 401 (path), 402 (encoding) and 403 (original size,
        // here always 2) start at column 16. 409 opens the data and 449 closes the file.
        return "001\n005 RouterFlag: ED\n009\n400             " + name + "\n401             " +
               path + "\n402             " + encoding + "\n403             2\n409\n" + data +
               "449\n499\n";
    }
    // Each call files a new PIT file and uses a fresh processor, and returns what Process4xx
    // gives.
    bool unpack(const std::string& text) {
        CDataFile f = pit(text);
        CProcessPIT p(maker());
        return p.Process4xx(f);
    }
};

TEST_F(EmbeddedDataTest, HexPairsBecomeBytes) {
    // Hex is read in pairs after "411 ". A lone last digit makes its own byte, reading stops at
    // the first non-hex character, and no leading digit gives 0. So 300 'a' characters give 150
    // bytes of 0xaa, and "ff00" then "7e" give three bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"411 4142\n", "AB"},
        {"411 41\r\n", "A"}, // a carriage return ends the data
        {"411 41\r42\n", "A"},
        {"411 414\n", std::string("A\x04", 2)}, // a last single digit alone
        {"411 4G\n", std::string("\x04", 1)},   // read as far as it is hex
        {"411 G4\n", std::string("\0", 1)},     // no leading digit: 0
        {"411 ff00\n411 7e\n", std::string("\xff\0\x7e", 3)},
        {"411\n411 \n", std::string("", 0)},
        {"411 " + std::string(300, 'a') + "\n", std::string(150, '\xaa')},
    };
    // n numbers the output names so that each case writes a new file.
    int n = 0;
    for (const auto& [data, bytes] : cases) {
        const std::string name = "out" + std::to_string(++n) + ".bin";
        EXPECT_TRUE(unpack(Embedded(name, "", data))) << data;
        EXPECT_EQ(readFile("c:\\results\\" + name), bytes) << data;
    }
    const auto audit = auditMessages();
    // The logged original size is the 403 value, "2", not the count of bytes written.
    for (const char* line : {"Embedded Data File [out1.bin]", "Embedded Data Path []",
                             "Embedded Data Encoding [ASCII]", "Embedded Data Original Size [2]"})
        EXPECT_NE(std::find(audit.begin(), audit.end(), line), audit.end()) << line;
}

TEST_F(EmbeddedDataTest, OnlyAsciiEncodingIsAccepted) {
    // The encoding must be exactly "ASCII". A lower-case "ascii" is refused, no file is made, and
    // the last audit line names the error.
    EXPECT_FALSE(unpack(Embedded("a.bin", "", "411 41\n", "ascii")));
    EXPECT_FALSE(exists("c:\\results\\a.bin"));
    const auto audit = auditMessages();
    EXPECT_EQ(audit.back(), "Unknown encoding format");
}

TEST_F(EmbeddedDataTest, FilesWrittenBeforeABadEncodingStay) {
    // With no 401 record, both files go to c:\results. The B64 encoding of the second file fails
    // the call after the first file is complete.
    const std::string text = "001\n400             one.bin\n402             ASCII\n409\n411 31\n"
                             "449\n400             two.bin\n402             B64\n409\n411 32\n";
    EXPECT_FALSE(unpack(text));
    EXPECT_EQ(readFile("c:\\results\\one.bin"), "1");
    EXPECT_FALSE(exists("c:\\results\\two.bin"));
}

TEST_F(EmbeddedDataTest, EndOfFileEndsTheDataAndClosesTheOpenFile) {
    // The file ends with no 449 record and no final LF, yet the open file is closed and holds both
    // bytes.
    EXPECT_TRUE(unpack("001\n400             a.bin\n402             ASCII\n409\n411 3132"));
    EXPECT_EQ(readFile("c:\\results\\a.bin"), "12");
    // Two files without a closing record between them: both complete.
    EXPECT_TRUE(unpack("001\n400             b.bin\n402             ASCII\n409\n411 41\n"
                       "400             c.bin\n409\n411 42\n999\n411 43\n"));
    EXPECT_EQ(readFile("c:\\results\\b.bin"), "A");
    EXPECT_EQ(readFile("c:\\results\\c.bin"), "B");
}

TEST_F(EmbeddedDataTest, DataWithoutAnOpenFileIsPassedOver) {
    // 411 data with no file open is passed over, and a 400 with an empty name opens nothing.
    EXPECT_TRUE(unpack("001\n411 4142\n449\n400\n401\n403\n411\n499\n"));
    EXPECT_TRUE(namesIn("c:\\results").empty());
}

// A path is kept when it is c:\results or a folder below it (case-insensitive, with relative names
// taken under c:\results), or when it is the configured copy-2 folder. Any other path, including
// ".." escapes and the look-alike "c:\resultsX", falls back to c:\results with a warning.
TEST_F(EmbeddedDataTest, EmbeddedPathMustNameAResultFolder) {
    config().setCopy2Folder(2, "c:\\copy2");
    makeFolder("c:\\results\\images");
    makeFolder("c:\\xav\\bin");
    struct Case {
        std::string path;
        std::string name;
        std::string landsAt;
    };
    const Case cases[] = {
        {"c:\\results", "a.bin", "c:\\results\\a.bin"},
        {"C:\\RESULTS\\images", "b.bin", "c:\\results\\images\\b.bin"},
        {"images", "c.bin", "c:\\results\\images\\c.bin"},
        {"c:\\copy2\\", "d.bin", "c:\\copy2\\d.bin"},
        {"c:\\xav\\bin", "Kavren", "c:\\results\\Kavren"},
        {"c:\\results\\..\\xav\\bin", "e.bin", "c:\\results\\e.bin"},
        {"..\\xav\\bin", "f.bin", "c:\\results\\f.bin"},
        {"c:\\resultsX", "g.bin", "c:\\results\\g.bin"},
        {"c:\\results", "..\\xav\\bin\\h.bin", "c:\\results\\.._xav_bin_h.bin"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(unpack(Embedded(c.name, c.path, "411 4b\n"))) << c.path;
        EXPECT_EQ(readFile(c.landsAt), "K") << c.path;
    }
    // Nothing reaches c:\xav\bin, whichever path or name the case gave.
    EXPECT_TRUE(namesIn("c:\\xav\\bin").empty());
    EXPECT_TRUE(logHas("WARNING - Embedded Data Path outside the result folders - using "
                       "[c:\\results]"));
}

// An embedded file never replaces one already there, a filed result least
// of all: it takes the next free name, and the log says so. The same file
// filed again (a run that ended before its result left the queue) is not
// written a second time.
TEST_F(EmbeddedDataTest, AnEmbeddedFileNeverReplacesAFileThatIsThere) {
    writeFile("c:\\results\\path1234.pit", "the result");
    writeFile("c:\\results\\path1234_1.pit", "an earlier embedded file");
    // The numbering skips taken names: path1234_1.pit exists, so the new data is written as _2.
    EXPECT_TRUE(unpack(Embedded("path1234.pit", "", "411 4b\n")));
    EXPECT_EQ(readFile("c:\\results\\path1234.pit"), "the result");
    EXPECT_EQ(readFile("c:\\results\\path1234_1.pit"), "an earlier embedded file");
    EXPECT_EQ(readFile("c:\\results\\path1234_2.pit"), "K");
    EXPECT_TRUE(logHas("Embedded data file [c:\\results\\path1234.pit] exists - written as "
                       "[c:\\results\\path1234_2.pit]"));

    // Filing the same data again adds nothing. The folder still holds three files: the result, _1
    // and _2.
    EXPECT_TRUE(unpack(Embedded("path1234.pit", "", "411 4b\n")));
    EXPECT_EQ(namesIn("c:\\results").size(), 3u);
    EXPECT_TRUE(logHas("Embedded data file [c:\\results\\path1234_2.pit] is there already"));
}

TEST_F(EmbeddedDataTest, AFileThatCannotBeCreatedFailsTheUnpacking) {
    // The folder below c:\results is accepted as a path but does not exist. Creating the file
    // there fails, so the call returns false and an error is logged.
    EXPECT_FALSE(unpack(Embedded("a.bin", "c:\\results\\missing", "411 41\n")));
    EXPECT_TRUE(
        errorLogged("ERROR - Cannot create embedded data file [c:\\results\\missing\\a.bin]"));
}

} // namespace
