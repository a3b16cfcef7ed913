#include "tray/MainFrame.h"

#include "tray/Log.h"
#include "tray/RunNowBatch.h"

#include "common/Configuration.h"
#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

CLog& Log() {
    return *CLog::GetInstance();
}

constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
// The fifth entry of the tray menu, "Collect Pathology Results".
constexpr uint32_t kDefaultMenuPosition = 4;

} // namespace

CMainFrame::CMainFrame(const Parts& parts)
    : m_host(parts.host), m_starter(parts.starter),
      m_ownRuns(parts.runs ? nullptr : std::make_unique<CSameAccountRuns>(parts.starter)),
      m_runs(parts.runs ? *parts.runs : *m_ownRuns),
      m_clock(parts.clock ? parts.clock : &CLocalClock::System()), m_tray(parts.shell) {
    Log().Object("CMainFrame()");

    bool existed = false;
    const kv::sync::Status status = m_instanceMutex.Create(kMutexName, true, &existed);
    // Without the lock a second tray program, and the scheduler service,
    // could not tell that this one runs: two of them would start the same
    // runs. So a tray program that cannot take it does not start.
    if (!status.ok()) {
        const std::string line = "Cannot take the lock " + std::string(kMutexName) +
                                 " that keeps a second tray program out (" + status.text +
                                 ") - KvSysTray does not start";
        Log().Error("%s", line.c_str());
        std::fprintf(stderr, "ERROR - %s\n", line.c_str());
        m_instanceMutex.Close();
        m_host.PostQuit(1);
        return;
    }
    if (existed) {
        Log().VDebug("KvSysTray already running, aborting startup");
        m_instanceMutex.Close();
        m_host.PostQuit(0);
        return;
    }

    m_configuration = parts.configuration ? parts.configuration : CConfiguration::GetInstance();
    m_configuration->ReadXMLConfig();

    for (const char* name : kDayNames) {
        m_days.push_back(std::make_unique<CDayOfWeek>(name, m_clock));
        Log().VDebug("Day of week is %s ", name);
    }

    // Batch files left by an earlier run or upgrade must not run again.
    kv::fs::SetCurrentDirectory("c:\\xav\\bin");
    kv::fs::DeleteFile("UpgradeNow.bat");
    CRunNowBatch::Remove();
    m_started = true;
}

CMainFrame::~CMainFrame() {
    // A check still talking to the update server reports to nobody.
    if (m_upgradeUnderWay)
        m_host.CancelUpgradeCheck();
    if (m_animationThread.joinable()) {
        m_animating = 0;
        m_animationThread.join();
    }
    if (m_instanceMutex.IsOpen()) {
        m_instanceMutex.Release();
        m_instanceMutex.Close();
    }
    if (m_timerId != 0)
        m_host.KillTimer(m_timerId);
    Log().Object("~CMainFrame()");
    for (const auto& day : m_days)
        Log().VDebug("Delete object: %s", day->GetDayName());
    m_days.clear();
    // m_tray goes last and takes the icon out of the notification area.
}

bool CMainFrame::OnCreate() {
    Log().Func("OnCreate()");
    // A second instance has already asked to end; it shows nothing.
    if (!m_started)
        return true;
    Log().VDebug("Creating window (sys tray icon)");
    if (!m_tray.Create([this](uint32_t command) { OnCommand(command); }, kTrayCallback, kTooltip,
                       kIcon, CSystemTray::kTrayMenu))
        return false;
    m_tray.SetMenuDefaultItem(kDefaultMenuPosition, true);
    Log().VDebug("Set timer");
    m_timerId = m_host.SetTimer(kTimerId, kTimerPeriodMs);
    Log().VDebug("Timer set");
    return true;
}

void CMainFrame::DestroyWindow() {
    Log().VDebug("Destroy window called!");
}

template <class F> void CMainFrame::Nested(F&& work) {
    ++m_nested;
    work();
    if (--m_nested == 0 && m_leaveWhenUnwound)
        Leave();
}

template <class F> void CMainFrame::Exclusive(F&& work) {
    Nested([&] {
        m_busy = true;
        work();
        m_busy = false;
    });
}

