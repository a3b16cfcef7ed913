/*
 * Turns a stream of fixed-column text records, each tagged by a three-character code at its start,
 * into HTML files in the web folder: one batch list page per run, one tracking file per day, and
 * one page per report. ConvertFile is called once per record, in stream order. 003 names the batch
 * page, 020 opens the list, each 021 adds a row and remembers its request number and panel code,
 * and 029 closes the list. Each 100 starts the next report page, matched by position to the
 * remembered requests. Report records are gathered in m_reportText until 399 writes the whole
 * page.
 */
#include "common/PitToHTML.h"

#include "common/DateStamp.h"
#include "common/ProgramLog.h"

#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"

namespace {

// Every file this class writes is named inside this folder: the batch page, the tracking file and
// each report page.
constexpr const char* kWebFolder = "c:\\xav\\web";
// Opening tag for each batch row's cell text; every cell closes it with its own "</font>".
constexpr const char* kFont = "<FONT SIZE='2' FACE='Arial, Helvetica'>";

// Taken afresh at each call, so the header, each row and the footer carry the time they were
// built.
std::string Now() {
    return CDateStamp::GetInstance()->DisplayStamp();
}

// `length` characters from `offset`, or as many as the record holds.
std::string Field(const std::string& record, size_t offset, size_t length = std::string::npos) {
    // The offset check makes a short record give an empty string instead of substr throwing
    // std::out_of_range; a length past the end is clipped by substr. For a 20-character record,
    // Field(record, 23, 4) is "".
    return offset < record.size() ? record.substr(offset, length) : std::string();
}

// Every blank goes, wherever it stands: " 1 2 " becomes "12".
std::string RemoveAllBlanks(std::string text) {
    std::erase(text, ' ');
    return text;
}

// Drops single blanks; two blanks in a row end the value.
std::string RemoveBlanks(const std::string& text) {
    // Trace of "12 34  X": the single blank is dropped, the first of the two blanks stops the
    // loop, giving "1234".
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == ' ')
            break;
    }
    return out;
}

std::string TrimRight(const std::string& text) {
    // An all-blank or empty text has no non-blank character, so npos gives an empty result.
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // Each search starts after the inserted text, so a replacement that itself contains `from` is
    // not replaced again and the loop ends.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The laboratory's values become parts of file names: a separator or drive
// colon in them must not lead a page out of the web folder.
std::string SafeNamePart(std::string text) {
    // Trace: "12/34-AB:C" becomes "12_34-AB_C", so the page name stays a single name in the
    // folder.
    for (char& c : text) {
        if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    }
    return text;
}

bool Append(CDataFile& file, const std::string& text) {
    // The text goes in as raw bytes, its size narrowed to uint32_t for AppendData.
    return file.AppendData(reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<uint32_t>(text.size()));
}

} // namespace

// The batch page is named only when a 003 record arrives. The tracking file is named by day, so
// the requests of every run on one day go into one file.
CPitToHTML::CPitToHTML() : m_batch(kWebFolder, ""), m_tracking(kWebFolder, "") {
    ProgramLog().WriteObject("CPitToHTML()");
    m_tracking.setFileName("Tracking_" + CDateStamp::GetInstance()->DateText() + ".data");
}

CPitToHTML::~CPitToHTML() {
    ProgramLog().WriteObject("~CPitToHTML()");
}

std::string CPitToHTML::ReportPageName(const std::string& requestNumber,
                                       const std::string& panelCode) {
    return SafeNamePart(requestNumber + "-" + panelCode) + ".html";
}

bool CPitToHTML::ConvertFile(const std::string& record) {
    ProgramLog().WriteFunc("ConvertFile()");
    // A record shorter than three characters gives a shorter code. That code matches no branch,
    // and OnReportRecord returns true for it.
    const std::string code = record.substr(0, 3);
    if (code == "003")
        return OnRunRecord(record);
    if (code == "020")
        return OnListStart();
    if (code == "021")
        return OnRequest(record);
    if (code == "029")
        return OnListEnd();
    if (code == "100")
        return OnReportStart(record);
    return OnReportRecord(code, record);
}

