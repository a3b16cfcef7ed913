#pragma once
// The frame's surroundings in the Qt program: its timer, the modal
// dialogs, the upgrade check and the end of the event loop.

#include "tray/FrameHost.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>

class QTimer;

class CQtFrameHost : public QObject, public CFrameHost {
public:
    using TimerSink = std::function<void(uint32_t id)>;

    explicit CQtFrameHost(TimerSink onTimer);
    ~CQtFrameHost() override;

    uint32_t SetTimer(uint32_t id, uint32_t periodMs) override;
    void KillTimer(uint32_t id) override;
    bool ConfirmExit() override;
    void ShowScheduleDialog() override;
    void ShowAbout() override;
    bool CheckForUpgrades() override;
    void PostQuit(int code) override;

private:
    TimerSink m_onTimer;
    std::map<uint32_t, std::unique_ptr<QTimer>> m_timers;
};
