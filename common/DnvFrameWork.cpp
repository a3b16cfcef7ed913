/*
 * Builds the local web site's pages as HTML files in one folder: four fixed frame pages, plus
 * three list pages made from the tracking files and batch pages found there. Every page is written
 * by appending to its file. The constructor deletes the frame pages, so each frame Build* call
 * writes a fresh one. WritePageHead deletes a list page and writes its head before rows are
 * appended. Each list page opens a table with CPitToHTML, appends one row per tracking line or
 * batch page, and ends with the table close and a footer stamped with the local time.
 */
#include "common/DnvFrameWork.h"

#include "common/DateStamp.h"
#include "common/PitToHTML.h"
#include "common/ProgramLog.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/File.h"
#include "platform/fs/Files.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Every page is read from and written to this folder, and two builders also make it the process's
// current directory, which stays in effect after they return.
constexpr const char* kWebFolder = "c:\\xav\\web";
// Today's page shows at most this many lines and one more.
constexpr size_t kTodayLineLimit = 5000;

// Reads the clock on each call, so the "downloaded today" stamp and the footer stamp of one page
// are taken separately and can differ.
std::string Now() {
    return CDateStamp::GetInstance()->DisplayStamp();
}

// Hands the text's bytes to AppendData unchanged and returns its result, which the frame builders
// and WritePageHead pass on to their callers.
bool Append(CDataFile& file, const std::string& text) {
    return file.AppendData(reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<uint32_t>(text.size()));
}

// Shared by the today page and the all-results page, so both carry the same sentence with the
// current stamp.
std::string DownloadedToday() {
    return "<font face='Franklin Gothic Book'>The following list contains all patient results "
           "downloaded today (<i>" +
           Now() + "</i>).</font><br><br><br>\r\n";
}

// Closes the body and html tags, so it must be the last text appended to a page.
std::string GeneratedFoot() {
    return "<center><font face='Arial' color='blue'>Generated <b><i>" + Now() +
           "</i></b></font></center></body></html>\r\n";
}

// Ends a page whose table was opened with StartTable: the helper's table end, the closing tags,
// then the generated footer.
std::string ListFoot(CPitToHTML& pieces) {
    return pieces.EndTable() + "</table>\r\n</font>\r\n<br><br>\r\n" + GeneratedFoot();
}

// The lines of a text file without their line ends; none when it cannot
// be opened.
std::vector<std::string> ReadLines(const std::string& pathFile) {
    std::vector<std::string> lines;
    // A file that is missing or cannot be opened yields an empty list, so the caller's page gets
    // no rows at all.
    kv::fs::FilePtr in(kv::fs::OpenFile(pathFile, "r"));
    if (!in)
        return lines;
    std::string text;
    char chunk[8192];
    size_t got;
    // The whole file is read into one string before it is split, so memory use follows the file's
    // size.
    while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0)
        text.append(chunk, got);
    size_t from = 0;
    // Splits at each LF. For example, "a\n\nb\n" gives "a", "" and "b", with no empty line after
    // the final LF.
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    // A last line without a closing LF is still kept. An empty file gives no lines.
    if (from < text.size())
        lines.push_back(text.substr(from));
    return lines;
}

// The lines of one tracking file as table rows, every other row shaded,
// starting with a shaded one. With a limit, a file with more than `limit`
// lines shows one more and then a red row that says the rest is left out.
std::string TrackingRows(const std::string& pathFile, size_t limit) {
    const std::vector<std::string> lines = ReadLines(pathFile);
    std::string rows;
    for (size_t i = 0; i < lines.size(); ++i) {
        // An even index is shaded, so the first row (index 0) is shaded and the shading then
        // alternates.
        rows += i % 2 == 0 ? "<tr bgcolor='#CCCCFF'>\r\n" : "<tr>\r\n";
        // The line goes in unescaped between the row tags, so any markup it holds becomes part of
        // the table.
        rows += lines[i] + "</tr>\r\n";
        // The red row only when a line is really left out.
        if (limit > 0 && i + 1 > limit && i + 1 < lines.size()) {
            // With limit 5000 and 5003 lines, this is reached at i == 5000, after 5001 rows,
            // because lines remain; the red row follows and the loop stops. With exactly 5001
            // lines, 5001 < 5001 fails, so all of them show and there is no red row.
            ProgramLog().WriteVinfo("Line Count exceeded");
            rows += "<tr><td><font color='red'><b>Data Truncated - Line count "
                    "exceeded!</b></font></td></tr>\r\n";
            break;
        }
    }
    return rows;
}

