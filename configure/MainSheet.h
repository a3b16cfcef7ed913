#pragma once
// The editor's one window: a modal sheet of seven pages with a menu. It
// reads the configuration at start, warns when the client is running, and
// decides on every way out whether the changes are offered for saving.
// The pages write every change into the model; the sheet writes the file.

#include "configure/AckAndOrderDialog.h"
#include "configure/CryptoPage.h"
#include "configure/DebugSettings.h"
#include "configure/EditorDialogs.h"
#include "configure/FolderDialog.h"
#include "configure/LoginPage.h"
#include "configure/SchedulerPage.h"
#include "configure/SiteQueues.h"

#include <QDialog>

#include <cstdint>
#include <vector>

class QMenuBar;
class QTabWidget;

namespace configure {

// Menu 129.
enum MenuCommand : unsigned {
    ID_QUEUES = 0x8003,
    ID_DEBUG_LEVELS = 0x8004,
    ID_FILE_PATHS = 0x8005,
    ID_SCHEDULER = 0x8006,
    ID_ACKS = 0x8007,
    ID_ABOUT = 0x8008,
    ID_PROCESS_CONTROL = 0x8009,
    ID_SAVE = 0x800A,
    ID_EXIT = 0x800C,
};

// A dialog with tabs of pages and a menu bar, each command going through
// OnCommand.
class CMyPropSheet : public QDialog {
public:
    CMyPropSheet(const char* caption, QWidget* parent, int selectPage);
    ~CMyPropSheet() override;

    void AddPage(CEditorPage* page);
    void SetActivePage(CEditorPage* page);
    CEditorPage* GetActivePage() const;
    int GetPageCount() const;
    CEditorPage* GetPage(int index) const;
    QMenuBar* MenuBar() const { return m_menuBar; }

    virtual bool OnCommand(uintptr_t wParam, intptr_t lParam);

protected:
    QTabWidget* m_tabs;
    QMenuBar* m_menuBar;
    int m_selectPage;
};

class CMainSheet : public CMyPropSheet {
public:
    CMainSheet();
    ~CMainSheet() override;

    // Whether the client holds its run mutex, probed for 100 ms.
    static bool IsClientRunning();

    int DoModal();
    bool OnInitDialog();
    bool OnCommand(uintptr_t wParam, intptr_t lParam) override;
    virtual void DisplayPage(unsigned commandId);
    virtual void OnExit();
    // The close check: true when the window was closed.
    virtual bool DestroyWindow();

    bool IsClosed() const { return m_closed; }
    // The file is there but could not be read: the user has been told why,
    // and the sheet neither opens nor writes anything.
    bool IsUnreadable() const { return m_unreadable; }

    CLoginPage& LoginPage() { return m_loginPage; }
    CFolderDialog& FolderPage() { return m_folderPage; }
    CSiteQueues& QueuesPage() { return m_queuesPage; }
    CAckAndOrderDialog& AckPage() { return m_ackPage; }
    CDebugSettings& DebugPage() { return m_debugPage; }
    CCryptoPage& CryptoPage() { return m_cryptoPage; }
    CSchedulerPage& SchedulerPage() { return m_schedulerPage; }

protected:
    void reject() override; // Esc
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Writes the file; on failure tells the user why and answers false, the
    // changes staying in the model and on the pages.
    bool Save();
    // The close check's question; false when the window must stay open.
    bool CloseCheck(bool loopEnded);
    void BuildMenu();
    // The middle of the screen, or of the screen it is on once shown.
    void Centre();

    CConfiguration* m_config;
    CDebugSettings m_debugPage;
    CSiteQueues m_queuesPage;
    CFolderDialog m_folderPage;
    CSchedulerPage m_schedulerPage;
    CAckAndOrderDialog m_ackPage;
    CLoginPage m_loginPage;
    CCryptoPage m_cryptoPage;
    bool m_closed = false;
    bool m_unreadable = false;
    bool m_centred = false;
};

} // namespace configure
