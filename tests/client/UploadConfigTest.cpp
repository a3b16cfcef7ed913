/*
 * Checks the HTML status report that CUploadConfig builds from a CConfiguration and from the files
 * under c:\xav, by rebuilding the expected markup piece by piece and comparing whole strings. The
 * fixture fills every setting the site table shows. Row, Section, fileRow, folderRow and the fixed
 * blocks reproduce the report's exact tags, whitespace and newlines, so any change to the produced
 * markup has to be mirrored in them. Parts that differ from run to run are found by regex or
 * search and then put into the expected text or cut off before comparing: the creation stamp and
 * the open log file's times. Each section is tested on its own before BuildReport assembles them
 * all.
 */
#include "client/UploadConfig.h"
#include "common/Configuration.h"
#include "tests/support/LogFixture.h"

#include "platform/fs/Files.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

namespace {

// A value row of the site table, as the report's reader expects it.
std::string Row(const std::string& label, const std::string& value) {
    // Comparisons are exact, so every newline and space in this label-and-value row matters. An
    // unset setting shows as &nbsp; in the value cell.
    return "<tr>\n<td>\n<P align='RIGHT'><font size='2' face='Arial, Helvetica'>" + label +
           "</font></td>\n<td>&nbsp;</td>\n<td><B><font face='Arial, Helvetica'>" + value +
           "</font></B></td>\n</tr>\n";
}

std::string Section(const std::string& title) {
    // A title row such as Folders or Queues, bold and centred. Its two other cells are empty.
    return "<tr>\n<td><P align='center'><b><font size='2' face='Arial, Helvetica'>" + title +
           "</font></b></td>\n<td>&nbsp;</td><td>&nbsp;</td>\n</tr>\n";
}

// The spacer row between groups of settings: &nbsp; in both the label and the value cell.
const std::string kBlank = Row("&nbsp;", "&nbsp;");

// The local time as the C library's ctime shows it, first 19 characters.
std::string Ctime19(std::time_t t) {
    std::tm tm{};
    // localtime_r applies the process's time zone, just as the report does, so the expected text
    // and the real text agree.
    localtime_r(&t, &tm);
    char out[64];
    // The fields are weekday, month, space-padded day and time: 3+1+3+1+2+1+8 = 19 characters.
    // That is ctime's line without the year. %e pads day 5 to " 5", which keeps the length at 19.
    std::strftime(out, sizeof out, "%a %b %e %H:%M:%S", &tm);
    return out;
}

// The report stamps its creation time as yyyy/mm/dd|hh:mm:ss| plus five digits and a bar. The
// tests cannot know this value, so they pull it out of the output and build the expected text
// around it.
const std::regex kStamp(R"(\d{4}/\d\d/\d\d\|\d\d:\d\d:\d\d\|\d{5}\|)");

class UploadConfigTest : public kv::test::LogFixture {
protected:
    void SetUp() override {
        // config.read() runs first so that the setters below win. Copy folder 3 and the
        // acknowledgement switches are left as read, which makes the site table show &nbsp; for
        // Copy 3 and the default Enabled, Disabled and Kavren Application values.
        LogFixture::SetUp();
        config.read();
        config.setPlainQueue("Vel0042");
        config.setKeyID("0xABCDEF01");
        config.setResultsFolder("c:\\results");
        config.setCopy2Folder(1, "c:\\copy1");
        config.setCopy2Folder(2, "c:\\copy2");
        config.setCopy2Folder(4, "c:\\copy4");
        config.setBackupFolder("c:\\backup");
        config.setDaysTillPurge(14);
        config.setServerCmdQueue("srv.cmd");
        config.setAuthQueue("srv.auth");
        config.setCmdQueue("Vel0042.cmd");
        config.setDataQueue("Vel0042.pgp");
        config.setHL7AckQueue("hl7.ack");
        config.setHL7OrmQueue("hl7.orm");
    }

    // A file in the tree with all three times at `t`.
    void placeFile(const std::string& path, const std::string& bytes, std::time_t t) {
        writeFile(path, bytes);
        // Creation, access and write times are all set to t. The three time cells of the file's
        // row then all show Ctime19(t).
        ASSERT_TRUE(kv::fs::SetFileTimes(path, t, t));
        ASSERT_TRUE(kv::fs::SetCreationTimeForTests(path, t));
    }

