/*
 * Ties the program log's life to the application object: the constructor opens the log with every
 * level bit set, and the destructor ends the frame before it closes the log.
 */
#include "tray/HalvenorApp.h"

#include "tray/Log.h"

CHalvenorApp::CHalvenorApp() {
    CLog* log = CLog::GetInstance();
    log->SetPrefix(kLogPrefix);
    log->Open();
    // 255 covers the Object, Func, Debug, Thread and XML bits.
    log->SetDebugOptions(255);
    log->Object("CHalvenorApp()");
}

CHalvenorApp::~CHalvenorApp() {
    ExitInstance();
    CLog::GetInstance()->Object("~CHalvenorApp()");
    CLog::GetInstance()->Close();
}

bool CHalvenorApp::InitInstance(const CMainFrame::Parts& parts) {
    CLog& log = *CLog::GetInstance();
    log.Func("CHalvenorApp::InitInstance()");
    auto frame = std::make_unique<CMainFrame>(parts);
    if (!frame->OnCreate()) {
        log.VInfo("ERROR - Cannot create Main Frame");
        return false;
    }
    // The frame is kept only once OnCreate succeeds; a failed one is destroyed on return.
    m_frame = std::move(frame);
    log.VDebug("CHalvenorApp::InitInstance() - Exit OK");
    return true;
}

void CHalvenorApp::ExitInstance() {
    if (m_frame)
        m_frame->DestroyWindow();
    // Reset after destroying, so the destructor's second call does nothing.
    m_frame.reset();
}
