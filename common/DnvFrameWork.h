#pragma once
// The local results web site in c:\xav\web: the frame pages and the three
// list pages (today's results, every result, every batch) rebuilt from the
// tracking files and batch pages that the PIT page builder leaves there.

#include "common/DataFile.h"

#include <string>

class CDnvFrameWork {
public:
    // Where the menu's fifth link leads: the laboratory's online results.
    static constexpr const char* kOnlineResultsUrl = "https://results.kavren.example/";

    CDnvFrameWork();
    CDnvFrameWork(const CDnvFrameWork&) = delete;
    CDnvFrameWork& operator=(const CDnvFrameWork&) = delete;
    virtual ~CDnvFrameWork();

    bool BuildNav();
    bool BuildMenu();
    bool BuildMain();
    bool BuildIndexFile();

    void BuildTodayContent();
    void BuildAllResultsFile();
    void BuildBatchList();

    // Starts a list page afresh with a head that reloads it every 150 seconds.
    bool WritePageHead(CDataFile& page, const std::string& title);
    bool WriteAllResultsHead();

private:
    CDataFile m_index;
    CDataFile m_main;
    CDataFile m_nav;
    CDataFile m_menu;
};
