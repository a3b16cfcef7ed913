/*
 * Drives the intranet page builder on a fake drive and compares the pages it writes in the web
 * folder with the expected HTML. Shared page pieces are built once: Head, kTable800, kListFoot and
 * the two list tops. Each test joins them into the page it expects. MaskTimes is applied to both
 * sides because the builder stamps download and generation times. Tracking files are named from
 * today's DateText so the Today page reads them, while files with other dates test what is left
 * out and how days are ordered. Each test sets up its files first and then builds with a fresh
 * CDnvFrameWork.
 */
#include "common/DnvFrameWork.h"
#include "common/DateStamp.h"
#include "common/PitToHTML.h"
#include "tests/common/WebTestSupport.h"

#include "platform/fs/Files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kv::test::MaskTimes;

// Folder the builder writes into; the fixture creates it before each test, and one test removes it
// again.
const std::string kWeb = "c:\\xav\\web";

// Opening shared by the list pages: the title, a meta refresh that reloads the page every 150
// seconds, and the white body.
std::string Head(const std::string& title) {
    return "<html><head><title>" + title +
           "</title><META HTTP-EQUIV=\"Refresh\" Content=\"150\"></head>\r\n"
           "<body bgcolor='white'>\r\n<p>\r\n";
}
const std::string kTable800 =
    "<table border=0 cellpadding=0 cellspacing=0 bgcolor='white' width=800>\r\n";
// <TIME> stands where MaskTimes has replaced the time the builder wrote, so this piece only
// matches a masked page.
const std::string kDownloadedToday =
    "<font face='Franklin Gothic Book'>The following list contains all patient results "
    "downloaded today (<i><TIME></i>).</font><br><br><br>\r\n";
const std::string kGenerated = "<center><font face='Arial' color='blue'>Generated "
                               "<b><i><TIME></i></b></font></center></body></html>\r\n";
// Closing tags after the last row of a list, followed by kGenerated; the All page without tracking
// files ends with kGenerated alone.
const std::string kListFoot = "</table>\r\n\r\n</table>\r\n</font>\r\n<br><br>\r\n" + kGenerated;
const std::string kTodayTop =
    Head("Todays Download Activity") +
    "<b><font size='5' color='#003399' face='Garamond'>Todays Downloads</font></b><br>\r\n" +
    kDownloadedToday + kTable800;
// Unlike kTodayTop this stops before the table, because the All page opens a table only when it
// has tracking rows to show.
const std::string kAllTop = Head("Master List of all Results") +
                            "<b><font size='5' color='#003399' face='Garamond'>Master List -> "
                            "Patient Results</font></b><br>\r\n" +
                            kDownloadedToday;

// One tracking record as the builder stores it, told apart by the P<n> cell; Lines(1, 3) gives the
// records for P1, P2 and P3.
std::string TrackingLine(int n) {
    return "<td>0001</td><td>2024/02/01 10:00:00 </td><td>P" + std::to_string(n) +
           "</td><td>R</td><td><a href='Q-P.html'>Q</a></td><td>P</td>";
}

class DnvFrameWorkTest : public kv::test::LoggedDriveTree {
protected:
    // The builders write nothing when the web folder is missing, so it must exist before any test
    // that expects pages.
    void SetUp() override {
        LoggedDriveTree::SetUp();
        makeFolder(kWeb);
    }
    std::string web(const std::string& name) const { return readFile(kWeb + "\\" + name); }
    void writeWeb(const std::string& name, const std::string& bytes) const {
        writeFile(kWeb + "\\" + name, bytes);
    }
    // Name of today's tracking file, the only one BuildTodayContent reads; files with any other
    // date never show on the Today page.
    static std::string TodaysTracking() {
        return "Tracking_" + CDateStamp::GetInstance()->DateText() + ".data";
    }
    // Lines with CR LF ends, as the page builder writes them.
    static std::string Lines(int from, int count) {
        std::string text;
        for (int i = from; i < from + count; ++i)
            text += TrackingLine(i) + "\r\n";
        return text;
    }
};

