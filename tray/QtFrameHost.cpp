#include "tray/QtFrameHost.h"

#include "common/Configuration.h"
#include "tray/AboutDialog.h"
#include "tray/Log.h"
#include "tray/SchedulerView.h"
#include "tray/UpdaterStart.h"
#include "tray/UpgradeCheck.h"
#include "tray/Warnings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QTimer>

CQtFrameHost::CQtFrameHost(TimerSink onTimer, CUpgradeCheckOptions upgrade)
    : m_onTimer(std::move(onTimer)), m_upgrade(std::move(upgrade)),
      m_checker([](CLog& log, const CUpgradeCheckOptions& options) {
          CSpawnStarter starter;
          CUpgradeCheck check(log, starter, options);
          return check.CheckForUpgrades();
      }) {}

CQtFrameHost::~CQtFrameHost() {
    CancelUpgradeCheck();
}

uint32_t CQtFrameHost::SetTimer(uint32_t id, uint32_t periodMs) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(static_cast<int>(periodMs));
    QObject::connect(timer.get(), &QTimer::timeout, this, [this, id] {
        if (m_onTimer)
            m_onTimer(id);
    });
    timer->start();
    m_timers[id] = std::move(timer);
    return id;
}

void CQtFrameHost::KillTimer(uint32_t id) {
    m_timers.erase(id);
}

bool CQtFrameHost::ConfirmExit() {
    CExitWarning warning;
    return warning.DoModal() == 1;
}

void CQtFrameHost::ShowScheduleDialog() {
    CSchedulerWindow dialog;
    dialog.DoModal();
}

void CQtFrameHost::ShowAbout() {
    CAboutDlg about;
    about.DoModal();
}

void CQtFrameHost::CloseDialogs() {
    // Also the ones a dialog opened itself (the schedule dialog's
    // warnings). Each one's event loop ends when control comes back to it,
    // so the calls that opened them return in their order.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
            dialog->reject();
}

void CQtFrameHost::StartUpgradeCheck(CStartGate& gate, UpgradeDone done,
                                     UpdaterStarted updaterStarted) {
    CancelUpgradeCheck();
    // The configuration belongs to the frame's thread, which may read it
    // again meanwhile: the window mode is taken now.
    CUpgradeCheckOptions options = m_upgrade;
    CConfiguration* configuration = CConfiguration::GetInstance();
    const bool minimised = configuration && configuration->isRunMinimised();
    options.runMinimised = [minimised] { return minimised; };
    options.gate = &gate;
    const unsigned number = ++m_checkNumber;
    // Both words come back to the frame's thread, the updater's start at
    // once (the check goes on to report it), the answer at the end.
    options.updaterStarted = [this, number, updaterStarted = std::move(updaterStarted)] {
        QMetaObject::invokeMethod(
            this,
            [this, number, updaterStarted] {
                if (number == m_checkNumber && updaterStarted)
                    updaterStarted();
            },
            Qt::QueuedConnection);
    };
    m_check =
        std::jthread([this, options, number, done = std::move(done)](std::stop_token stop) mutable {
            options.stop = stop;
            const bool started = m_checker(*CLog::GetInstance(), options);
            QMetaObject::invokeMethod(
                this,
                [this, number, started, done = std::move(done)] {
                    if (number != m_checkNumber || !m_check.joinable())
                        return;
                    m_check.join();
                    done(started);
                },
                Qt::QueuedConnection);
        });
}

void CQtFrameHost::CancelUpgradeCheck() {
    ++m_checkNumber;
    if (m_check.joinable()) {
        m_check.request_stop();
        m_check.join();
    }
}

void CQtFrameHost::PostQuit(int code) {
    // Like a quit message: the loop ends when it comes to it, after the
    // handler that asked has returned (or once it starts, for a second
    // instance that quits before its loop runs).
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
}