bool CPitToHTML::OnRunRecord(const std::string& record) {
    CProgramLog& log = ProgramLog();
    // The run number sits at columns 23 to 26; " 12 " loses its blanks to give "12", then is
    // padded on the left to "0012".
    std::string run = RemoveAllBlanks(Field(record, 23, 4));
    if (run.size() < 4)
        run.insert(0, 4 - run.size(), '0');
    m_runNumber = run;
    log.WriteInfo("Process 003");
    log.WriteVinfo("_batch [%s]", m_runNumber);
    return CreateBatchFile(m_runNumber);
}

bool CPitToHTML::OnListStart() {
    ProgramLog().WriteInfo("Process 020");
    m_requestCounter = 0;
    m_reportCounter = 0;
    // A "START" placeholder at index 0 puts request n at index n, the same number that
    // m_reportCounter reaches at the nth 100 record.
    m_panelCodes.assign(1, "START");
    m_requestNumbers.assign(1, "START");
    return BuildBatchHeader(m_runNumber);
}

bool CPitToHTML::OnRequest(const std::string& record) {
    CProgramLog& log = ProgramLog();
    log.WriteInfo("Process 021");
    ++m_requestCounter;
    // Reference at 4 (12 wide), patient name at 16 (31), request number at 47 (12), and panel code
    // at 60 (6).
    const std::string reference = RemoveBlanks(Field(record, 4, 12));
    const std::string patientName = TrimRight(Field(record, 16, 31));
    const std::string requestNumber = RemoveBlanks(Field(record, 47, 12));
    std::string panelCode = RemoveAllBlanks(Field(record, 60, 6));
    // One trailing dash goes: "ABCDE-" becomes "ABCDE" and "ABCD-" becomes "ABCD"; "ABCD--" loses
    // both dashes through the two steps.
    if (panelCode.size() == 6 && panelCode[5] == '-')
        panelCode.resize(5);
    if (panelCode.size() >= 5 && panelCode[4] == '-')
        panelCode.resize(4);
    log.WriteVinfo("[%l] Ref [%s] Req [%s] Panel [%s]", m_requestCounter, reference, requestNumber,
                   panelCode);

    // A request list that was never opened still numbers its requests from 1.
    if (m_panelCodes.empty()) {
        m_panelCodes.push_back("START");
        m_requestNumbers.push_back("START");
    }
    m_panelCodes.push_back(panelCode);
    m_requestNumbers.push_back(requestNumber);

    // The href uses the same ReportPageName as OnReportStart, so the tracking cell points at the
    // page built later for this request.
    const std::string link =
        "<a href='" + ReportPageName(requestNumber, panelCode) + "'>" + requestNumber + "</a>";
    const bool tracked = AddTrackingRecord(m_runNumber, reference, patientName, link, panelCode);
    // Both writes run before their results are combined, so a failed tracking write does not keep
    // the request off the batch list.
    const bool listed =
        CreateBatchRecord(reference, patientName, requestNumber, panelCode, m_requestCounter);
    return tracked && listed;
}

bool CPitToHTML::OnListEnd() {
    // "END" follows the last request; the counter check in OnReportStart keeps a report from being
    // matched to it.
    m_panelCodes.push_back("END");
    m_requestNumbers.push_back("END");
    return BuildBatchFooter();
}

