/*
 * Builds three reports of the site's configuration and puts each on a queue named by the
 * configuration. The first is an HTML page with the settings and the files in chosen install
 * folders, the second is the configuration's XML text with its pass phrase masked, and the third
 * is a SITE element for the scheduler. BuildReport fixes one time stamp for the whole page and
 * clears it when done, so the title and the "Created:" row agree. File rows alternate their
 * background through m_whiteRow, which BuildFileSystemReport resets at its start. The constructor
 * rereads the configuration, and each Write method opens its own queue wrapper.
 */
#include "client/UploadConfig.h"

#include "common/Configuration.h"
#include "common/InstallRoot.h"
#include "common/Logger.h"
#include "common/MQSupport.h"
#include "common/MarkupText.h"
#include "common/ProgramLog.h"

#include "platform/fs/Files.h"

#include <ctime>

namespace {

// The report is the configuration file's text, but the site's pass phrase
// unlocks its secret key and has no business on the laboratory's queue.
std::string WithoutPassPhrase(std::string text) {
    // The leading space keeps an attribute whose name only ends in p_hash from matching. Only the
    // first occurrence is masked: ` p_hash="abc"` becomes ` p_hash="********"`, with eight stars
    // whatever the length of the value.
    const std::string attribute = " p_hash=\"";
    const size_t start = text.find(attribute);
    if (start == std::string::npos)
        return text;
    const size_t value = start + attribute.size();
    const size_t end = text.find('"', value);
    // An empty value (the closing quote right after the opening one) or a missing closing quote
    // leaves the text unchanged.
    if (end != std::string::npos && end > value)
        text.replace(value, end - value, "********");
    return text;
}

CProgramLog& Log() {
    return ProgramLog();
}

// Serves both as the filler of an empty cell and, in FolderRow, as the title that marks a
// separator row between folders.
const char* const kNbsp = "&nbsp;";

// The folders the report lists, under the install root.
const char* const kReportFolders[] = {
    "\\bin",          "\\bin\\dll",  "\\log",       "\\upgrade",   "\\xfer\\ack",
    "\\xfer\\orders", "\\path\\tmp", "\\path\\old", "\\path\\new",
};

std::string Spacer(int width, int height) {
    return "<td><img src='/graphics/1pix.gif' width='" + std::to_string(width) + "' height='" +
           std::to_string(height) + "' align='bottom' border='0'></td>";
}

// The same spacer cell as Spacer, written in upper-case markup to match the file-system table it
// sits in.
std::string UpperSpacer(int width, int height) {
    return "<TD><IMG SRC='/graphics/1pix.gif' WIDTH='" + std::to_string(width) + "' HEIGHT='" +
           std::to_string(height) + "' ALIGN='bottom' BORDER='0'></TD>";
}

// Three cells: the label right-aligned, a blank gap, then the value in bold. An empty value
// becomes &nbsp; so the row keeps its height.
std::string ValueRow(const std::string& label, const std::string& value) {
    return "<tr>\n"
           "<td>\n<P align='RIGHT'><font size='2' face='Arial, Helvetica'>" +
           label +
           "</font></td>\n"
           "<td>&nbsp;</td>\n"
           "<td><B><font face='Arial, Helvetica'>" +
           (value.empty() ? std::string(kNbsp) : value) +
           "</font></B></td>\n"
           "</tr>\n";
}

std::string BlankRow() {
    return ValueRow(kNbsp, kNbsp);
}

std::string SectionRow(const std::string& title) {
    return "<tr>\n"
           "<td><P align='center'><b><font size='2' face='Arial, Helvetica'>" +
           title +
           "</font></b></td>\n"
           "<td>&nbsp;</td><td>&nbsp;</td>\n"
           "</tr>\n";
}

const char* EnabledText(bool on) {
    return on ? "Enabled" : "Disabled";
}

// The first 19 characters of the C library's text of a local time: day
// name, month, day and time of day.
std::string TimeText(std::time_t t) {
    // ctime_r needs at least 26 bytes, and 32 covers that. On failure the cell is left empty
    // rather than showing a partial text.
    char buffer[32] = {};
    if (!ctime_r(&t, buffer))
        return {};
    // ctime_r's text has a fixed layout, so cutting at 19 drops the space, the year and the
    // newline after the time of day.
    return std::string(buffer).substr(0, 19);
}

} // namespace

