/*
 * Tests CPitToHTML, which takes text records one at a time through ConvertFile and writes pages
 * into c:\xav\web. Each record starts with a three-character code, and its fields sit at fixed
 * offsets. The output is a batch page named from the run number and today's date, a dated tracking
 * file, and one report page per request named request-panel. Rec and its wrappers build the
 * records, and the page-piece helpers plus ExpectedReport spell out the expected HTML; the fixture
 * makes the folder, reads files back and checks log lines, while MaskTimes hides clock times. The
 * tests feed a run record (003), the request list (020, 021 lines, 029), then reports in request
 * order, each ended by 399.
 */
#include "common/PitToHTML.h"
#include "common/DateStamp.h"
#include "tests/common/WebTestSupport.h"

#include "platform/fs/Files.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using kv::test::MaskTimes;

// A record with each text at its offset, blanks in between.
std::string Rec(const std::string& code, std::vector<std::pair<size_t, std::string>> fields = {}) {
    // A field overwrites whatever is at its offset, after the record is padded with blanks if too
    // short; Rec("003", {{23, "  12"}}) gives "003", 20 blanks, then "  12", 27 characters in all.
    std::string record = code;
    for (const auto& [offset, text] : fields) {
        if (record.size() < offset + text.size())
            record.resize(offset + text.size(), ' ');
        record.replace(offset, text.size(), text);
    }
    return record;
}

std::string Pad(std::string text, size_t width) {
    // resize both pads and cuts, so a field fills exactly its width: Pad("REF1", 12) is "REF1"
    // plus 8 blanks.
    text.resize(width, ' ');
    return text;
}

std::string Request(const std::string& ref, const std::string& name, const std::string& req,
                    const std::string& panel) {
    // Widths 12, 31, 12 and 6 at offsets 4, 16, 47 and 60 make a 66-character line; the log shows
    // the first as Ref, the third as Req and the last as Panel.
    return Rec("021",
               {{4, Pad(ref, 12)}, {16, Pad(name, 31)}, {47, Pad(req, 12)}, {60, Pad(panel, 6)}});
}

std::string Detail(const std::string& code, const std::string& value) {
    // Detail values start at offset 26.
    return Rec(code, {{26, value}});
}

std::string RunRecord(const std::string& run) {
    // The run number is read from offset 23.
    return Rec("003", {{23, run}});
}

// The page pieces, written out literally.
std::string Table(const std::string& width) {
    return "<table border=0 cellpadding=0 cellspacing=0 bgcolor='white' width=" + width + ">\r\n";
}
const std::string kEnd = "</table>\r\n\r\n";
std::string Tag(const std::string& label, const std::string& value) {
    return "<TR><TD WIDTH=\"5\">&nbsp;</TD><TD WIDTH=\"95\"><P ALIGN='RIGHT'><B><FONT SIZE='2' "
           "COLOR='#660000' FACE='Arial, Helvetica'>" +
           label +
           "</FONT></B></TD><TD WIDTH='5'>&nbsp;</TD><TD><FONT SIZE='2'FACE='Arial, Helvetica'>" +
           value + "</font></TD></TR>";
}
std::string BoldTag(const std::string& label, const std::string& value) {
    return "<TR><TD WIDTH=\"5\">&nbsp;</TD><TD WIDTH=\"95\"><P ALIGN='RIGHT'><B><FONT SIZE='2' "
           "COLOR='#660000' FACE='Arial, Helvetica'>" +
           label +
           "</FONT></B></TD><TD WIDTH='5'>&nbsp;</TD><TD><font size='2' FACE='Arial, "
           "Helvetica'><B>" +
           value + "</B></font></TD></TR>";
}
std::string Address(const std::string& text) {
    return "<TR><TD WIDTH='5'>&nbsp;</TD><TD WIDTH='95'>&nbsp;</TD><TD WIDTH='5'>&nbsp;</TD>"
           "<TD><font size='2'>" +
           text + "</font></TD></TR>";
}

std::vector<std::string> Report(const std::string& name) {
    // Records 100 to 212 feed the header tables, with 212 "Y" giving the completion line; the 301
    // lines become the preformatted body, and the bare "301" adds an empty line.
    return {Detail("100", name),
            Detail("101", "1 MAIN ST"),
            Detail("104", "TOWN"),
            Detail("105", "2000"),
            Rec("109"),
            Detail("111", "LAB123"),
            Detail("112", "1234567890"),
            Detail("115", "02 9999 9999"),
            Detail("121", "DR REFER"),
            Detail("123", "DR ADDR"),
            Detail("203", "01/02/2024"),
            Detail("204", "01/02/2024 08:00"),
            Detail("205", "FULL BLOOD COUNT"),
            Detail("206", "02/02/2024"),
            Rec("209"),
            Detail("212", "Y"),
            Rec("299"),
            "301     Haemoglobin ~FG04~HIGH~FG99~ ~FG00~note~FG99~",
            "301",
            Rec("390"),
            Rec("399")};
}

