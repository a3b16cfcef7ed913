#include "configure/SchedulerPage.h"

#include "configure/EditorDialogs.h"

#include <QPushButton>

namespace configure {

CSchedulerPage::CSchedulerPage() : CEditorPage(109, "Scheduler", 371, 178) {}

CSchedulerPage::~CSchedulerPage() = default;

bool CSchedulerPage::OnInitDialog() {
    // The view reads schedule.xml as it is made.
    m_view = new CSchedulerView(CSchedulerDialog::Build::EditorPage, this);
    m_view->SetMessageCaption(kAppTitle);
    // Enter does nothing on the sheet's pages; the button saves when clicked.
    m_view->SaveButton()->setDefault(false);
    m_view->show();
    return true;
}

} // namespace configure
