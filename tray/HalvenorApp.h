#pragma once
// The tray program's application object: opens the program log, creates
// the hidden main frame and, on the About command, shows the About box.

#include "tray/MainFrame.h"

#include <memory>

class CHalvenorApp {
public:
    static constexpr const char* kLogPrefix = "KvSysTrayTool.";

    CHalvenorApp();
    ~CHalvenorApp();
    CHalvenorApp(const CHalvenorApp&) = delete;
    CHalvenorApp& operator=(const CHalvenorApp&) = delete;

    // Creates the frame and its window; false (the program ends) when that
    // fails. A second instance's frame is created and has already asked
    // the message loop to end.
    bool InitInstance(const CMainFrame::Parts& parts);

    CMainFrame* GetMainFrame() { return m_frame.get(); }
    // Ends the frame before the program's other objects go.
    void ExitInstance();

private:
    std::unique_ptr<CMainFrame> m_frame;
};