// Names of the files in the web folder that match the pattern, in text order.
std::vector<std::string> WebFiles(const std::string& pattern) {
    std::vector<std::string> names;
    // Searches the web folder with the wildcard pattern. Directories that match are skipped.
    for (const auto& entry : kv::fs::FindFiles(std::string(kWebFolder) + "\\" + pattern))
        if (!entry.directory)
            names.push_back(entry.name);
    // A plain byte-order sort. Tracking names carry the zero-padded DateText, so
    // Tracking_2018_05_09.data comes before Tracking_2018_05_18.data, and the pages list days in
    // date order. Batch names sort by run number first.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Binds the four frame pages to their files in the web folder.
CDnvFrameWork::CDnvFrameWork()
    : m_index(kWebFolder, "index.html"), m_main(kWebFolder, "Main.html"),
      m_nav(kWebFolder, "Nav.html"), m_menu(kWebFolder, "Menu.html") {
    ProgramLog().WriteObject("CDnvFrameWork()");
    // Removes any frame page left from an earlier run, since the Build* methods only append.
    // Building a page twice on one object doubles its content.
    m_index.DeleteFileOnly();
    m_main.DeleteFileOnly();
    m_nav.DeleteFileOnly();
    m_menu.DeleteFileOnly();
}

CDnvFrameWork::~CDnvFrameWork() {
    ProgramLog().WriteObject("~CDnvFrameWork()");
}

// A three-frame layout: a Nav column 148 pixels wide on the left, and on the right a Menu row 100
// pixels high above Main. The frame name Main is the target that the Nav and Menu links load into,
// so renaming it breaks those links.
bool CDnvFrameWork::BuildIndexFile() {
    ProgramLog().WriteFunc("BuildIndexFile()");
    return Append(m_index, "<html>\r\n<head>\r\n<title>Kavren Electronic Results Intranet Web "
                           "Site</title>\r\n"
                           // The made-up language name keeps browsers from running it.
                           "<!-- Disabled Code -->\r\n<script language='JavaScript2.2'>\r\n"
                           "window.moveTo(0,0);\r\n"
                           "window.resizeTo(screen.availWidth,screen.availHeight);\r\n"
                           "</script>\r\n"
                           "</head>\r\n"
                           "<!-- Standard 3 frame Design -->\r\n"
                           "<frameset cols = '100%' frameborder=no>\r\n"
                           "<frameset cols = '148,*'   border=0 framespacing=0 frameborder=no>\r\n"
                           "<frame name='Nav' src='/Nav.html' scrolling=no>\r\n"
                           "<frameset rows = '100,*' border=0 framespacing=0 frameborder=no>\r\n"
                           "<frame name='Menu' src='/Menu.html' scrolling=no marginwidth=0 "
                           "marginheight='0' noresize>\r\n"
                           "<frame name='Main' src='/Main.html' noresize>\r\n</frameset>\r\n"
                           "</frameset>\r\n</frameset>\r\n<noframes>\r\n"
                           "<body>\r\n"
                           "<p style='Text-Align : Center'>Frames Required!\r\n"
                           "</body>\r\n</noframes>\r\n</html>\r\n");
}

bool CDnvFrameWork::BuildNav() {
    ProgramLog().WriteFunc("BuildNav()");
    // The masthead is 148 pixels wide, the same as the Nav column set in the index page. Clicking
    // it reloads Main.html into the Main frame.
    return Append(m_nav, "<html>\r\n<head>\r\n<title>Kavren Local Web Site</title>\r\n</head>\r\n"
                         "<body bgcolor='white' leftmargin=0 topmargin=0 marginwidth=0 "
                         "marginheight=0>\r\n"
                         "<a href='/Main.html' target='Main'><img src='/images/masthead.jpg' "
                         "width=148 height=372 border=0></a>\r\n"
                         "</body>\r\n</html>\r\n");
}

bool CDnvFrameWork::BuildMain() {
    ProgramLog().WriteFunc("BuildMain()");
    // A placeholder body that Main shows until a menu link replaces it.
    return Append(m_main, "<html>\r\n<head>\r\n<title>Kavren Local Web Site</title>\r\n</head>\r\n"
                          "<body bgcolor='white'>\r\n"
                          "<center><br><br><br><br>Main</center>\r\n"
                          "</body>\r\n</html>\r\n");
}

bool CDnvFrameWork::BuildMenu() {
    ProgramLog().WriteFunc("BuildMenu()");
    // Each button loads its page into the Main frame. Hovering shows content[n] in the
    // descriptions div, and leaving the button shows content[0] again.
    auto item = [](const std::string& href, const std::string& image, int content) {
        const std::string n = std::to_string(content);
        return "<td><a href='" + href + "' target='Main' onMouseover='changetext(content[" + n +
               "])' onMouseout='changetext(content[0])'><img src='/images/" + image +
               ".jpg' width=80 height=22 border=0></a></td>\r\n";
    };
    // The content array's indices 1 to 5 must match the numbers passed to item below, in the same
    // order. The version text joins to "v9.0". The page reloads itself on every window resize.
    const std::string page =
        "<html>\r\n<head>\r\n<title>Kavren Local Web Site</title>\r\n"
        "<script language='JavaScript'>\r\n"
        "var content=new Array();\r\n"
        "content[0]='Kavren Electronic Results Delivery System v" +
        std::string("9") + "." + "0" +
        "';\r\n"
        "content[1]='<b>Todays</b> - Display patient/batch tracking for Today.';\r\n"
        "content[2]='<b>Latest</b> - Display last batch of results.';\r\n"
        "content[3]='<b>Batch</b> - Display a list of all batchs since last purge.';\r\n"
        "content[4]='<b>All</b> - Display All result files available.';\r\n"
        "content[5]='<b>Web</b> - Redirect to On-Line results web system.';\r\n"
        "function changetext(whichcontent){\r\n"
        "  document.getElementById('descriptions').innerHTML=whichcontent;\r\n"
        "}\r\n"
        "function reloadPage(){\r\n"
        "  location.reload();\r\n"
        "}\r\n"
        "window.onresize=reloadPage;\r\n"
        "</script>\r\n</head>\r\n"
        "<body bgcolor='white' leftmargin=0 topmargin=0 marginwidth=0 marginheight=0 "
        "onload='changetext(content[0])'>\r\n"
        "<table border=0 cellpadding=0 cellspacing=0>\r\n<tr>\r\n" +
        item("/Today.html", "menu_today", 1) + item("/Last_Batch_Files.html", "menu_latest", 2) +
        item("/All_Batch_Files.html", "menu_batch", 3) +
        item("/All_Result_Files.html", "menu_all", 4) + item(kOnlineResultsUrl, "menu_web", 5) +
        "<td><img src='/images/menu_bl_curve.jpg' border=0></td>\r\n"
        "</tr>\r\n</table>\r\n"
        "<div id='descriptions' style='position:absolute; left:10px; top:30px; "
        "font-family:Arial; font-size:12px'></div>\r\n"
        "</body>\r\n</html>\r\n";
    return Append(m_menu, page);
}

bool CDnvFrameWork::WritePageHead(CDataFile& page, const std::string& title) {
    ProgramLog().WriteFunc("WritePageHead()");
    // Deletes the page so each list page is rewritten whole on every build. The result returned is
    // only that of the head's append.
    page.DeleteFileOnly();
    return Append(page, "<html><head><title>" + title +
                            "</title><META HTTP-EQUIV=\"Refresh\" Content=\"150\"></head>\r\n" +
                            "<body bgcolor='white'>\r\n<p>\r\n");
}

bool CDnvFrameWork::WriteAllResultsHead() {
    ProgramLog().WriteFunc("WriteAllResultsHead()");
    // BuildAllResultsFile starts this same file with its own WritePageHead call and a different
    // title, so a later build replaces whatever this writes.
    CDataFile page(kWebFolder, "All_Result_Files.html");
    return WritePageHead(page, "Master List of Downloaded Results") &&
           Append(page, "<font face='Arial' size=2>\r\n");
}

void CDnvFrameWork::BuildTodayContent() {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("BuildTodayContent()");
    // The file is named by today's DateText, e.g. Tracking_2018_05_18.data. A new day therefore
    // starts from a file that does not yet exist.
    CDataFile tracking(kWebFolder, "Tracking_" + CDateStamp::GetInstance()->DateText() + ".data");
    log.WriteVinfo("File: [%s]", tracking.getFileName());

    CPitToHTML pieces;
    CDataFile page(kWebFolder, "Today.html");
    // The results of the appends here are not checked, so a failed write leaves a partial page.
    WritePageHead(page, "Todays Download Activity");
    Append(page, "<b><font size='5' color='#003399' face='Garamond'>Todays "
                 "Downloads</font></b><br>\r\n" +
                     DownloadedToday() + pieces.StartTable("800"));
    // With no tracking file yet, the table holds a single message row and is still closed by
    // ListFoot.
    if (!kv::fs::Exists(tracking.getPathFile())) {
        log.WriteVinfo("File: [%s] Not found", tracking.getFileName());
        Append(page, "<tr>\r\n<td><b>No data available at present</b></td>\r\n</tr>\r\n");
    } else {
        log.WriteVinfo("Opening File");
        // The only list page with a line limit.
        Append(page, TrackingRows(tracking.getPathFile(), kTodayLineLimit));
    }
    Append(page, ListFoot(pieces));
}

void CDnvFrameWork::BuildAllResultsFile() {
    ProgramLog().WriteFunc("BuildAllResultsFile()");
    kv::fs::SetCurrentDirectory(kWebFolder);
    CPitToHTML pieces;
    CDataFile page(kWebFolder, "All_Result_Files.html");
    WritePageHead(page, "Master List of all Results");
    Append(page, "<b><font size='5' color='#003399' face='Garamond'>Master List -> Patient "
                 "Results</font></b><br>\r\n" +
                     DownloadedToday());

    // Every tracking file in the folder, one per day, in date order.
    const std::vector<std::string> names = WebFiles("Tracking_*.data");
    // No table has been opened here, so the generated footer alone ends the page.
    if (names.empty()) {
        Append(page, "<b>No Tracking Files Found!</b><br>\r\n" + GeneratedFoot());
        return;
    }
    Append(page, pieces.StartTable("800"));
    for (const auto& name : names) {
        // Each file name is also echoed to the console, and the echo is flushed once after the
        // loop.
        std::printf("%s\n", name.c_str());
        // Zero means no line limit, so every day's lines are listed in full.
        Append(page, TrackingRows(std::string(kWebFolder) + "\\" + name, 0));
    }
    std::fflush(stdout);
    Append(page, ListFoot(pieces));
}

void CDnvFrameWork::BuildBatchList() {
    ProgramLog().WriteFunc("BuildBatchList()");
    kv::fs::SetCurrentDirectory(kWebFolder);
    const std::vector<std::string> names = WebFiles("Batch*.html");
    // With no batch pages, the existing All_Batch_Files.html is left exactly as it was, not
    // rewritten.
    if (names.empty())
        return;

    CPitToHTML pieces;
    CDataFile page(kWebFolder, "All_Batch_Files.html");
    WritePageHead(page, "Master List of all Batch Files");
    // The whole list is built in memory and appended in a single write at the end.
    std::string list = "<b><font size='5' color='#003399' face='Garamond'>Available Batch "
                       "Files</font></b><br>\r\n"
                       "<font face='Franklin Gothic Book'>The following list contains all batch "
                       "files that are available on the intranet server.</font><br><br><br>\r\n" +
                       pieces.StartTable("800");
    for (const auto& name : names) {
        // Batch_RRRR_YYYY_MM_DD.html
        const std::string run = name.size() > 6 ? name.substr(6, 4) : "";
        const std::string date = name.size() > 11 ? name.substr(11, 10) : "";
        // One row per batch page, linked by its bare file name, which resolves inside the web
        // folder.
        list += pieces.OutputTaggedLine(
            "&nbsp;", "<a href='" + name + "'>" + "Batch " + run + "&nbsp;-&nbsp;" + date + "</a>",
            true);
        std::printf("%s\n", name.c_str());
    }
    std::fflush(stdout);
    Append(page, list + pieces.EndTable());
}