bool CPitToHTML::OnReportStart(const std::string& record) {
    ++m_reportCounter;
    // One report's details must never show on the next patient's page.
    m_referringDoctor.clear();
    m_addresseeDoctor.clear();
    m_requested.clear();
    m_collected.clear();
    m_testDetails.clear();
    m_reported.clear();
    m_report.reset();
    m_reportText.clear();

    // With requests r1 and r2, the vectors hold START, r1, r2 and END. Report 3 passes the size
    // check (3 < 4), but 3 > m_requestCounter (2) rejects it.
    if (m_reportCounter > m_requestCounter ||
        static_cast<size_t>(m_reportCounter) >= m_requestNumbers.size()) {
        ProgramLog().WriteError("Report [%d] has no request in the batch list - no page",
                                m_reportCounter);
        return false;
    }
    const std::string& panelCode = m_panelCodes[m_reportCounter];
    const std::string& requestNumber = m_requestNumbers[m_reportCounter];
    // The page name comes from the request at the report's position, so reports must arrive in the
    // same order as their 021 records.
    m_report = std::make_unique<CDataFile>(kWebFolder, ReportPageName(requestNumber, panelCode));
    const bool started = CreateReportFile(*m_report, requestNumber, panelCode);
    const bool named =
        AppendToReport(StartTable("590") + OutputTaggedLine("Name:", Field(record, 26), true));
    return started && named;
}

bool CPitToHTML::OnReportRecord(const std::string& code, const std::string& record) {
    const std::string value = Field(record, 26);
    if (code == "121" || code == "123" || code == "203" || code == "204" || code == "205" ||
        code == "206") {
        // These records only keep their value until 209 prints them, so they must come before 209.
        // A later record with the same code overwrites the earlier one.
        std::string& kept = code == "121"   ? m_referringDoctor
                            : code == "123" ? m_addresseeDoctor
                            : code == "203" ? m_requested
                            : code == "204" ? m_collected
                            : code == "205" ? m_testDetails
                                            : m_reported;
        kept = value;
        return true;
    }
    if (code == "101" || code == "104" || code == "105")
        return AppendToReport(OutputAddressLines(value));
    if (code == "109")
        return AppendToReport(OutputAddressLines("") + OutputAddressLines("") + EndTable());
    if (code == "111")
        return AppendToReport(StartTable("600") + "<tr><td valign='top'>\r\n" + StartTable("300") +
                              OutputTaggedLine("Lab Ref:", value, false));
    if (code == "112")
        return AppendToReport(OutputTaggedLine("Medicare:", value, false));
    if (code == "115")
        return AppendToReport(OutputTaggedLine("Enquiries:", value, false));
    if (code == "209")
        return AppendToReport(EndTable() + "</td>\r\n<td valign='top'>\r\n" + StartTable("300") +
                              OutputTaggedLine("Test Details:", m_testDetails, false) +
                              OutputTaggedLine("Requested:", m_requested, false) +
                              OutputTaggedLine("Collected:", m_collected, false) +
                              OutputTaggedLine("Reported:", m_reported, false) +
                              OutputTaggedLine("&nbsp;", "&nbsp;", false) + EndTable() +
                              "</td></tr>" + EndTable() + StartTable("590") +
                              OutputTaggedLine("Refering Doctor:", m_referringDoctor, false) +
                              OutputTaggedLine("Addressee Doctor:", m_addresseeDoctor, false));
    if (code == "212") {
        // Only a "Y" at column 26 adds the line; any other value leaves the page unchanged and
        // still counts as success.
        if (Field(record, 26, 1) != "Y")
            return true;
        return AppendToReport(
            OutputTaggedLine("", "<font color='green'>This request is complete</font>", true));
    }
    if (code == "299")
        return AppendToReport(EndTable() + "</font>\r\n</blockquote>\r\n<br><br><br>\r\n" +
                              "<center><hr width=65%></center><br><br><blockquote><pre>\r\n");
    if (code == "301") {
        // Report text starts at column 4 and keeps its line break inside the pre. Each "~FG00~"
        // opens blue bold, each "~FG04~" opens red bold, and each "~FG99~" closes them.
        std::string line = Field(record, 4) + "\n";
        ReplaceAll(line, "~FG00~", "<font color='blue'><b>");
        ReplaceAll(line, "~FG04~", "<font color='red'><b>");
        ReplaceAll(line, "~FG99~", "</b></font>");
        return AppendToReport(line);
    }
    if (code == "390") {
        ProgramLog().WriteInfo("Process 390");
        return AppendToReport("</pre>\r\n");
    }
    if (code == "399") {
        ProgramLog().WriteInfo("Process 399");
        // When no page was started, AppendToReport fails and && keeps EndReportFile from
        // dereferencing a null m_report. The reset then makes the following records fail until the
        // next 100.
        const bool closed = AppendToReport("</blockquote>") && EndReportFile(*m_report);
        m_report.reset();
        return closed;
    }
    // "999" and every record this page builder does not read.
    return true;
}