std::string ExpectedReport(const std::string& req, const std::string& panel,
                           const std::string& name) {
    // Header HTML lines end in \r\n but body lines inside pre end in \n only. Each 301 line loses
    // its first four characters, so "301" plus five blanks leaves four. Text between ~FG04~ and
    // ~FG99~ turns red bold, and text after ~FG00~ turns blue bold.
    return "<html>\r\n<head>\r\n<title>Report " + req + " - " + panel +
           "</title>\r\n</head>\r\n<body bgcolor='white'>\r\n<blockquote>\r\n<font face='Arial, "
           "Helvetica' size=2>\r\n" +
           Table("590") + BoldTag("Name:", name) + Address("1 MAIN ST") + Address("TOWN") +
           Address("2000") + Address("") + Address("") + kEnd + Table("600") +
           "<tr><td valign='top'>\r\n" + Table("300") + Tag("Lab Ref:", "LAB123") +
           Tag("Medicare:", "1234567890") + Tag("Enquiries:", "02 9999 9999") + kEnd +
           "</td>\r\n<td valign='top'>\r\n" + Table("300") +
           Tag("Test Details:", "FULL BLOOD COUNT") + Tag("Requested:", "01/02/2024") +
           Tag("Collected:", "01/02/2024 08:00") + Tag("Reported:", "02/02/2024") +
           Tag("&nbsp;", "&nbsp;") + kEnd + "</td></tr>" + kEnd + Table("590") +
           Tag("Refering Doctor:", "DR REFER") + Tag("Addressee Doctor:", "DR ADDR") +
           BoldTag("", "<font color='green'>This request is complete</font>") + kEnd +
           "</font>\r\n</blockquote>\r\n<br><br><br>\r\n<center><hr width=65%></center><br><br>"
           "<blockquote><pre>\r\n"
           "    Haemoglobin <font color='red'><b>HIGH</b></font> <font color='blue'><b>note</b>"
           "</font>\n\n</pre>\r\n</blockquote><center><hr width=65%>End of Report<br><br>"
           "</center></body></html>";
}

class PitToHTMLTest : public kv::test::LoggedDriveTree {
protected:
    void SetUp() override {
        LoggedDriveTree::SetUp();
        // Pages are written straight into kWeb, so it must exist before any conversion.
        makeFolder(kWeb);
    }
    static void Convert(const std::vector<std::string>& records) {
        // A new converter on each call starts with no run number or requests, and its destruction
        // is logged when the call ends.
        CPitToHTML pages;
        for (const auto& record : records)
            pages.ConvertFile(record);
    }
    std::string web(const std::string& name) const { return readFile(kWeb + "\\" + name); }
    // Only file names are kept; directories are skipped.
    std::vector<std::string> webFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : kv::fs::FindFiles(kWeb + "\\*.*"))
            if (!entry.directory)
                names.push_back(entry.name);
        return names;
    }
    // File names carry the same CDateStamp text, so the expected names hold on any day.
    static std::string Today() { return CDateStamp::GetInstance()->DateText(); }
    std::vector<std::string> TwoRequests() const {
        // The run text "  12" sets batch 0012; two requests are listed, then one report for each
        // in the same order, then the 999 record.
        std::vector<std::string> records = {"001 header",
                                            RunRecord("  12"),
                                            Rec("009"),
                                            Rec("020"),
                                            Request("REF1", "SMITH JOHN", "REQ1", "FBC"),
                                            Request("REF2", "DOE JANE", "REQ2", "ELFT"),
                                            Rec("029")};
        for (const auto& r : Report("SMITH JOHN"))
            records.push_back(r);
        for (const auto& r : Report("DOE JANE"))
            records.push_back(r);
        records.push_back(Rec("999"));
        return records;
    }

    // All output lands here, and it is the only folder the tests read back.
    const std::string kWeb = "c:\\xav\\web";
};

