#include "tray/QtFrameHost.h"

#include "tray/AboutDialog.h"
#include "tray/Log.h"
#include "tray/SchedulerView.h"
#include "tray/UpdaterStart.h"
#include "tray/UpgradeCheck.h"
#include "tray/Warnings.h"

#include <QCoreApplication>
#include <QDialog>
#include <QTimer>

CQtFrameHost::CQtFrameHost(TimerSink onTimer) : m_onTimer(std::move(onTimer)) {}

CQtFrameHost::~CQtFrameHost() = default;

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

bool CQtFrameHost::CheckForUpgrades() {
    CSpawnStarter starter;
    CUpgradeCheck check(*CLog::GetInstance(), starter);
    return check.CheckForUpgrades();
}

void CQtFrameHost::PostQuit(int code) {
    // Like a quit message: the loop ends when it comes to it, after the
    // handler that asked has returned (or once it starts, for a second
    // instance that quits before its loop runs).
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
}