bool CPitToHTML::AppendToReport(const std::string& text) {
    // Records of a report whose page could not be named have nowhere to go.
    if (!m_report)
        return false;
    // Nothing reaches disk here; EndReportFile writes the gathered text at the 399 record.
    m_reportText += text;
    return true;
}

bool CPitToHTML::CreateBatchFile(const std::string& runNumber) {
    ProgramLog().WriteFunc("CreateBatchFile()");
    // The run number is made safe for a file name and joined with the day, giving for example
    // "Batch_0012_<date>.html".
    m_batch.setFileName("Batch_" + SafeNamePart(runNumber) + "_" +
                        CDateStamp::GetInstance()->DateText() + ".html");
    return true;
}

bool CPitToHTML::BuildBatchHeader(const std::string& runNumber) {
    ProgramLog().WriteFunc("BuildBatchHeader()");
    return Append(m_batch, "<html><head><title>Batch " + runNumber + "(" + Now() +
                               ")</title></head>\r\n" +
                               "<body bgcolor='white'>\r\n<p>\r\n<h2>Batch " + runNumber +
                               "</h2>\r\n" + "<font face='Arial' size=2>\r\n" +
                               "<table border=0 cellspacing=3 cellpadding=3>\r\n");
}

bool CPitToHTML::CreateBatchRecord(const std::string& reference, const std::string& patientName,
                                   const std::string& requestNumber, const std::string& panelCode,
                                   long requestCounter) {
    ProgramLog().WriteFunc("CreateBatchRecord()");
    // Odd request counters are shaded, so requests 1 and 3 get the coloured cells and request 2
    // does not.
    const bool shaded = requestCounter % 2 != 0;
    auto cell = [shaded](const char* width) {
        return shaded ? std::string("<td ") + " bgcolor='#CCCCFF' " + " width=" + width + ">"
                      : std::string("<td width=") + width + ">";
    };
    const std::string row = "<tr>\r\n" + cell("230") + kFont + Now() + "</font></td>\r\n" +
                            cell("190") + kFont + patientName + "</font></td>\r\n" + cell("100") +
                            kFont + reference + "</font></td>\r\n" + cell("100") + "<a href='" +
                            ReportPageName(requestNumber, panelCode) + "'>" + kFont +
                            requestNumber + "</font></a></td>\r\n" + cell("100") + kFont +
                            panelCode + "</font></td>\r\n</tr>\r\n";
    return Append(m_batch, row);
}

bool CPitToHTML::BuildBatchFooter() {
    ProgramLog().WriteFunc("BuildBatchFooter()");
    // Closes the table and font that BuildBatchHeader opened.
    return Append(m_batch, "</table>\r\n</font>\r\n<br><br>\r\n"
                           "<center><font face='Arial' color='blue'>Generated <b><i>" +
                               Now() + "</i></b></font></center></body></html>\r\n");
}

bool CPitToHTML::AddTrackingRecord(const std::string& runNumber, const std::string& reference,
                                   const std::string& patientName, const std::string& link,
                                   const std::string& panelCode) {
    ProgramLog().WriteFunc("AddTrackingRecord()");
    // The whole line in one write: the site's list pages read these cells
    // back as they stand.
    return Append(m_tracking, "<td>" + runNumber + "</td>" + "<td>" + Now() + "</td>" + "<td>" +
                                  patientName + "</td>" + "<td>" + reference + "</td>" + "<td>" +
                                  link + "</td>" + "<td>" + panelCode + "</td>\r\n");
}