// Reads the process-wide configuration; the other constructor takes any configuration object,
// which the reports then describe.
CUploadConfig::CUploadConfig() : CUploadConfig(*CConfiguration::GetInstance()) {}

CUploadConfig::CUploadConfig(CConfiguration& config) : m_config(config) {
    Log().WriteObject("CUploadConfig()");
    // Rereading here means every report reflects the file as it stands when this object is made,
    // not an older copy in memory.
    m_config.read();
}

CUploadConfig::~CUploadConfig() {
    Log().WriteObject("~CUploadConfig()");
}

std::string CUploadConfig::Stamp() const {
    // Outside BuildReport the stamp is empty, so a direct call to BuildHeader or BuildSiteTable
    // takes a fresh log-line prefix each time.
    return m_reportStamp.empty() ? CLogger::LinePrefix() : m_reportStamp;
}

std::string CUploadConfig::BuildHeader() {
    Log().WriteFunc("BuildHeader()");
    const std::string site = m_config.getPlainQueue();
    // The XavSite marker comes before the html element, ahead of the page itself.
    return "<XavSite=" + site + ">" + "<html>\n<head>\n<title>" + site + " - Configuration file " +
           Stamp() +
           "</title>\n</head>\n<BODY bgcolor='white'>\n<h2><font colour='blue' face='Century "
           "Schoolbook'>" +
           site +
           " - Configuration &amp; Status</font></H2>\n<P><hr align='center' size='1' noshade>\n";
}

std::string CUploadConfig::BuildSiteTable() {
    Log().WriteFunc("BuildSiteTable()");
    CConfiguration& c = m_config;
    std::string t = "<table border='0' cellpadding='0' cellspacing='1' width='452' bgcolor='black'>"
                    "<tr><td width='100%'>\n"
                    "<table border='0' cellpadding='0' cellspacing='0' width='452' "
                    "bgcolor='#FFFFCC'>"
                    "<tr><td COLSPAN='3' bgcolor='#9900CC'><B><font COLOR='white' face='Arial, "
                    "Helvetica'>Site Configuration</font></B></td>"
                    "</tr><tr>" +
                    Spacer(150, 10) + Spacer(15, 10) + Spacer(150, 10) + "</tr>";
    t += ValueRow("Site:", c.getPlainQueue());
    t += ValueRow("Created:", Stamp());
    // The version shown is fixed at v9.0, whatever the configuration says.
    t += ValueRow("Version:", "v" + std::to_string(9) + "." + std::to_string(0));
    t += BlankRow();
    t += ValueRow("Key ID:", c.getKeyID());
    t += BlankRow();
    t += SectionRow("Folders");
    t += ValueRow("Results Folder:", c.getResultsFolder());
    for (int n = 1; n <= 4; ++n)
        t += ValueRow("Copy " + std::to_string(n) + ":", c.getCopy2Folder(n));
    t += ValueRow("Backup Folder:", c.getBackupFolder());
    t += ValueRow("Backup Purge:", "After " + std::to_string(c.getDaysTillPurge()) + " Days");
    t += BlankRow();
    t += SectionRow("Queues");
    t += ValueRow("Encryption Queue:", c.getPlainQueue());
    t += ValueRow("Server Command:", c.getServerCmdQueue());
    t += ValueRow("Server Auth & Audit:", c.getAuthQueue());
    t += ValueRow("Site Command:", c.getCmdQueue());
    t += ValueRow("Encrypted Data:", c.getDataQueue());
    t += ValueRow("HL7 ACK Queue:", c.getHL7AckQueue());
    t += ValueRow("HL7 ORM Queue:", c.getOrdersQueue());
    t += BlankRow();
    t += SectionRow("HL7 &amp; PIT");
    t += ValueRow("Kavren PIT Ack:", EnabledText(c.getPitAckState()));
    t += ValueRow("PIT Ack Upload:", EnabledText(c.getPitUploadAckState()));
    // True shows the application as the source of HL7 acknowledgements; false shows the practice
    // system's vendor.
    t += ValueRow("HL7 Ack Source:", c.getHL7AckState() ? "Kavren Application" : "PMS Vendor");
    t += "</tr></table></td></tr></table>\n\n";
    return t;
}