TEST_F(DnvFrameWorkTest, FramePagesAreWrittenAfresh) {
    // Stale copies are written first so the test can show that construction alone removes all four
    // frame pages, before any Build call runs.
    for (const char* name : {"index.html", "Main.html", "Nav.html", "Menu.html"})
        writeWeb(name, "stale");
    {
        // The inner scope ends the object before the files are read, so the destructor's log entry
        // is there to check.
        CDnvFrameWork site;
        for (const char* name : {"index.html", "Main.html", "Nav.html", "Menu.html"})
            EXPECT_FALSE(exists(kWeb + "\\" + name)) << name;
        EXPECT_TRUE(site.BuildNav());
        EXPECT_TRUE(site.BuildMenu());
        EXPECT_TRUE(site.BuildMain());
        EXPECT_TRUE(site.BuildIndexFile());
    }
    // index.html is compared whole: a 148-pixel Nav column beside a frameset that puts Menu, 100
    // rows high, over Main.
    EXPECT_EQ(web("index.html"),
              "<html>\r\n<head>\r\n<title>Kavren Electronic Results Intranet Web Site</title>\r\n"
              "<!-- Disabled Code -->\r\n<script language='JavaScript2.2'>\r\n"
              "window.moveTo(0,0);\r\nwindow.resizeTo(screen.availWidth,screen.availHeight);\r\n"
              "</script>\r\n</head>\r\n<!-- Standard 3 frame Design -->\r\n"
              "<frameset cols = '100%' frameborder=no>\r\n"
              "<frameset cols = '148,*'   border=0 framespacing=0 frameborder=no>\r\n"
              "<frame name='Nav' src='/Nav.html' scrolling=no>\r\n"
              "<frameset rows = '100,*' border=0 framespacing=0 frameborder=no>\r\n"
              "<frame name='Menu' src='/Menu.html' scrolling=no marginwidth=0 marginheight='0' "
              "noresize>\r\n"
              "<frame name='Main' src='/Main.html' noresize>\r\n</frameset>\r\n"
              "</frameset>\r\n</frameset>\r\n<noframes>\r\n<body>\r\n"
              "<p style='Text-Align : Center'>Frames Required!\r\n"
              "</body>\r\n</noframes>\r\n</html>\r\n");
    EXPECT_EQ(web("Main.html"), "<html>\r\n<head>\r\n<title>Kavren Local Web Site</title>\r\n"
                                "</head>\r\n<body bgcolor='white'>\r\n"
                                "<center><br><br><br><br>Main</center>\r\n</body>\r\n</html>\r\n");
    // Nav and Menu are checked only for key parts, not byte for byte.
    const std::string nav = web("Nav.html");
    EXPECT_NE(nav.find("<title>Kavren Local Web Site</title>"), std::string::npos);
    EXPECT_NE(nav.find("<a href='/Main.html' target='Main'><img src='/images/masthead.jpg' "
                       "width=148 height=372"),
              std::string::npos);

    const std::string menu = web("Menu.html");
    // The online link is built from kOnlineResultsUrl, so this check follows whatever that
    // constant holds.
    for (const std::string& part : std::vector<std::string>{
             "<title>Kavren Local Web Site</title>",
             "content[0]='Kavren Electronic Results Delivery System v9.0';",
             "content[1]='<b>Todays</b> - Display patient/batch tracking for Today.';",
             "content[2]='<b>Latest</b> - Display last batch of results.';",
             "content[3]='<b>Batch</b> - Display a list of all batchs since last purge.';",
             "content[4]='<b>All</b> - Display All result files available.';",
             "content[5]='<b>Web</b> - Redirect to On-Line results web system.';",
             "<a href='/Today.html' target='Main'", "/images/menu_today.jpg' width=80 height=22",
             "<a href='/Last_Batch_Files.html' target='Main'", "/images/menu_latest.jpg",
             "<a href='/All_Batch_Files.html' target='Main'", "/images/menu_batch.jpg",
             "<a href='/All_Result_Files.html' target='Main'", "/images/menu_all.jpg",
             std::string("<a href='") + CDnvFrameWork::kOnlineResultsUrl + "' target='Main'",
             "/images/menu_web.jpg", "/images/menu_bl_curve.jpg", "function changetext("})
        EXPECT_NE(menu.find(part), std::string::npos) << part;
    EXPECT_TRUE(logHas("Object", "CDnvFrameWork()"));
    EXPECT_TRUE(logHas("Func", "BuildMenu()"));
    EXPECT_TRUE(logHas("Object", "~CDnvFrameWork()"));
}