TEST_F(PitToHTMLTest, PiecesAreTheLiteralTexts) {
    CPitToHTML pages;
    EXPECT_EQ(pages.StartTable("590"),
              "<table border=0 cellpadding=0 cellspacing=0 bgcolor='white' width=590>\r\n");
    EXPECT_EQ(pages.EndTable(), "</table>\r\n\r\n");
    EXPECT_EQ(pages.OutputTaggedLine("Lab Ref:", "X1", false),
              "<TR><TD WIDTH=\"5\">&nbsp;</TD><TD WIDTH=\"95\"><P ALIGN='RIGHT'><B><FONT SIZE='2' "
              "COLOR='#660000' FACE='Arial, Helvetica'>Lab Ref:</FONT></B></TD><TD "
              "WIDTH='5'>&nbsp;</TD><TD><FONT SIZE='2'FACE='Arial, Helvetica'>X1</font></TD></TR>");
    EXPECT_EQ(pages.OutputTaggedLine("Name:", "A B", true),
              "<TR><TD WIDTH=\"5\">&nbsp;</TD><TD WIDTH=\"95\"><P ALIGN='RIGHT'><B><FONT SIZE='2' "
              "COLOR='#660000' FACE='Arial, Helvetica'>Name:</FONT></B></TD><TD "
              "WIDTH='5'>&nbsp;</TD><TD><font size='2' FACE='Arial, Helvetica'><B>A "
              "B</B></font></TD></TR>");
    EXPECT_EQ(pages.OutputAddressLines("TOWN"),
              "<TR><TD WIDTH='5'>&nbsp;</TD><TD WIDTH='95'>&nbsp;</TD><TD "
              "WIDTH='5'>&nbsp;</TD><TD><font size='2'>TOWN</font></TD></TR>");
    EXPECT_EQ(pages.EndReportFile(),
              "<center><hr width=65%>End of Report<br><br></center></body></html>");
}

TEST_F(PitToHTMLTest, TwoRequestsGiveBatchPageReportsAndTrackingLines) {
    Convert(TwoRequests());

    const std::string batchName = "Batch_0012_" + Today() + ".html";
    const std::string font = "<FONT SIZE='2' FACE='Arial, Helvetica'>";
    const std::string shaded = "<td  bgcolor='#CCCCFF'  width=";
    // The first batch row is shaded and the second plain; each conversion time shows as <TIME>
    // after masking.
    EXPECT_EQ(MaskTimes(web(batchName)),
              "<html><head><title>Batch 0012(<TIME>)</title></head>\r\n"
              "<body bgcolor='white'>\r\n<p>\r\n<h2>Batch 0012</h2>\r\n"
              "<font face='Arial' size=2>\r\n<table border=0 cellspacing=3 cellpadding=3>\r\n"
              "<tr>\r\n" +
                  shaded + "230>" + font + "<TIME></font></td>\r\n" + shaded + "190>" + font +
                  "SMITH JOHN</font></td>\r\n" + shaded + "100>" + font + "REF1</font></td>\r\n" +
                  shaded + "100><a href='REQ1-FBC.html'>" + font + "REQ1</font></a></td>\r\n" +
                  shaded + "100>" + font + "FBC</font></td>\r\n</tr>\r\n" +
                  "<tr>\r\n<td width=230>" + font + "<TIME></font></td>\r\n<td width=190>" + font +
                  "DOE JANE</font></td>\r\n<td width=100>" + font +
                  "REF2</font></td>\r\n<td width=100><a href='REQ2-ELFT.html'>" + font +
                  "REQ2</font></a></td>\r\n<td width=100>" + font +
                  "ELFT</font></td>\r\n</tr>\r\n" +
                  "</table>\r\n</font>\r\n<br><br>\r\n<center><font face='Arial' "
                  "color='blue'>Generated <b><i><TIME></i></b></font></center></body></html>\r\n");

    EXPECT_EQ(MaskTimes(web("Tracking_" + Today() + ".data")),
              "<td>0012</td><td><TIME></td><td>SMITH JOHN</td><td>REF1</td>"
              "<td><a href='REQ1-FBC.html'>REQ1</a></td><td>FBC</td>\r\n"
              "<td>0012</td><td><TIME></td><td>DOE JANE</td><td>REF2</td>"
              "<td><a href='REQ2-ELFT.html'>REQ2</a></td><td>ELFT</td>\r\n");

    EXPECT_EQ(web("REQ1-FBC.html"), ExpectedReport("REQ1", "FBC", "SMITH JOHN"));
    EXPECT_EQ(web("REQ2-ELFT.html"), ExpectedReport("REQ2", "ELFT", "DOE JANE"));
    // There are four files: the batch page, the tracking file and one page per request.
    EXPECT_EQ(webFiles().size(), 4u);

    EXPECT_TRUE(logHas("Object", "CPitToHTML()"));
    EXPECT_TRUE(logHas("Object", "~CPitToHTML()"));
    EXPECT_TRUE(logHas("Info", "Process 003"));
    EXPECT_TRUE(logHas("Vinfo", "_batch [0012]"));
    EXPECT_TRUE(logHas("Vinfo", "[2] Ref [REF2] Req [REQ2] Panel [ELFT]"));
    EXPECT_TRUE(logHas("Info", "Process 399"));
    EXPECT_TRUE(logHas("Func", "EndReportFile(CDataFile)"));
}