    std::string fileRow(bool white, const std::string& name, size_t size, std::time_t t) {
        // white says whether the row gets the white background. The report alternates plain and
        // white rows.
        std::string r = white ? "\n<tr bgcolor='white'>\n" : "\n<tr>\n";
        r += "<td>&nbsp;</td>\n<td>&nbsp;</td>\n<td>\n<font size='2' face='Arial, Helvetica'>" +
             name + "</font></td>\n<td><font size='2' face='Arial, Helvetica'>" +
             std::to_string(size) + "</font></td>\n";
        for (int i = 0; i < 3; ++i)
            r += "<td><font size='1' face='Arial, Helvetica'>" + Ctime19(t) + "</font></td>\n";
        return r + "</tr>\n";
    }

    static std::string folderRow(const std::string& title) {
        std::string r;
        // A divider rule comes before every folder title, but not before the &nbsp; spacer row
        // that separates folders.
        if (title != "&nbsp;")
            r = "<tr><td colspan='7'><hr align='center' size='1' noshade></td></tr>\n";
        return r + "<tr>\n<td><P align='center'><b><font size='2' face='Arial, Helvetica'>" +
               title +
               "</font></b></td>\n<td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td>\n"
               "<td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td>\n</tr>\n";
    }

    static std::string fileSystemHead() {
        // The fixed heading of the file listing: its title, its column names and a row of spacer
        // images that set the column widths.
        return "<P><BR>\n<B><font size='5' COLOR='blue' face='Century Schoolbook'>File System "
               "Report</font></B>\n"
               "<P><hr align='center' size='1' noshade><p>\n"
               "<TABLE BORDER='0' CELLPADDING='0' CELLSPACING='1' WIDTH='802' BGCOLOR='black'>\n"
               "<TR>\n<TD WIDTH='100%'>\n"
               "<TABLE BORDER='0' CELLPADDING='0' CELLSPACING='0' WIDTH='800' BGCOLOR='#FFFFCC'>\n"
               "<TR>\n<TD COLSPAN='7' BGCOLOR='#9900CC'><B><FONT COLOR='white' FACE='Arial, "
               "Helvetica'>FileSystem Report</FONT></B></TD>\n</TR>\n"
               "<TR>\n<td><P align='left'><b>Path</b></td><td>&nbsp;</td><td><P "
               "align='left'><b>File</b></td><td><b>Size</b></td><td><P "
               "align='left'><b>Created</b></td><td><P align='left'><b>Last</b></td><td><P "
               "align='left'><b>Last</b></td>\n</TR>\n"
               "<TR>\n<td><b>&nbsp;</b></td><td>&nbsp;</td><td><P "
               "align='left'><b>Name</b></td><td><P align='left'>(in Bytes)</td><td>&nbsp;</td>"
               "<td><P align='left'><b>Accessed</b></td><td><b>Written</b></td>\n</TR>\n"
               "<TR>\n"
               "<TD><IMG SRC='/graphics/1pix.gif' WIDTH='95' HEIGHT='10' ALIGN='bottom' "
               "BORDER='0'></TD>"
               "<TD><IMG SRC='/graphics/1pix.gif' WIDTH='15' HEIGHT='10' ALIGN='bottom' "
               "BORDER='0'></TD>"
               "<TD><IMG SRC='/graphics/1pix.gif' WIDTH='75' HEIGHT='10' ALIGN='bottom' "
               "BORDER='0'></TD>"
               "<TD><IMG SRC='/graphics/1pix.gif' WIDTH='110' HEIGHT='10' ALIGN='bottom' "
               "BORDER='0'></TD>"
               "<TD><IMG SRC='/graphics/1pix.gif' WIDTH='110' HEIGHT='10' ALIGN='bottom' "
               "BORDER='0'></TD>"
               "<TD><IMG SRC='/graphics/1pix.gif' WIDTH='110' HEIGHT='10' ALIGN='bottom' "
               "BORDER='0'></TD>"
               "</TR>\n";
    }