TEST_F(DnvFrameWorkTest, WithoutTheWebFolderNothingIsWritten) {
    // keep.txt keeps the install folder in place, so only the web folder is missing.
    writeFile("c:\\xav\\keep.txt", "x");
    kv::fs::RemoveDirectory(kWeb);
    CDnvFrameWork site;
    EXPECT_FALSE(site.BuildNav());
    EXPECT_FALSE(site.BuildIndexFile());
    // These three calls return nothing to check; the web folder still being absent afterwards
    // shows that none of them created it.
    site.BuildTodayContent();
    site.BuildAllResultsFile();
    site.BuildBatchList();
    EXPECT_FALSE(exists(kWeb));
}

TEST_F(DnvFrameWorkTest, PageHeadsReplaceThePage) {
    writeWeb("All_Result_Files.html", "old");
    CDnvFrameWork site;
    // The old content is replaced, not added to: the file holds only the head and the opening font
    // tag.
    EXPECT_TRUE(site.WriteAllResultsHead());
    EXPECT_EQ(web("All_Result_Files.html"),
              Head("Master List of Downloaded Results") + "<font face='Arial' size=2>\r\n");
}

TEST_F(DnvFrameWorkTest, TodayWithoutTrackingFileSaysSo) {
    // With no file for today, the table gets one message row in place of tracking rows, and the
    // missing file name is logged.
    CDnvFrameWork().BuildTodayContent();
    EXPECT_EQ(MaskTimes(web("Today.html")),
              kTodayTop + "<tr>\r\n<td><b>No data available at present</b></td>\r\n</tr>\r\n" +
                  kListFoot);
    EXPECT_TRUE(logHas("Vinfo", "File: [" + TodaysTracking() + "] Not found"));
}

TEST_F(DnvFrameWorkTest, TodayShowsTrackingLinesShadedInTurn) {
    writeWeb(TodaysTracking(), Lines(1, 3));
    writeWeb("Tracking_2000_01_01.data", Lines(9, 1));
    CDnvFrameWork().BuildTodayContent();
    EXPECT_EQ(MaskTimes(web("Today.html")),
              kTodayTop + "<tr bgcolor='#CCCCFF'>\r\n" + MaskTimes(TrackingLine(1)) +
                  "</tr>\r\n<tr>\r\n" + MaskTimes(TrackingLine(2)) +
                  "</tr>\r\n<tr bgcolor='#CCCCFF'>\r\n" + MaskTimes(TrackingLine(3)) + "</tr>\r\n" +
                  kListFoot);
}

TEST_F(DnvFrameWorkTest, TodayStopsAfterTheLineLimit) {
    const std::string truncated = "<tr><td><font color='red'><b>Data Truncated - Line count "
                                  "exceeded!</b></font></td></tr>\r\n";
    struct Case {
        int lines;
        int rows;
        bool cut;
    } cases[] = {{5002, 5001, true}, {5001, 5001, false}, {5000, 5000, false}};
    for (const auto& c : cases) {
        writeWeb(TodaysTracking(), Lines(1, c.lines));
        CDnvFrameWork().BuildTodayContent();
        const std::string page = web("Today.html");
        size_t rows = 0;
        for (size_t at = page.find("</tr>"); at != std::string::npos;
             at = page.find("</tr>", at + 1))
            ++rows;
        EXPECT_EQ(rows, static_cast<size_t>(c.rows + (c.cut ? 1 : 0))) << c.lines;
        EXPECT_EQ(page.find(truncated) != std::string::npos, c.cut) << c.lines;
        // The last row kept is line c.rows, and the line after it never appears.
        EXPECT_NE(page.find(TrackingLine(c.rows) + "</tr>"), std::string::npos) << c.lines;
        EXPECT_EQ(page.find(TrackingLine(c.rows + 1) + "</tr>"), std::string::npos) << c.lines;
    }
    // Only the 5002-line case logs the overflow, and the log keeps that entry through the later
    // cases.
    EXPECT_TRUE(logHas("Vinfo", "Line Count exceeded"));
}

TEST_F(DnvFrameWorkTest, AllResultsListsEveryDayOldestFirst) {
    writeWeb("Tracking_2024_02_03.data", Lines(3, 1));
    writeWeb("Tracking_2024_01_31.data", Lines(1, 2));
    writeWeb("Tracking_2024_02_01.data", Lines(5, 1));
    writeWeb("Other.data", Lines(7, 1));
    CDnvFrameWork().BuildAllResultsFile();
    const std::string shaded = "<tr bgcolor='#CCCCFF'>\r\n";
    EXPECT_EQ(MaskTimes(web("All_Result_Files.html")),
              kAllTop + kTable800 + shaded + MaskTimes(TrackingLine(1)) + "</tr>\r\n<tr>\r\n" +
                  MaskTimes(TrackingLine(2)) + "</tr>\r\n" + shaded + MaskTimes(TrackingLine(5)) +
                  "</tr>\r\n" + shaded + MaskTimes(TrackingLine(3)) + "</tr>\r\n" + kListFoot);
}

