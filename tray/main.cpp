// KvSysTray: the tray monitor. It sits in the notification area, starts
// the client in the minutes that schedule.xml lists for today and whenever
// the user asks, and keeps itself up to date from the update server.

#include "tray/AskTheAccount.h"
#include "tray/HalvenorApp.h"
#include "tray/ProcessStarter.h"
#include "tray/QtFrameHost.h"
#include "tray/QtTrayShell.h"
#include "tray/SessionEnd.h"

#include "common/Configuration.h"
#include "platform/process/ProgramFile.h"
#include "platform/process/SuiteAccount.h"

#include <QApplication>
#include <QEventLoop>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    // The program runs in a desktop user's session as that user. As root it
    // would run every client, editor and upgrade it starts as root.
    kv::process::RefuseRoot();
    QApplication qt(argc, argv);
    // Closing a dialog must not end a program that has no window of its own.
    QApplication::setQuitOnLastWindowClosed(false);
    CConfiguration::SelectBuild(CConfiguration::Build::Tray);
    std::srand(static_cast<unsigned>(std::time(nullptr))); // the batch file's port

    CHalvenorApp* running = nullptr;
    CQtFrameHost host([&running](uint32_t id) {
        if (CMainFrame* frame = running ? running->GetMainFrame() : nullptr)
            frame->OnTimer(id);
    });
    CQtTrayShell shell([&running](uint32_t message, uint32_t id, uint32_t mouseMessage) {
        if (CMainFrame* frame = running ? running->GetMainFrame() : nullptr)
            frame->GetTray().WindowProc(message, id, mouseMessage);
    });
    // The user's clicks wait until the client has finished, as they did
    // while the original program was busy; the icon and the timer go on.
    const auto whileWaiting = [] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    CProcessStarter starter(whileWaiting);
    // A desktop user's client runs and upgrades are the suite's account's
    // to do: this program asks its agent. Only where this program is that
    // account itself (a tree of its own) does it run them.
    std::unique_ptr<CClientRuns> asked;
    if (!kv::process::IsInstallingAccount()) {
        asked = std::make_unique<CAskedClientRuns>(whileWaiting);
        host.SetUpgradeChecker(AskForUpgradeCheck);
    }

    CHalvenorApp app;
    running = &app;
    // A log-out ends the program as its exit command does; a signal that
    // comes while the icon is still being added is taken once the loop runs.
    CSessionEnd sessionEnd([&running] {
        if (CMainFrame* frame = running ? running->GetMainFrame() : nullptr)
            frame->OnEndSession();
    });
    if (!app.InitInstance({host, shell, starter, nullptr, nullptr, asked.get()}))
        return 1;
    const int code = QApplication::exec();
    app.ExitInstance();
    return code;
}