    std::string siteTable(const std::string& stamp) {
        // The expected site table for the fixture's settings. stamp is the value kStamp found in
        // the real output.
        std::string t =
            "<table border='0' cellpadding='0' cellspacing='1' width='452' bgcolor='black'>"
            "<tr><td width='100%'>\n"
            "<table border='0' cellpadding='0' cellspacing='0' width='452' bgcolor='#FFFFCC'>"
            "<tr><td COLSPAN='3' bgcolor='#9900CC'><B><font COLOR='white' face='Arial, "
            "Helvetica'>Site Configuration</font></B></td></tr><tr>"
            "<td><img src='/graphics/1pix.gif' width='150' height='10' align='bottom' "
            "border='0'></td>"
            "<td><img src='/graphics/1pix.gif' width='15' height='10' align='bottom' "
            "border='0'></td>"
            "<td><img src='/graphics/1pix.gif' width='150' height='10' align='bottom' "
            "border='0'></td>"
            "</tr>";
        t += Row("Site:", "Vel0042") + Row("Created:", stamp) + Row("Version:", "v9.0") + kBlank +
             Row("Key ID:", "0xABCDEF01") + kBlank + Section("Folders") +
             Row("Results Folder:", "c:\\results") + Row("Copy 1:", "c:\\copy1") +
             Row("Copy 2:", "c:\\copy2") + Row("Copy 3:", "&nbsp;") + Row("Copy 4:", "c:\\copy4") +
             Row("Backup Folder:", "c:\\backup") + Row("Backup Purge:", "After 14 Days") + kBlank +
             Section("Queues") + Row("Encryption Queue:", "Vel0042") +
             Row("Server Command:", "srv.cmd") + Row("Server Auth & Audit:", "srv.auth") +
             Row("Site Command:", "Vel0042.cmd") + Row("Encrypted Data:", "Vel0042.pgp") +
             Row("HL7 ACK Queue:", "hl7.ack") + Row("HL7 ORM Queue:", "hl7.orm") + kBlank +
             Section("HL7 &amp; PIT") + Row("Kavren PIT Ack:", "Enabled") +
             Row("PIT Ack Upload:", "Disabled") + Row("HL7 Ack Source:", "Kavren Application");
        return t + "</tr></table></td></tr></table>\n\n";
    }

    static std::string schedulerBox() {
        // The scheduler box holds only its title and width row, with no entries.
        return "<table border='0' cellpadding='0' cellspacing='1' width='200' bgcolor='black'>\n"
               "<tr>\n<td width='100%'>\n"
               "<table border='0' cellpadding='0' cellspacing='0' width='200' bgcolor='#FFFFCC'>\n"
               "<tr>\n<td COLSPAN='3' bgcolor='#9900CC'><B><font COLOR='white' face='Arial, "
               "Helvetica'>Scheduler</font></B></td>\n</tr>\n<tr>\n"
               "<td><img src='/graphics/1pix.gif' width='100' height='10' align='bottom' "
               "border='0'></td>"
               "<td><img src='/graphics/1pix.gif' width='15' height='10' align='bottom' "
               "border='0'></td>"
               "<td><img src='/graphics/1pix.gif' width='100' height='10' align='bottom' "
               "border='0'></td>"
               "</tr></table>\n</td>\n</tr>\n</table>\n";
    }

    // The folder part of the report when only `bin` and `log` hold files.
    static std::string emptyFoldersAfter(const char* const* folders, size_t n) {
        // Each folder gets a spacer row and then its title row, with no file rows after it. For n
        // = 2 that makes four rows.
        std::string r;
        for (size_t i = 0; i < n; ++i)
            r += folderRow("&nbsp;") + folderRow(folders[i]);
        return r;
    }