void CMainFrame::OnTimer(uint32_t id) {
    if (id != kTimerId) {
        Log().VDebug("Timer ID missmatch ?");
        return;
    }
    if (!m_started || Leaving())
        return;
    if (m_busy) {
        m_tickPending = true;
        return;
    }
    do {
        m_tickPending = false;
        const std::string today = m_days.front()->TodayName();
        for (const auto& day : m_days) {
            if (!day->IsDay(today)) {
                day->ClearRunFlag();
                continue;
            }
            if (day->IsScheduleFileNew()) {
                Log().VDebug("Schedule file is new - perform re-read of file.");
                day->ReadSchedule();
            }
            const int minutes = day->MinutesNow();
            if (day->IsRunTime()) {
                Log().VDebug("Today is: %s", today);
                Log().VDebug("Elapsed Minutes: [%d]", minutes);
                Log().VDebug("Ready to run!");
                // One run in a run minute, however many ticks fall into
                // it; the scheduler's rule for run minutes in a row.
                if (m_runMinute.Take(m_clock->Now()))
                    OnAnimate();
            } else {
                day->ClearRunFlag();
                m_runMinute.Clear();
            }
            break;
        }
    } while (m_tickPending);
}

void CMainFrame::OnCommand(uint32_t command) {
    // The frame's thread is held by a run or the editor: a command that
    // got through meanwhile is not started on top of it. On the way out
    // nothing starts.
    if (m_busy || !m_started || Leaving())
        return;
    switch (command) {
    case kConfigure:
        OnConfigure();
        break;
    case kTaskScheduler:
        OnTaskScheduleConfig();
        break;
    case kCollect:
        OnAnimate();
        break;
    case kAppAbout:
        Nested([this] { m_host.ShowAbout(); });
        break;
    case kAppExit:
        OnAppExit();
        break;
    default:
        return;
    }
    if (m_tickPending)
        OnTimer(kTimerId);
}

std::optional<CStartGate::CPass> CMainFrame::MayStart(const char* program) {
    std::optional<CStartGate::CPass> pass = m_gate.Enter();
    if (!pass)
        Log().VDebug("Upgrade under way, %s not started", program);
    return pass;
}

void CMainFrame::OnAnimate() {
    // Beside a running updater, or one that is about to start, no client
    // starts.
    if (Leaving())
        return;
    std::optional<CStartGate::CPass> pass = MayStart("Kavren");
    if (!pass)
        return;
    Log().Func("CMainFrame::OnAnimate()");
    if (m_animationThread.joinable())
        m_animationThread.join();
    Exclusive([this, &pass] {
        m_animating = 1;
        m_animationThread = std::thread(&CMainFrame::AnimateIconThread, this);
        RunKavren();
        // The client has ended: an updater waiting for it may start.
        pass.reset();
        CheckForUpgrades();
        m_animating = 0;
        m_animationThread.join();
        ReReadChangedConfiguration();
    });
}