TEST_F(PitToHTMLTest, SecondRunOnOneDayAppendsToEveryPage) {
    Convert(TwoRequests());
    const std::string batch = web("Batch_0012_" + Today() + ".html");
    const std::string tracking = web("Tracking_" + Today() + ".data");
    Convert(TwoRequests());
    // A second run on the same day appends a whole second page, html and body tags included,
    // rather than replacing the file.
    EXPECT_EQ(MaskTimes(web("Batch_0012_" + Today() + ".html")),
              MaskTimes(batch) + MaskTimes(batch));
    EXPECT_EQ(MaskTimes(web("Tracking_" + Today() + ".data")),
              MaskTimes(tracking) + MaskTimes(tracking));
    const std::string report = ExpectedReport("REQ1", "FBC", "SMITH JOHN");
    EXPECT_EQ(web("REQ1-FBC.html"), report + report);
}

TEST_F(PitToHTMLTest, RequestFieldsLoseTheirBlanksAndPanelSuffixes) {
    struct Case {
        const char* field;
        const char* stored;
    } panels[] = {
        {"ABCD--", "ABCD"}, {"ABC-D-", "ABC-D"}, {"ABCD-X", "ABCD"},
        {"AB CD ", "ABCD"}, {"FBC   ", "FBC"},   {" AB  C", "ABC"},
    };
    // Each conversion holds one request, so the log numbers it [1]; the table gives the kept panel
    // for each 6-character field.
    for (const auto& c : panels) {
        Convert({RunRecord("0001"), Rec("020"), Request("R", "N", "Q", c.field)});
        EXPECT_TRUE(logHas("Vinfo", std::string("[1] Ref [R] Req [Q] Panel [") + c.stored + "]"))
            << c.field;
    }
    // In reference and request number single blanks go and two blanks end
    // the value; the name keeps its inner and leading blanks.
    Convert({RunRecord("0001"), Rec("020"), Request("A B  C", "  VAN DER BERG  ", "1 2 3", "X")});
    EXPECT_TRUE(logHas("Vinfo", "[1] Ref [AB] Req [123] Panel [X]"));
    EXPECT_NE(web("Tracking_" + Today() + ".data").find("<td>  VAN DER BERG</td>"),
              std::string::npos);
}

TEST_F(PitToHTMLTest, RunNumberIsPaddedToFourDigits) {
    struct Case {
        std::string record;
        const char* run;
    } cases[] = {
        {RunRecord("12  "), "0012"},
        {RunRecord("4321"), "4321"},
        {RunRecord(" 7 "), "0007"},
        {"003 short", "0000"},
        {RunRecord("0099") + std::string(300, 'z'), "0099"},
    };
    // A run record and one 020 record are enough for the batch page. " 7 " gives 0007, and "003
    // short" ends before offset 23, so it gives 0000. Text after the four characters at 23 is
    // ignored, so 0099 with 300 'z' stays 0099.
    for (const auto& c : cases) {
        Convert({c.record, Rec("020")});
        EXPECT_TRUE(exists(kWeb + "\\Batch_" + c.run + "_" + Today() + ".html")) << c.record;
    }
}

TEST_F(PitToHTMLTest, CompletionLineOnlyForY) {
    // Putting the flag in the request number gives each case its own page, so one case's output
    // never satisfies another; an empty flag leaves 212 with no value.
    auto page = [this](const std::string& flag) {
        Convert({RunRecord("0001"), Rec("020"), Request("R", "N", "Q" + flag, "P"), Rec("029"),
                 Detail("100", "N"), Detail("212", flag), Rec("399")});
        return web("Q" + flag + "-P.html");
    };
    const std::string complete = "This request is complete";
    EXPECT_NE(page("Y").find(complete), std::string::npos);
    EXPECT_EQ(page("N").find(complete), std::string::npos);
    EXPECT_EQ(page("").find(complete), std::string::npos);
}