    CConfiguration config;
};

TEST_F(UploadConfigTest, SiteTableShowsEverySettingAndBlanksForEmptyOnes) {
    // The table is built from the fixture's config as it stands when BuildSiteTable is called.
    CUploadConfig upload(config);
    const std::string table = upload.BuildSiteTable();
    std::smatch m;
    // regex_search takes the first stamp in the table, which is the one in the Created row.
    ASSERT_TRUE(std::regex_search(table, m, kStamp));
    EXPECT_EQ(table, siteTable(m.str()));
}

TEST_F(UploadConfigTest, SiteTableShowsTheAcknowledgementSwitches) {
    // Each switch is set opposite to its default. Both "n" values show as Disabled or PMS Vendor,
    // and "y" shows as Enabled.
    config.setPitAckState("n");
    config.setPitUploadAckState("y");
    config.setHL7AckState("n");
    CUploadConfig upload(config);
    const std::string table = upload.BuildSiteTable();
    EXPECT_NE(table.find(Row("Kavren PIT Ack:", "Disabled")), std::string::npos);
    EXPECT_NE(table.find(Row("PIT Ack Upload:", "Enabled")), std::string::npos);
    EXPECT_NE(table.find(Row("HL7 Ack Source:", "PMS Vendor")), std::string::npos);
}

TEST_F(UploadConfigTest, SchedulerBoxIsEmpty) {
    CUploadConfig upload(config);
    EXPECT_EQ(upload.BuildSchedulerTable(), schedulerBox());
}

TEST_F(UploadConfigTest, FileSystemReportListsFilesOnlyWithAlternatingRows) {
    // t1 and t2 differ only so that the rows show distinct times.
    const std::time_t t1 = 1526654780; // 18 May 2018
    const std::time_t t2 = 1400000000;
    placeFile("c:\\xav\\bin\\Kavren.exe", "12345", t1);
    placeFile("c:\\xav\\bin\\readme.txt", "", t2);
    placeFile("c:\\xav\\bin\\dll\\a.dll", "xy", t2);
    // Folders only: a row for the folder, none for what is below it.
    makeFolder("c:\\xav\\upgrade\\sub\\deeper");
    placeFile("c:\\xav\\upgrade\\sub\\hidden.exe", "zz", t2);
    // c:\xav\path\new is missing altogether.

    CUploadConfig upload(config);
    // The program log is open in c:\xav\log: its file is listed as well.
    const std::string report = upload.BuildFileSystemReport();

    // The folders after log hold no files in this test. path\new is listed even though it does not
    // exist.
    const char* const afterLog[] = {"c:\\xav\\upgrade",      "c:\\xav\\xfer\\ack",
                                    "c:\\xav\\xfer\\orders", "c:\\xav\\path\\tmp",
                                    "c:\\xav\\path\\old",    "c:\\xav\\path\\new"};
    const auto logs = kv::fs::FindFiles("c:\\xav\\log\\*.txt");
    ASSERT_EQ(logs.size(), 1u);
    // The row colour runs on across folders: Kavren.exe is plain, readme.txt white, a.dll plain,
    // and the log file white again.
    const std::string expected =
        fileSystemHead() + folderRow("c:\\xav\\bin") + fileRow(false, "Kavren.exe", 5, t1) +
        fileRow(true, "readme.txt", 0, t2) + folderRow("&nbsp;") + folderRow("c:\\xav\\bin\\dll") +
        fileRow(false, "a.dll", 2, t2) + folderRow("&nbsp;") + folderRow("c:\\xav\\log") +
        fileRow(true, logs[0].name, static_cast<size_t>(logs[0].size), logs[0].times.creation);
    // The log file's access and write times move while the test runs; compare
    // up to its row and from the next folder on.
    const size_t logRow = report.find("\n<tr bgcolor='white'>\n<td>&nbsp;</td>\n<td>&nbsp;</td>\n"
                                      "<td>\n<font size='2' face='Arial, Helvetica'>" +
                                      logs[0].name);
    ASSERT_NE(logRow, std::string::npos);
    // This cuts the expected text at its last white row, the log file's, so that both sides end
    // just before that row.
    const std::string head = expected.substr(0, expected.rfind("\n<tr bgcolor='white'>"));
    EXPECT_EQ(report.substr(0, logRow), head);
    // The end of the report is compared from the first folder after log, which leaves out the log
    // file's moving times.
    const std::string tail =
        emptyFoldersAfter(afterLog, std::size(afterLog)) + "</table></td></tr></table>\n";
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
    // Neither the file nor the subfolder below upgrade\sub shows up anywhere in the report.
    EXPECT_EQ(report.find("hidden.exe"), std::string::npos);
    EXPECT_EQ(report.find(">sub<"), std::string::npos);
}

TEST_F(UploadConfigTest, RowColoursStartPlainInEveryReport) {
    placeFile("c:\\xav\\bin\\one", "1", 1400000000);
    CUploadConfig upload(config);
    CLogger::GetInstance()->Close(); // keep the log folder still between the two
    // Two reports from the same object must be identical. So the colour alternation restarts with
    // a plain row in every report, as the single file's row shows.
    const std::string first = upload.BuildFileSystemReport();
    EXPECT_EQ(upload.BuildFileSystemReport(), first);
    EXPECT_NE(first.find(fileRow(false, "one", 1, 1400000000)), std::string::npos);
}

TEST_F(UploadConfigTest, WholeReportAssemblesTheParts) {
    CUploadConfig upload(config);
    // An empty log folder keeps the listing still.
    CLogger::GetInstance()->Close();
    // With the logger closed, its files can be deleted, so log shows up as an empty folder.
    for (const auto& e : kv::fs::FindFiles("c:\\xav\\log\\*.txt"))
        ASSERT_TRUE(kv::fs::DeleteFile("c:\\xav\\log\\" + e.name));
    const std::string report = upload.BuildReport();
    std::smatch m;
    // The stamp appears in the page title and again in the site table's Created row. The first
    // match is the title's, and the same value must fill both places.
    ASSERT_TRUE(std::regex_search(report, m, kStamp));
    const std::string stamp = m.str();

    const char* const folders[] = {
        "c:\\xav\\bin\\dll",     "c:\\xav\\log",       "c:\\xav\\upgrade",   "c:\\xav\\xfer\\ack",
        "c:\\xav\\xfer\\orders", "c:\\xav\\path\\tmp", "c:\\xav\\path\\old", "c:\\xav\\path\\new"};
    const std::string expected =
        "<XavSite=Vel0042><html>\n<head>\n<title>Vel0042 - Configuration file " + stamp +
        "</title>\n</head>\n<BODY bgcolor='white'>\n<h2><font colour='blue' face='Century "
        "Schoolbook'>Vel0042 - Configuration &amp; Status</font></H2>\n<P><hr align='center' "
        "size='1' noshade>\n"
        "\n<table border='0' cellpadding='0' cellspacing='0' width='452'>\n"
        "<tr>\n<td colspan='2'>&nbsp;</td>\n</tr>\n"
        "<tr>\n<td width='33%'>\n<img src='/graphics/1pix.gif' width='460' height='15' "
        "align='bottom' border='0'></td>\n"
        "<td width='67%'>\n<img src='/graphics/1pix.gif' width='201' height='15' align='bottom' "
        "border='0'></td>\n</tr>\n"
        "\n\n<tr>\n<td width='33%' valign='TOP'>\n" +
        siteTable(stamp) + "</td>\n<td width='67%' valign=top>" + schedulerBox() +
        "</td>\n</tr>\n</table>\n\n" + fileSystemHead() + folderRow("c:\\xav\\bin") +
        emptyFoldersAfter(folders, std::size(folders)) + "</table></td></tr></table>\n" + "\n\n" +
        "<br><br><font face='Arial, Helvetica'><center>End Of Report</center></font>"
        "</body></html>\n";
    EXPECT_EQ(report, expected);
}

TEST_F(UploadConfigTest, HeaderLogsItsName) {
    CUploadConfig upload(config);
    const std::string header = upload.BuildHeader();
    // The report starts with the site marker taken from the plain queue, before the html tag.
    EXPECT_EQ(header.rfind("<XavSite=Vel0042><html>\n", 0), 0u);
    EXPECT_TRUE(logHas("BuildHeader()"));
    EXPECT_TRUE(logHas("CUploadConfig()"));
}

TEST_F(UploadConfigTest, SchedulerSiteMessageHasNoSiteTest) {
    CUploadConfig upload(config);
    // The element ends in CR LF. The test expects a change made to config after construction to
    // show up in the next call.
    EXPECT_EQ(upload.BuildSchedulerSite(), "<SITE>Vel0042</SITE>\r\n");
    config.setPlainQueue("");
    EXPECT_EQ(upload.BuildSchedulerSite(), "<SITE></SITE>\r\n");
}

} // namespace

namespace {

TEST_F(UploadConfigTest, FileNamesFromOutsideAreTextInThePage) {
    // File names in the folders come from the practice system.
    writeFile("c:\\xav\\xfer\\orders\\<b>x&y.hl7", "1");
    CUploadConfig upload(config);
    const std::string report = upload.BuildFileSystemReport();
    // The characters <, > and & in file names are turned into entities. So the raw tag text never
    // reaches the page.
    EXPECT_NE(report.find("&lt;b&gt;x&amp;y.hl7"), std::string::npos);
    EXPECT_EQ(report.find("<b>x"), std::string::npos);
}

} // namespace
