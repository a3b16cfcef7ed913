#pragma once
// What the tray program's frame needs from the program around it: its
// timer, the modal dialogs, the upgrade check and the end of the message
// loop. The program gives the Qt forms; tests record the calls.

#include <cstdint>
#include <functional>

class CStartGate;

class CFrameHost {
public:
    virtual ~CFrameHost() = default;

    // A repeating timer that calls the frame's OnTimer with `id`; returns
    // the id set, 0 on failure.
    virtual uint32_t SetTimer(uint32_t id, uint32_t periodMs) = 0;
    virtual void KillTimer(uint32_t id) = 0;

    // The exit warning, modal: true when the user chose "Exit".
    virtual bool ConfirmExit() = 0;
    // The schedule dialog, modal.
    virtual void ShowScheduleDialog() = 0;
    // The About box, modal.
    virtual void ShowAbout() = 0;
    // Closes the modal dialogs open now, each as if cancelled; the calls
    // that show them return once the event loop gets back to them.
    virtual void CloseDialogs() = 0;
    // Starts the self-upgrade check that follows a client run. It talks to
    // the update server beside the frame's thread, so the icon, its menu
    // and the timer keep working meanwhile. On the frame's thread,
    // `updaterStarted` is called as soon as the updater runs (the check
    // still reports to the server), and `done` once the check is over,
    // with true when the updater was started and the program is to end.
    // The check closes `gate` before it starts the updater (StartGate.h);
    // the gate outlives the check.
    using UpgradeDone = std::function<void(bool updaterStarted)>;
    using UpdaterStarted = std::function<void()>;
    virtual void StartUpgradeCheck(CStartGate& gate, UpgradeDone done,
                                   UpdaterStarted updaterStarted) = 0;
    // Gives up a check under way (a transfer ends within about a second)
    // and waits for it; its `done` is not called.
    virtual void CancelUpgradeCheck() = 0;
    // Ends the message loop with `code` once the current handler returns.
    virtual void PostQuit(int code) = 0;
};
