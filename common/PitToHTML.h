#pragma once
// Turns the records of one PIT result file, fed in order, into the local
// web folder's pages: a batch page listing the file's requests, one report
// page per request and a line per request in the day's tracking file, from
// which the local web site builds its lists. Everything is appended, so a
// file processed twice on one day shows twice.

#include "common/DataFile.h"

#include <memory>
#include <string>
#include <vector>

class CPitToHTML {
public:
    CPitToHTML();
    CPitToHTML(const CPitToHTML&) = delete;
    CPitToHTML& operator=(const CPitToHTML&) = delete;
    virtual ~CPitToHTML();

    // One record, without its line end. False when the record could not be
    // used or a piece of a page could not be written.
    bool ConvertFile(const std::string& record);

    bool CreateBatchFile(const std::string& runNumber);
    bool BuildBatchHeader(const std::string& runNumber);
    bool CreateBatchRecord(const std::string& reference, const std::string& patientName,
                           const std::string& requestNumber, const std::string& panelCode,
                           long requestCounter);
    bool BuildBatchFooter();
    bool AddTrackingRecord(const std::string& runNumber, const std::string& reference,
                           const std::string& patientName, const std::string& link,
                           const std::string& panelCode);
    bool CreateReportFile(CDataFile& report, const std::string& requestNumber,
                          const std::string& panelCode);
    std::string EndReportFile();
    bool EndReportFile(CDataFile& report);

    // HTML pieces, shared with the site's list pages.
    std::string StartTable(const std::string& width);
    std::string EndTable();
    std::string OutputTaggedLine(const std::string& label, const std::string& value, bool bold);
    std::string OutputAddressLines(const std::string& text);

    // Name of the report page of one request.
    static std::string ReportPageName(const std::string& requestNumber,
                                      const std::string& panelCode);

private:
    bool OnRunRecord(const std::string& record);
    bool OnListStart();
    bool OnRequest(const std::string& record);
    bool OnListEnd();
    bool OnReportStart(const std::string& record);
    bool OnReportRecord(const std::string& code, const std::string& record);
    bool AppendToReport(const std::string& text);

    CDataFile m_batch;
    CDataFile m_tracking;
    std::unique_ptr<CDataFile> m_report;
    std::string m_reportText; // of the page being built

    std::string m_runNumber;
    long m_requestCounter = 0;
    long m_reportCounter = 0;
    // Entry n belongs to the n-th request: "START" comes first, "END" last.
    std::vector<std::string> m_panelCodes;
    std::vector<std::string> m_requestNumbers;

    std::string m_referringDoctor;
    std::string m_addresseeDoctor;
    std::string m_requested;
    std::string m_collected;
    std::string m_testDetails;
    std::string m_reported;
};