void CMainFrame::AnimateIconThread() {
    m_tray.SetIconList(kFirstFrame, kLastFrame);
    m_tray.Animate(100, 5);
    while (m_animating) {
        m_tray.AnimateNextFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_tray.StopAnimation();
}

void CMainFrame::RunKavren() {
    Log().Func("CMainFrame::RunKavren()");
    Log().VDebug("Create batch File");
    if (!m_runs.PrepareRun(*m_configuration))
        return;

    CProgramStarter::Show show;
    if (m_configuration->getWindowStatusWord(CKavrenConfig::kHide)) {
        Log().VDebug("Kavren running in background mode");
        show = CProgramStarter::Show::Hidden;
    } else {
        Log().VDebug("Kavren running in desktop mode");
        if (m_configuration->getWindowStatusWord(CKavrenConfig::kRunMinimised)) {
            Log().VDebug("Kavren running minimised");
            show = CProgramStarter::Show::Minimised;
        } else {
            show = CProgramStarter::Show::Default;
        }
    }

    // The wait bit of the status word is not consulted: the tray program
    // always waits for the client.
    const std::unique_ptr<CClientRun> run = m_runs.RunClient(show);
    if (!run->Wait([this] { return m_sessionEnding; })) {
        // The session ends: the client finishes on its own and still
        // reads its batch file.
        Log().VDebug("Kavren left running at the end of the session");
        return;
    }
    switch (run->GetOutcome()) {
    case CClientRun::Outcome::NotRun:
        return;
    case CClientRun::Outcome::NotStarted:
        Log().VInfo("ERROR - Process startup failed!");
        break;
    case CClientRun::Outcome::Completed:
        CRunNowBatch::LogRunnerErrors(Log(), run->RunnerErrors());
        break;
    }
    Log().VDebug("Kavren Completed");
    if (m_configuration->getWindowStatusWord(CKavrenConfig::kDeleteBatch))
        m_runs.RemoveBatch();
}

void CMainFrame::CheckForUpgrades() {
    // An updater already started ends the program after this run.
    if (Leaving())
        return;
    // One check at a time: a run that ends while the last one still talks
    // to the update server leaves the upgrade to that one.
    if (m_upgradeUnderWay) {
        Log().Func("Upgrade check under way, not starting another");
        return;
    }
    m_upgradeUnderWay = 1;
    m_host.StartUpgradeCheck(
        m_gate, [this](bool started) { OnUpgradeChecked(started); },
        [this] { OnUpdaterStarted(); });
}

void CMainFrame::OnUpgradeChecked(bool updaterStarted) {
    m_upgradeUnderWay = 0;
    if (!updaterStarted)
        return;
    OnUpdaterStarted();
    // A client run under way is let finish; the frame ends right after it.
    LeaveWhenUnwound();
}

void CMainFrame::OnUpdaterStarted() {
    if (m_updaterStarted)
        return;
    m_updaterStarted = true;
    m_host.CloseDialogs();
}

void CMainFrame::OnEndSession() {
    Log().Func("CMainFrame::OnEndSession()");
    if (!m_started || m_sessionEnding)
        return;
    Log().VDebug("Exit application called!");
    m_sessionEnding = true;
    m_host.CloseDialogs();
    LeaveWhenUnwound();
}

void CMainFrame::LeaveWhenUnwound() {
    // A dialog or a wait under way holds its own event loop, and the icon
    // may be the window whose click opened it: the frame leaves once they
    // have returned.
    m_leaveWhenUnwound = true;
    if (m_nested == 0)
        Leave();
}

void CMainFrame::Leave() {
    m_leaveWhenUnwound = false;
    if (m_left)
        return;
    m_left = true;
    // The updater replaces this program: the icon goes now, the program
    // once the event loop comes to the quit.
    if (m_updaterStarted)
        m_tray.RemoveIcon();
    m_host.PostQuit(0);
}

void CMainFrame::ReReadChangedConfiguration() {
    if (m_configuration->CheckConfigFile())
        m_configuration->ReadXMLConfig();
}

void CMainFrame::OnConfigure() {
    std::optional<CStartGate::CPass> pass = MayStart("KvConfigure");
    if (!pass)
        return;
    Log().Func("OnConfigure()");
    Log().VDebug("Debug 1");
    Log().VDebug("Debug 2");
    Exclusive([this, &pass] {
        const auto started =
            m_starter.Start(kEditor, "c:\\xav\\bin", CProgramStarter::Show::Default);
        // The editor is its user's: an updater does not wait for it, only
        // for its start.
        pass.reset();
        if (!started)
            Log().VInfo("ERROR - Process startup failed!");
        Log().VDebug("Debug 3");
        // On the way out the editor is left open for its user.
        if (started && !started->Wait([this] { return Leaving(); }))
            Log().VDebug("KvConfigure left running");
        else
            Log().VDebug("KvConfigure Completed");
    });
    ReReadChangedConfiguration();
}

void CMainFrame::OnUpdateConfigure() {
    Log().Func("OnUpdateConfigure()");
}

void CMainFrame::OnTaskScheduleConfig() {
    Log().Func("OnTaskScheduleConfig()");
    // The next tick sees the new file through the change check.
    Nested([this] { m_host.ShowScheduleDialog(); });
}

void CMainFrame::OnAppExit() {
    Log().Func("CMainFrame::OnAppExit()");
    bool confirmed = false;
    Nested([&] { confirmed = m_host.ConfirmExit(); });
    // A warning closed because the program is leaving anyway is no answer.
    if (confirmed && !m_left) {
        Log().VDebug("Exit application called!");
        m_host.PostQuit(0);
    }
}
