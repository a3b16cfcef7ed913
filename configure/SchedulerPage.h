#pragma once
// The "Scheduler" page: the tray program's schedule editor in its editor
// build, made when the page is first shown. It writes schedule.xml with its
// own "Save Changes" button, whatever the access mode.

#include "configure/EditorPage.h"

#include "tray/SchedulerView.h"

namespace configure {

class CSchedulerPage : public CEditorPage {
public:
    CSchedulerPage();
    ~CSchedulerPage() override;

    // Null until the page has been shown.
    CSchedulerView* View() const { return m_view; }

protected:
    bool OnInitDialog() override;

private:
    CSchedulerView* m_view = nullptr;
};

} // namespace configure
