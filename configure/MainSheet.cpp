/*
 * Hosts the editor as a tabbed modal dialog. CMyPropSheet holds the tabs and menu bar and
 * initialises each page when it becomes current. CMainSheet reads the configuration, adds the
 * seven pages and routes menu commands through OnCommand to DisplayPage or OnExit. Every way out
 * (Exit, Esc, the close button) passes CloseCheck unless m_closed is already set. An unreadable
 * file sets m_unreadable and m_closed in the constructor, so DoModal shows nothing and Save writes
 * nothing.
 */
#include "configure/MainSheet.h"

#include "platform/fs/Files.h"
#include "platform/sync/NamedMutex.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace configure {
namespace {

CLog& Log() {
    return *CLog::GetInstance();
}

// The file the editor reads and writes, whatever the install root.
constexpr const char* kConfigPath = "c:\\xav\\config\\KavrenConfig.xml";

} // namespace

CMyPropSheet::CMyPropSheet(const char* caption, QWidget* parent, int selectPage)
    : QDialog(parent), m_selectPage(selectPage) {
    setWindowTitle(QString::fromLatin1(caption));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 0, 6, 6);
    m_menuBar = new QMenuBar(this);
    column->setMenuBar(m_menuBar);
    m_tabs = new QTabWidget(this);
    column->addWidget(m_tabs);
    // Pages are initialised when they become current, not when added; a null page (index -1 once
    // no tab is current) is skipped.
    QObject::connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (auto* page = GetPage(index))
            page->EnsureInitialised();
    });
}

CMyPropSheet::~CMyPropSheet() = default;

void CMyPropSheet::AddPage(CEditorPage* page) {
    m_tabs->addTab(page, page->Caption());
}

void CMyPropSheet::SetActivePage(CEditorPage* page) {
    m_tabs->setCurrentWidget(page);
    // Called here as well because no currentChanged arrives when the page is already current.
    page->EnsureInitialised();
}

CEditorPage* CMyPropSheet::GetActivePage() const {
    // Every tab is added through AddPage, so each widget is a CEditorPage; with no tabs this is
    // null.
    return static_cast<CEditorPage*>(m_tabs->currentWidget());
}

int CMyPropSheet::GetPageCount() const {
    return m_tabs->count();
}

CEditorPage* CMyPropSheet::GetPage(int index) const {
    return static_cast<CEditorPage*>(m_tabs->widget(index));
}

bool CMyPropSheet::OnCommand(uintptr_t wParam, intptr_t lParam) {
    Log().Func("CMyPropSheet::OnCommand()");
    Log().VDebug("w[%d]  l[%d]", static_cast<int64_t>(wParam), static_cast<int64_t>(lParam));
    // False: the base handles no command, only logs it.
    return false;
}

CMainSheet::CMainSheet() : CMyPropSheet("Kavren Configuration Program v2.7", nullptr, 0) {
    Log().Object("CMainSheet()");
    m_config = CConfiguration::GetInstance();
    // A missing file leaves the model's initial values: that is how a first
    // configuration is made. A file that is there and cannot be read would
    // show as empty pages, and a save would then write the empty values over
    // the practice's settings: the editor says why and opens nothing.
    if (!m_config->ReadXMLConfig() && kv::fs::Exists(kConfigPath)) {
        // m_closed too, so no close path later asks about saving.
        m_unreadable = true;
        m_closed = true;
        const std::string reason = m_config->getReadError();
        Log().Error("Cannot read [%s]: %s", kConfigPath, reason);
        Prompts().Message(std::string("The configuration file ") + kConfigPath +
                              " cannot be read: " + reason +
                              ".\n\nThe editor opens nothing and changes nothing. Correct or "
                              "restore the file, then start the editor again.",
                          kAppTitle);
    }
    // Whatever the read did, only later edits count as changes to offer for saving.
    m_config->setDirty(false);
    if (!m_unreadable && IsClientRunning())
        Prompts().Show(CPrompts::Dialog::DataLossWarning);
    // This order is the tab order; selectPage 0 makes the login page current first.
    AddPage(&m_loginPage);
    AddPage(&m_folderPage);
    AddPage(&m_queuesPage);
    AddPage(&m_ackPage);
    AddPage(&m_debugPage);
    AddPage(&m_cryptoPage);
    AddPage(&m_schedulerPage);
    OnInitDialog();
}