TEST_F(DnvFrameWorkTest, AllResultsWithoutTrackingFiles) {
    // Without any tracking file the page has the top and a message, with no table and no table
    // closing tags.
    CDnvFrameWork().BuildAllResultsFile();
    EXPECT_EQ(MaskTimes(web("All_Result_Files.html")),
              kAllTop + "<b>No Tracking Files Found!</b><br>\r\n" + kGenerated);
}

TEST_F(DnvFrameWorkTest, BatchListLinksEachBatchPage) {
    // The numbered pages are written out of order, yet the list comes out in name order with
    // Batch.html first. Batch.html has no number but still gets a row, showing html where a number
    // would be and nothing after the dash.
    writeWeb("Batch_0013_2024_02_01.html", "b");
    writeWeb("Batch_0012_2024_02_01.html", "a");
    writeWeb("Batch.html", "odd");
    CDnvFrameWork().BuildBatchList();
    auto row = [](const std::string& name, const std::string& text) {
        return "<TR><TD WIDTH=\"5\">&nbsp;</TD><TD WIDTH=\"95\"><P ALIGN='RIGHT'><B><FONT "
               "SIZE='2' COLOR='#660000' FACE='Arial, Helvetica'>&nbsp;</FONT></B></TD><TD "
               "WIDTH='5'>&nbsp;</TD><TD><font size='2' FACE='Arial, Helvetica'><B><a href='" +
               name + "'>" + text + "</a></B></font></TD></TR>";
    };
    EXPECT_EQ(web("All_Batch_Files.html"),
              Head("Master List of all Batch Files") +
                  "<b><font size='5' color='#003399' face='Garamond'>Available Batch "
                  "Files</font></b><br>\r\n<font face='Franklin Gothic Book'>The following list "
                  "contains all batch files that are available on the intranet "
                  "server.</font><br><br><br>\r\n" +
                  kTable800 + row("Batch.html", "Batch html&nbsp;-&nbsp;") +
                  row("Batch_0012_2024_02_01.html", "Batch 0012&nbsp;-&nbsp;2024_02_01") +
                  row("Batch_0013_2024_02_01.html", "Batch 0013&nbsp;-&nbsp;2024_02_01") +
                  "</table>\r\n\r\n");
}

TEST_F(DnvFrameWorkTest, BatchListWithoutBatchesKeepsTheOldPage) {
    writeWeb("All_Batch_Files.html", "old list");
    // With no batch pages to list, the existing page is left as it was rather than rewritten
    // empty.
    CDnvFrameWork().BuildBatchList();
    EXPECT_EQ(web("All_Batch_Files.html"), "old list");
}

TEST_F(DnvFrameWorkTest, ResultsOfAPitFileShowOnTheSite) {
    {
        // The converter's scope closes before the site is built, so whatever it produces from
        // these records is in the web folder when the builders read it.
        CPitToHTML pages;
        pages.ConvertFile("003                    0042");
        pages.ConvertFile("020");
        pages.ConvertFile("021 REF9        SMITH JOHN                     REQ9          FBC   ");
        pages.ConvertFile("029");
    }
    CDnvFrameWork site;
    site.BuildBatchList();
    site.BuildAllResultsFile();
    site.BuildTodayContent();
    // Expected row on both the Today and All pages: batch number, masked time, name and reference,
    // then a link named from the last two cells joined by a dash.
    const std::string line = "<td>0042</td><td><TIME></td><td>SMITH JOHN</td><td>REF9</td>"
                             "<td><a href='REQ9-FBC.html'>REQ9</a></td><td>FBC</td>";
    EXPECT_NE(MaskTimes(web("Today.html")).find(line), std::string::npos);
    EXPECT_NE(MaskTimes(web("All_Result_Files.html")).find(line), std::string::npos);
    EXPECT_NE(web("All_Batch_Files.html").find("Batch 0042&nbsp;-&nbsp;"), std::string::npos);
}

} // namespace