bool CPitToHTML::CreateReportFile(CDataFile& report, const std::string& requestNumber,
                                  const std::string& panelCode) {
    ProgramLog().WriteFunc("CreateReportFile()");
    // The page being built is held until its end and then added to what the
    // page held, the whole page written at once: a page read in the browser
    // is never half a report.
    if (&report == m_report.get()) {
        m_reportText.clear();
        return AppendToReport("<html>\r\n<head>\r\n<title>Report " + requestNumber + " - " +
                              panelCode + "</title>\r\n</head>\r\n" +
                              "<body bgcolor='white'>\r\n<blockquote>\r\n" +
                              "<font face='Arial, Helvetica' size=2>\r\n");
    }
    return Append(report, "<html>\r\n<head>\r\n<title>Report " + requestNumber + " - " + panelCode +
                              "</title>\r\n</head>\r\n" +
                              "<body bgcolor='white'>\r\n<blockquote>\r\n" +
                              "<font face='Arial, Helvetica' size=2>\r\n");
}

// The same closing markup serves the buffered path and the direct path.
std::string CPitToHTML::EndReportFile() {
    ProgramLog().WriteFunc("EndReportFile()");
    return "<center><hr width=65%>End of Report<br><br></center></body></html>";
}

bool CPitToHTML::EndReportFile(CDataFile& report) {
    ProgramLog().WriteFunc("EndReportFile(CDataFile)");
    if (&report == m_report.get()) {
        std::string page;
        // A page not yet on disk starts from empty. When an existing page cannot be read, the
        // buffered report is dropped and nothing is written.
        if (kv::fs::Exists(report.getPathFile()) &&
            !kv::fs::ReadFileNoFollow(report.getPathFile(), page)) {
            ProgramLog().WriteError("Cannot read page [%s]", report.getPathFile());
            m_reportText.clear();
            return false;
        }
        page += m_reportText + EndReportFile();
        m_reportText.clear();
        return report.WriteData(reinterpret_cast<const unsigned char*>(page.data()),
                                static_cast<uint32_t>(page.size()));
    }
    // A file that is not the current page gets only the closing markup appended.
    return Append(report, EndReportFile());
}

std::string CPitToHTML::StartTable(const std::string& width) {
    ProgramLog().WriteFunc("StartTable()");
    // The width goes in as given. Each table opened here must be closed by an EndTable from a
    // later record in the report's sequence.
    return "<table border=0 cellpadding=0 cellspacing=0 bgcolor='white' width=" + width + ">\r\n";
}

std::string CPitToHTML::EndTable() {
    ProgramLog().WriteFunc("EndTable()");
    return "</table>\r\n\r\n";
}

std::string CPitToHTML::OutputTaggedLine(const std::string& label, const std::string& value,
                                         bool bold) {
    ProgramLog().WriteFunc("OutputTaggedLine()");
    // The bold flag changes only the value cell's markup; the label is always bold.
    const std::string valueCell =
        bold ? "<TD><font size='2' FACE='Arial, Helvetica'><B>" + value + "</B></font></TD>"
             : "<TD><FONT SIZE='2'FACE='Arial, Helvetica'>" + value + "</font></TD>";
    // Four cells: a spacer, the right-aligned dark-red label 95 wide, a spacer, and the value.
    return std::string("<TR>") + "<TD WIDTH=\"5\">&nbsp;</TD>" + "<TD WIDTH=\"95\">" +
           "<P ALIGN='RIGHT'><B><FONT SIZE='2' COLOR='#660000' FACE='Arial, Helvetica'>" + label +
           "</FONT></B>" + "</TD>" + "<TD WIDTH='5'>&nbsp;</TD>" + valueCell + "</TR>";
}

std::string CPitToHTML::OutputAddressLines(const std::string& text) {
    ProgramLog().WriteFunc("OutputAddressLines()");
    // An empty label cell keeps address text aligned with the values of the tagged lines in the
    // same table.
    return std::string("<TR>") + "<TD WIDTH='5'>&nbsp;</TD>" + "<TD WIDTH='95'>&nbsp;</TD>" +
           "<TD WIDTH='5'>&nbsp;</TD>" + "<TD><font size='2'>" + text + "</font></TD>" + "</TR>";
}