std::string CUploadConfig::BuildSchedulerTable() {
    Log().WriteFunc("BuildSchedulerTable()");
    return "<table border='0' cellpadding='0' cellspacing='1' width='200' bgcolor='black'>\n"
           "<tr>\n<td width='100%'>\n"
           "<table border='0' cellpadding='0' cellspacing='0' width='200' bgcolor='#FFFFCC'>\n"
           "<tr>\n"
           "<td COLSPAN='3' bgcolor='#9900CC'><B><font COLOR='white' face='Arial, "
           "Helvetica'>Scheduler</font></B></td>\n"
           "</tr>\n"
           "<tr>\n" +
           Spacer(100, 10) + Spacer(15, 10) + Spacer(100, 10) + "</tr>" +
           "</table>\n</td>\n</tr>\n</table>\n";
}

// A real title gets a horizontal rule row first; kNbsp gets no rule and so gives a blank spacer
// row. The row is seven cells, the title and six blanks, matching the colspan of 7 in the file
// table.
std::string CUploadConfig::FolderRow(const std::string& title) const {
    std::string row;
    if (title != kNbsp)
        row += "<tr><td colspan='7'><hr align='center' size='1' noshade></td></tr>\n";
    row += "<tr>\n"
           "<td><P align='center'><b><font size='2' face='Arial, Helvetica'>" +
           title + "</font></b></td>\n";
    for (int i = 0; i < 2; ++i)
        row += "<td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td>\n";
    row += "</tr>\n";
    return row;
}

std::string CUploadConfig::FileRow(const std::string& name, long long size, std::time_t created,
                                   std::time_t accessed, std::time_t written) {
    // After the reset the first file row is plain, the second white, the third plain, and so on
    // across all folders, not restarting per folder.
    std::string row = m_whiteRow ? "\n<tr bgcolor='white'>\n" : "\n<tr>\n";
    m_whiteRow = !m_whiteRow;
    row += "<td>&nbsp;</td>\n<td>&nbsp;</td>\n";
    // Only the file name goes through MarkupText; the size is a number and the times come from
    // ctime_r's fixed format.
    row += "<td>\n<font size='2' face='Arial, Helvetica'>" + MarkupText(name) + "</font></td>\n";
    row += "<td><font size='2' face='Arial, Helvetica'>" + std::to_string(size) + "</font></td>\n";
    for (std::time_t t : {created, accessed, written})
        row += "<td><font size='1' face='Arial, Helvetica'>" + TimeText(t) + "</font></td>\n";
    row += "</tr>\n";
    return row;
}

