#pragma once
// The tray program's hidden main frame: it holds the instance mutex for the
// program's life, owns the tray icon and the seven weekday readers, ticks
// every 15 seconds and, in a minute that schedule.xml lists for today,
// starts the client once through RunNow.bat. The menu commands start the
// client at once, open the configuration editor or the schedule dialog,
// and end the program after the exit warning.
//
// All of it runs on the program's one thread; a client run holds that
// thread until the batch has ended, while a short-lived thread animates the
// icon. Ticks that fall due meanwhile are taken as one, right after. The
// upgrade check after a run talks to the update server beside that thread
// and reports back to it; an updater it started ends the program, and so
// does the end of the desktop session. On the way out nothing new starts,
// the dialogs close, and the frame leaves once they have returned.

#include "tray/ClientRuns.h"
#include "tray/DayOfWeek.h"
#include "tray/FrameHost.h"
#include "tray/LocalClock.h"
#include "tray/ProgramStarter.h"
#include "tray/RunMinute.h"
#include "tray/StartGate.h"
#include "tray/SystemTray.h"

#include "platform/sync/NamedMutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class CConfiguration;

class CMainFrame {
public:
    // Menu commands.
    static constexpr uint32_t kConfigure = 0x8003;
    static constexpr uint32_t kTaskScheduler = 0x8004;
    static constexpr uint32_t kCollect = 0x8005;
    static constexpr uint32_t kAppAbout = 0xE140;
    static constexpr uint32_t kAppExit = 0xE141;
    // The frame's timer and its period.
    static constexpr uint32_t kTimerId = 43;
    static constexpr uint32_t kTimerPeriodMs = 15000;
    // The tray icon: its resting and animation icons, its callback message.
    static constexpr int kIcon = 165;
    static constexpr int kFirstFrame = 171;
    static constexpr int kLastFrame = 177;
    static constexpr uint32_t kTrayCallback = 0x400 + 10;
    static constexpr const char* kMutexName = "Global\\SYS_TRAY_TOOL";
    static constexpr const char* kTooltip = "Kavren Electronic Results Transfer System";
    static constexpr const char* kEditor = "c:\\xav\\bin\\kvconfigure.exe";

    struct Parts {
        CFrameHost& host;
        CTrayShell& shell;
        CProgramStarter& starter;                // the editor, and the client when `runs` is null
        const CLocalClock* clock = nullptr;      // the system's when null
        CConfiguration* configuration = nullptr; // the process's when null
        CClientRuns* runs = nullptr;             // the client's runs; over `starter` when null
    };

    explicit CMainFrame(const Parts& parts);
    ~CMainFrame();
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // False when another instance runs: this one then started nothing and
    // has asked the message loop to end.
    bool IsStarted() const { return m_started; }

    // Window creation: the tray icon and the timer. False when either
    // cannot be made.
    bool OnCreate();
    void DestroyWindow();

    void OnTimer(uint32_t id);
    // A menu command (from the icon's menu or its double click).
    void OnCommand(uint32_t command);

    void OnAnimate();
    void RunKavren();
    void OnConfigure();
    void OnUpdateConfigure();
    void OnTaskScheduleConfig();
    void OnAppExit();
    void CheckForUpgrades();

    // The upgrade check's answer (on the frame's thread): an updater that
    // was started ends the program, after the client run under way if any.
    void OnUpgradeChecked(bool updaterStarted);
    // Word from the check that the updater runs, before its answer: from
    // now on nothing new starts, the dialogs close and the editor is no
    // longer waited for.
    void OnUpdaterStarted();
    // The desktop session ends (log-out, shutdown): the program ends as
    // by its exit command, at once, without the warning; the dialogs
    // close and a client or editor under way is left to finish on its own.
    void OnEndSession();

    CSystemTray& GetTray() { return m_tray; }
    bool GetUpgradeUnderWay() const { return m_upgradeUnderWay; }
    void SetUpgradeUnderWay(bool underWay) { m_upgradeUnderWay = underWay; }

private:
    // A pass for the start of `program`, or none (logged) once the upgrade
    // check has decided to start the updater.
    std::optional<CStartGate::CPass> MayStart(const char* program);
    void AnimateIconThread();
    void ReReadChangedConfiguration();
    // On the way out: the updater has started, or the session ends.
    bool Leaving() const { return m_updaterStarted || m_sessionEnding; }
    // Leaves now, or once the handlers under way have returned.
    void LeaveWhenUnwound();
    void Leave();
    // Runs `work`, a handler that turns the event loop itself (a dialog, a
    // client run, the editor); the frame does not leave from inside one.
    template <class F> void Nested(F&& work);
    // Runs `work` as the one thing the frame's thread does now; a tick
    // that arrives meanwhile (from a nested event loop) is kept and taken
    // once afterwards, as the original message queue would have done.
    template <class F> void Exclusive(F&& work);

    CFrameHost& m_host;
    CProgramStarter& m_starter;
    std::unique_ptr<CClientRuns> m_ownRuns; // when the program gave none
    CClientRuns& m_runs;
    const CLocalClock* m_clock;
    CConfiguration* m_configuration = nullptr;
    CSystemTray m_tray;
    std::vector<std::unique_ptr<CDayOfWeek>> m_days;
    uint32_t m_timerId = 0;
    std::thread m_animationThread;
    std::atomic<uint32_t> m_animating{0};
    CRunMinute m_runMinute; // which run minutes start a run
    uint8_t m_upgradeUnderWay = 0;
    // Shared with the upgrade check's thread, which closes it before it
    // starts the updater; from then on the frame starts nothing.
    CStartGate m_gate;
    kv::sync::CNamedMutex m_instanceMutex;
    bool m_started = false;
    bool m_busy = false;
    bool m_tickPending = false;
    int m_nested = 0;
    bool m_updaterStarted = false;
    bool m_sessionEnding = false;
    bool m_leaveWhenUnwound = false;
    bool m_left = false;
};