CMainSheet::~CMainSheet() {
    Log().Object("~CMainSheet()");
}

bool CMainSheet::IsClientRunning() {
    kv::sync::CNamedMutex mutex;
    // Failing to open counts as no client running.
    if (!mutex.Open("KAVREN_ALREADY_RUNNING").ok())
        return false;
    // A timeout means another holder kept the mutex for the 100 ms; an abandoned mutex also counts
    // as running, an acquired one does not.
    const uint32_t wait = mutex.Wait(100);
    // The probe never keeps the mutex.
    if (wait == kv::sync::WAIT_OBJECT_0 || wait == kv::sync::WAIT_ABANDONED)
        mutex.Release();
    mutex.Close();
    return wait == kv::sync::WAIT_TIMEOUT || wait == kv::sync::WAIT_ABANDONED;
}

int CMainSheet::DoModal() {
    Log().Func("CMainSheet::DoModal()");
    if (m_unreadable)
        return IDCANCEL;
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

bool CMainSheet::OnInitDialog() {
    Log().Func("CMainSheet::OnInitDialog()");
    BuildMenu();
    setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    if (m_selectPage >= 0 && m_selectPage < GetPageCount())
        SetActivePage(GetPage(m_selectPage));
    // Centred once here from the size alone, and again on the first show when the frame is known.
    Centre();
    return true;
}

void CMainSheet::Centre() {
    adjustSize();
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame counts once the window system has put one round the window.
    const QSize outer = frameGeometry().size();
    const QRect area = screen->availableGeometry();
    // For an available area of 1920 by 1040 at the origin and a 600 by 400 frame, the window moves
    // to (660, 320).
    move(area.x() + (area.width() - outer.width()) / 2,
         area.y() + (area.height() - outer.height()) / 2);
}

void CMainSheet::showEvent(QShowEvent* event) {
    CMyPropSheet::showEvent(event);
    // Only the first show re-centres, so a window the user moved stays put if shown again.
    if (!m_centred) {
        m_centred = true;
        Centre();
    }
}

void CMainSheet::BuildMenu() {
    struct Item {
        const char* popup;
        const char* text;
        unsigned id;
    };
    static const Item kMenu[] = {
        {"Tasks", "Queues", ID_QUEUES},
        {"Tasks", "Debug Levels", ID_DEBUG_LEVELS},
        {"Tasks", "File Paths", ID_FILE_PATHS},
        {"Tasks", "Scheduler", ID_SCHEDULER},
        {"Tasks", "ACKs", ID_ACKS},
        {"Tasks", "Process Control", ID_PROCESS_CONTROL},
        {"Tasks", "Save", ID_SAVE},
        {"Tasks", "Exit", ID_EXIT},
        {"Help", "About", ID_ABOUT},
    };
    QMenu* tasks = m_menuBar->addMenu(QStringLiteral("Tasks"));
    QMenu* help = m_menuBar->addMenu(QStringLiteral("Help"));
    for (const Item& item : kMenu) {
        // The popup name picks one of the two menus: only About goes under Help.
        QMenu* menu = QString::fromLatin1(item.popup) == "Tasks" ? tasks : help;
        QAction* action = menu->addAction(QString::fromLatin1(item.text));
        action->setData(item.id);
        const unsigned id = item.id;
        // Each action passes its command id to OnCommand with lParam 0.
        QObject::connect(action, &QAction::triggered, this, [this, id] { OnCommand(id, 0); });
    }
}

bool CMainSheet::OnCommand(uintptr_t wParam, intptr_t lParam) {
    Log().Func("CMainSheet::OnCommand()");
    Log().VDebug("MS w[%d]  l[%d]", static_cast<int64_t>(wParam), static_cast<int64_t>(lParam));
    // The default button's id, as the Enter key sends it: nothing happens.
    if (wParam == IDOK)
        return true;
    // The range 0x8003 to 0x800A also takes About (0x8008) and Process Control (0x8009), which
    // DisplayPage handles; Exit is 0x800C, outside it.
    if (wParam >= ID_QUEUES && wParam <= ID_SAVE)
        DisplayPage(static_cast<unsigned>(wParam));
    else if (wParam == ID_EXIT)
        OnExit();
    // Reached for every command other than IDOK, after its action, only for the base's logging.
    return CMyPropSheet::OnCommand(wParam, lParam);
}

void CMainSheet::DisplayPage(unsigned commandId) {
    Log().Func("DisplayPage()");
    switch (commandId) {
    case ID_QUEUES:
        SetActivePage(&m_queuesPage);
        break;
    case ID_DEBUG_LEVELS:
    // Process Control shares the debug page.
    case ID_PROCESS_CONTROL:
        SetActivePage(&m_debugPage);
        break;
    case ID_FILE_PATHS:
        SetActivePage(&m_folderPage);
        break;
    case ID_SCHEDULER:
        SetActivePage(&m_schedulerPage);
        break;
    case ID_ACKS:
        SetActivePage(&m_ackPage);
        break;
    case ID_ABOUT:
        Prompts().Show(CPrompts::Dialog::About);
        break;
    case ID_SAVE:
        // Saves in either access mode.
        Log().VDebug("Menu request to write to disk");
        if (Save())
            m_config->setDirty(false);
        break;
    default:
        break;
    }
}

bool CMainSheet::Save() {
    if (m_unreadable)
        return false; // nothing was read, so nothing may be written over the file
    // The result of write alone decides; the caller clears the dirty flag.
    if (m_config->write())
        return true;
    Prompts().Message("The configuration file "
                      "c:\\xav\\config\\KavrenConfig.xml"
                      " could not be saved: " +
                          m_config->getWriteError() +
                          ".\n\nYour changes are kept; correct the problem and save again.",
                      kAppTitle);
    return false;
}

void CMainSheet::OnExit() {
    Log().Func("OnExit()");
    // In read-only mode nothing is offered here; DestroyWindow's close check then shows the
    // lost-data warning if the model changed.
    if (!m_config->IsReadOnly()) {
        Log().VDebug("Write of config file enabled");
        if (m_config->IsDirty()) {
            Log().VDebug("Config File has been Modified");
            if (Prompts().Show(CPrompts::Dialog::SaveData) == IDOK) {
                Log().VDebug("Save Config File!");
                if (!Save())
                    return; // the sheet stays open with the changes
                m_config->setDirty(false);
            } else {
                Log().VDebug("Quit without saving");
            }
        } else {
            Log().VDebug("Config File NOT Modified");
        }
    }
    // Reached after a save, a refusal to save, or with nothing to save; the close check runs again
    // there.
    DestroyWindow();
}

// loopEnded is true from Esc and the close button, false from the Exit command.
bool CMainSheet::CloseCheck(bool loopEnded) {
    Log().Func("CMainSheet::DestroyWindow()");
    if (m_closed)
        return true; // the program is ending: nothing more to ask
    if (!m_config->IsReadOnly()) {
        Log().VDebug("Write of config file enabled");
        if (!m_config->IsDirty()) {
            Log().VDebug("Config File NOT Modified");
            return true;
        }
        Log().VDebug("Config File has been Modified");
        if (Prompts().Show(CPrompts::Dialog::SaveData) != IDOK) {
            Log().VDebug("Quit without saving");
            return true;
        }
        Log().VDebug("Save Config File!");
        // A refused save keeps the window, and the changes, on screen.
        return Save();
    }
    Log().VDebug("Config file is Read Only");
    if (!m_config->IsDirty())
        return true;
    Log().VDebug("Quit without saving");
    const int answer = Prompts().Show(CPrompts::Dialog::LostDataWarning);
    // In read-only mode, a dirty model closes on OK, or from Esc or the close button whatever the
    // answer; from Exit, any other answer keeps the sheet open.
    return answer == IDOK || loopEnded;
}

bool CMainSheet::DestroyWindow() {
    if (!CloseCheck(false))
        return false;
    // Set before done so later reject or close events skip the check; done(Rejected) makes DoModal
    // answer IDCANCEL.
    m_closed = true;
    done(QDialog::Rejected);
    hide();
    return true;
}

void CMainSheet::reject() {
    // Esc closes when the decision is already made or when the close check agrees.
    if (m_closed || CloseCheck(true)) {
        m_closed = true;
        QDialog::reject();
    }
}

void CMainSheet::closeEvent(QCloseEvent* event) {
    if (m_closed || CloseCheck(true)) {
        m_closed = true;
        event->accept();
        QDialog::reject();
    } else {
        // The window stays open, with its changes, when the close check refuses.
        event->ignore();
    }
}

void CMainSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter goes to OnCommand as IDOK, which does nothing, instead of QDialog's default-button
        // handling.
        OnCommand(IDOK, 0);
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace configure