std::string CUploadConfig::BuildFileSystemReport() {
    Log().WriteFunc("BuildFileSystemReport()");
    m_whiteRow = false;
    std::string r =
        "<P><BR>\n<B><font size='5' COLOR='blue' face='Century Schoolbook'>File System "
        "Report</font></B>\n"
        "<P><hr align='center' size='1' noshade><p>\n"
        "<TABLE BORDER='0' CELLPADDING='0' CELLSPACING='1' WIDTH='802' BGCOLOR='black'>\n"
        "<TR>\n"
        "<TD WIDTH='100%'>\n"
        "<TABLE BORDER='0' CELLPADDING='0' CELLSPACING='0' WIDTH='800' BGCOLOR='#FFFFCC'>\n"
        "<TR>\n"
        "<TD COLSPAN='7' BGCOLOR='#9900CC'><B><FONT COLOR='white' FACE='Arial, "
        "Helvetica'>FileSystem Report</FONT></B></TD>\n"
        "</TR>\n"
        "<TR>\n"
        "<td><P align='left'><b>Path</b></td><td>&nbsp;</td><td><P align='left'><b>File</b></td>"
        "<td><b>Size</b></td><td><P align='left'><b>Created</b></td><td><P "
        "align='left'><b>Last</b></td><td><P align='left'><b>Last</b></td>\n"
        "</TR>\n"
        "<TR>\n"
        "<td><b>&nbsp;</b></td><td>&nbsp;</td><td><P align='left'><b>Name</b></td><td><P "
        "align='left'>(in Bytes)</td><td>&nbsp;</td><td><P "
        "align='left'><b>Accessed</b></td><td><b>Written</b></td>\n"
        "</TR>\n"
        "<TR>\n";
    for (int width : {95, 15, 75, 110, 110, 110})
        r += UpperSpacer(width, 10);
    r += "</TR>\n";

    // For the second folder onwards, FolderRow(kNbsp) adds a blank row, then FolderRow(path) adds
    // the rule and the path title, so no blank row sits above the first folder.
    bool first = true;
    for (const char* folder : kReportFolders) {
        if (!first)
            r += FolderRow(kNbsp);
        first = false;
        const std::string path = GetDataPath(folder);
        r += FolderRow(path);
        // Listed by pattern rather than by changing the process's current
        // folder, which other code relies on.
        for (const kv::fs::DirEntry& e : kv::fs::FindFiles(path + "\\*.*")) {
            // Only files are listed; subfolders, including "." and "..", are skipped and not
            // descended into.
            if (e.directory)
                continue;
            r += FileRow(e.name, e.size, e.times.creation, e.times.lastAccess, e.times.lastWrite);
        }
    }
    r += "</table></td></tr></table>\n";
    return r;
}

std::string CUploadConfig::BuildReport() {
    // Fixed once here so that BuildHeader and BuildSiteTable, called below, print the same time.
    m_reportStamp = CLogger::LinePrefix();
    std::string report = BuildHeader();
    report += "\n<table border='0' cellpadding='0' cellspacing='0' width='452'>\n"
              "<tr>\n<td colspan='2'>&nbsp;</td>\n</tr>\n"
              "<tr>\n"
              "<td width='33%'>\n<img src='/graphics/1pix.gif' width='460' height='15' "
              "align='bottom' border='0'></td>\n"
              "<td width='67%'>\n<img src='/graphics/1pix.gif' width='201' height='15' "
              "align='bottom' border='0'></td>\n"
              "</tr>\n";
    report += "\n\n<tr>\n<td width='33%' valign='TOP'>\n";
    report += BuildSiteTable();
    report += "</td>\n<td width='67%' valign=top>";
    report += BuildSchedulerTable();
    report += "</td>\n</tr>\n</table>\n\n";
    report += BuildFileSystemReport();
    report += "\n\n";
    report += "<br><br><font face='Arial, Helvetica'><center>End Of Report</center></font>"
              "</body></html>\n";
    // Cleared so that later direct calls to the builders take fresh stamps again.
    m_reportStamp.clear();
    return report;
}

std::string CUploadConfig::BuildSchedulerSite() {
    return "<SITE>" + m_config.getPlainQueue() + "</SITE>\r\n";
}

void CUploadConfig::WriteConfigAsHTML() {
    CMQSupport queue;
    Log().WriteFunc("WriteConfigAsHTML()");
    // The site code is the plain queue name; without it no page is built and nothing is put.
    if (m_config.getPlainQueue().empty()) {
        Log().WriteInfo(std::string("ERROR - No Site code yet."));
        return;
    }
    queue.String2Queue(m_config.getHTMLConfigQueue(), BuildReport());
}

void CUploadConfig::WriteConfigAsXML() {
    CMQSupport queue;
    Log().WriteFunc("WriteConfigAsXML()");
    // The pass phrase is masked before anything can reach the queue.
    const std::string text = WithoutPassPhrase(m_config.ReturnConfigAsXML());
    if (m_config.getPlainQueue().empty()) {
        Log().WriteError(std::string("No Site code yet."));
        return;
    }
    queue.String2Queue(m_config.getXMLConfigQueue(), text);
}

void CUploadConfig::WriteSchedulerSite() {
    CMQSupport queue;
    Log().WriteFunc("WriteSchedulerSite()");
    // The element ends in CR LF and is put without the site-code check the other two writers make.
    queue.String2Queue(m_config.getSchedulerConfigQueue(), BuildSchedulerSite());
}
