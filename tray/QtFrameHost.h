#pragma once
// The frame's surroundings in the Qt program: its timer, the modal
// dialogs, the upgrade check and the end of the event loop.

#include "tray/FrameHost.h"
#include "tray/UpgradeCheck.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <thread>

class QTimer;

class CQtFrameHost : public QObject, public CFrameHost {
public:
    using TimerSink = std::function<void(uint32_t id)>;

    // `upgrade` holds the upgrade check's limits and pause (tests shorten
    // them); its stop token and window mode are the host's to set.
    explicit CQtFrameHost(TimerSink onTimer, CUpgradeCheckOptions upgrade = {});
    ~CQtFrameHost() override;

    // Who makes the upgrade check: by default this program itself
    // (CUpgradeCheck); a desktop user's tray program asks the suite's
    // account (AskForUpgradeCheck). True when the updater runs.
    using UpgradeChecker = std::function<bool(CLog& log, const CUpgradeCheckOptions& options)>;
    void SetUpgradeChecker(UpgradeChecker checker) { m_checker = std::move(checker); }

    uint32_t SetTimer(uint32_t id, uint32_t periodMs) override;
    void KillTimer(uint32_t id) override;
    bool ConfirmExit() override;
    void ShowScheduleDialog() override;
    void ShowAbout() override;
    void CloseDialogs() override;
    void StartUpgradeCheck(CStartGate& gate, UpgradeDone done,
                           UpdaterStarted updaterStarted) override;
    void CancelUpgradeCheck() override;
    void PostQuit(int code) override;

private:
    TimerSink m_onTimer;
    std::map<uint32_t, std::unique_ptr<QTimer>> m_timers;
    CUpgradeCheckOptions m_upgrade;
    UpgradeChecker m_checker;
    // The check under way, and the number of the last one started: an
    // answer that comes back after its check was given up is dropped.
    std::jthread m_check;
    unsigned m_checkNumber = 0;
};