TEST_F(PitToHTMLTest, DetailsOfOneReportDoNotCarryIntoTheNext) {
    // Only the first report has a 121 doctor, and the second page must not inherit it.
    Convert({RunRecord("0001"), Rec("020"), Request("R1", "A", "Q1", "P"),
             Request("R2", "B", "Q2", "P"), Rec("029"), Detail("100", "A"), Detail("121", "DR ONE"),
             Rec("209"), Rec("399"), Detail("100", "B"), Rec("209"), Rec("399")});
    EXPECT_NE(web("Q1-P.html").find("DR ONE"), std::string::npos);
    EXPECT_EQ(web("Q2-P.html").find("DR ONE"), std::string::npos);
}

TEST_F(PitToHTMLTest, ReportWithoutARequestWritesNoPage) {
    CPitToHTML pages;
    // ConvertFile returns whether the record had a page to go to; here only one request is listed
    // but two reports follow.
    EXPECT_TRUE(pages.ConvertFile(RunRecord("0001")));
    pages.ConvertFile(Rec("020"));
    pages.ConvertFile(Request("R1", "A", "Q1", "P"));
    pages.ConvertFile(Rec("029"));
    EXPECT_TRUE(pages.ConvertFile(Detail("100", "A")));
    pages.ConvertFile(Rec("399"));
    // A second report has no request: its records have nowhere to go.
    EXPECT_FALSE(pages.ConvertFile(Detail("100", "B")));
    EXPECT_FALSE(pages.ConvertFile(Detail("101", "STREET")));
    EXPECT_FALSE(pages.ConvertFile("301 result"));
    EXPECT_FALSE(pages.ConvertFile(Rec("399")));
    // So have records of a report that never started.
    CPitToHTML fresh;
    EXPECT_FALSE(fresh.ConvertFile(Rec("299")));
    // The orphan report is logged as [2], and no page is written for it: only the three listed
    // files exist.
    EXPECT_TRUE(logHas("ERROR", "Report [2] has no request in the batch list - no page"));
    EXPECT_EQ(webFiles(), (std::vector<std::string>{"Batch_0001_" + Today() + ".html", "Q1-P.html",
                                                    "Tracking_" + Today() + ".data"}));
}

TEST_F(PitToHTMLTest, ShortAndLongRecordsAreSafe) {
    const std::string longText(200000, 'L');
    // "0" and "00" are shorter than a code, the bare "021" has no fields, and the 301 line runs
    // far past any fixed width; each must pass through the conversion.
    Convert({"0", "00", RunRecord("0005"), Rec("020"), "021", "021 ABC", Rec("029"), "100", "101",
             "111", "121", "209", "212", "299", "301 " + longText, "3", "399", "999"});
    // The first request had no fields at all; its page name is "-.html".
    EXPECT_TRUE(exists(kWeb + "\\-.html"));
    // The long result line reaches the page whole, ended by \n like the other body lines.
    EXPECT_NE(web("-.html").find(longText + "\n"), std::string::npos);
    // "021 ABC" puts ABC at offset 4, the reference, and leaves the request number and panel
    // empty; it is the second request.
    EXPECT_TRUE(logHas("Vinfo", "[2] Ref [ABC] Req [] Panel []"));
}

TEST_F(PitToHTMLTest, LaboratoryValuesCannotLeadPagesOutOfTheWebFolder) {
    // Backslash, slash and colon in the run number, request number and panel become underscores,
    // while dots stay. So the request ..\..\..\bi with panel P:/x gives ".._.._.._bi-P__x.html"
    // inside kWeb, and the run ..\. gives ".._.".
    Convert({RunRecord("..\\."), Rec("020"), Request("R", "N", "..\\..\\..\\bi", "P:/x"),
             Rec("029"), Detail("100", "N"), Rec("399")});
    const std::string page = ".._.._.._bi-P__x.html";
    EXPECT_TRUE(exists(kWeb + "\\" + page));
    EXPECT_TRUE(exists(kWeb + "\\Batch_.._._" + Today() + ".html"));
    EXPECT_FALSE(exists("c:\\bi-P:"));
    EXPECT_NE(web("Tracking_" + Today() + ".data").find("<a href='" + page + "'>"),
              std::string::npos);
    // Only the batch page, the tracking file and the one report page exist in kWeb.
    EXPECT_EQ(webFiles().size(), 3u);
}

TEST_F(PitToHTMLTest, BatchPiecesBeforeTheRunRecordGoNowhere) {
    // No 003 record comes first, so no run number is set before the request list.
    Convert({Rec("020"), Request("R", "N", "Q", "P"), Rec("029")});
    // Only the tracking line could be written.
    EXPECT_EQ(webFiles(), (std::vector<std::string>{"Tracking_" + Today() + ".data"}));
}

} // namespace
