/*
 * Runs the configuration editor: the constructor picks the editor's builds and opens the log,
 * InitInstance shows the main sheet until it closes, and the destructor closes the log.
 */
#include "configure/KvConfigureApp.h"

#include "configure/MainSheet.h"

#include "common/Crypto.h"

namespace configure {

void CKvConfigureApp::SelectBuilds() {
    CLog::SelectBuild(CLog::Build::Configure);
    CLog::UseAsProgramLog();
    CConfiguration::SelectBuild(CConfiguration::Build::Editor);
    CCrypto::SetRingFolder(CCrypto::RingFolder::Fixed);
}

CKvConfigureApp::CKvConfigureApp() {
    // First, so the log fetched next is the configure build.
    SelectBuilds();
    CLog* log = CLog::GetInstance();
    log->SetPrefix("KvConfigure.");
    log->Open();
    log->SetDebugOptions(0xFF);
}

CKvConfigureApp::~CKvConfigureApp() {
    CLog::GetInstance()->Close();
}

bool CKvConfigureApp::InitInstance() {
    CLog::GetInstance()->Func("InitInstance()");
    CMainSheet sheet;
    sheet.DoModal();
    return false;
}

} // namespace configure
