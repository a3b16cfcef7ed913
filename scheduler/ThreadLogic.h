#pragma once
// The scheduler service KvScheduler: its worker wakes every few seconds; on
// every n-th wake, while the tray program is not running, it re-reads a
// changed configuration and, in a minute that schedule.xml lists for today,
// runs the client through RunNow.bat, waits for it and moves upgraded
// program files from c:\xav\upgrade into place. On every m-th wake it purges
// old web content. Control code 128 runs the client at once.

#include "scheduler/ServiceBase.h"

#include "common/KvConfigReader.h"
#include "tray/RunMinute.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv::process {
struct StartInfo;
class CProcess;
} // namespace kv::process
class CCleanUp;
class CDayOfWeek;
class CLocalClock;

class CThreadLogic : public CServiceBase {
public:
    // The worker's settings: the registry's Parameters values, or these
    // defaults.
    struct Parameters {
        int SleepSeconds = 5;    // seconds slept per pass
        int DelayFactor = 3;     // passes between schedule checks
        int CleanUpContent = 1;  // content purge on when > 0
        int CleanUpFactor = 10;  // passes between purges
        int ExtendedLogging = 0; // extra debug lines when not 0
        // Seconds a client run may go on after a stop request; then the
        // batch and the client are ended, so that the stop completes.
        int StopGraceSeconds = 30;
    };

    // `clock` (kept, not owned) is the system's unless a test gives another.
    explicit CThreadLogic(const CLocalClock* clock = nullptr);
    ~CThreadLogic() override;

    bool OnInit() override;
    void Run() override;
    void OnStop() override;
    // Code 128 asks the worker for a client run and returns at once: the
    // dispatcher thread must stay free to answer a stop while a run lasts.
    bool OnUserControl(std::uint32_t control) override;

    void CheckAndRun();
    bool IsMutexHeld(const char* name);
    void CheckConfigChanged();
    void RunKavren();
    void CheckForUpgrades();
    bool IsDLLPresent();
    bool IsEXEPresent();
    void MoveFiles(const std::string& extension);
    // The client started with the access the suite's folder tree gives:
    // what it creates is shared with the suite's group, no one else.
    std::uint32_t ModifyDefaultDacl(kv::process::StartInfo& child);
    // The same for this process and what it creates.
    void SetupProcessDacl();

    const Parameters& GetParameters() const { return m_parameters; }
    const CKvConfigReader& GetConfig() const { return *m_config; }

    // Milliseconds one pass of the worker sleeps.
    int PassSleepMilliseconds() const;

protected:
    // One wake of the worker after its sleep: the schedule check on every
    // DelayFactor-th pass, the purge on every CleanUpFactor-th.
    void Pass(CCleanUp& cleanUp);
    // The client run that code 128 asked for, when one waits; true when it
    // ran.
    bool ServeRunNow();
    // The worker's sleep, ended early by a stop or a code-128 request; tests
    // pass without waiting.
    virtual void Sleep(int milliseconds);

private:
    void ReadParameters();
    void Purge(CCleanUp& cleanUp);

    // Waits for the batch; after a stop request it may go on for the grace
    // period, then the batch and the client are ended. True when the run
    // ended by itself.
    bool WaitForRun(kv::process::CProcess& child);

    Parameters m_parameters;
    CRunMinute m_runMinute; // which run minutes start a scheduled run
    const CLocalClock* m_clock;
    std::vector<std::unique_ptr<CDayOfWeek>> m_days;
    // Made after the days, so that the log shows the steps in their order.
    std::unique_ptr<CKvConfigReader> m_config;
    int m_scheduleCount = 0; // passes since the last schedule check
    int m_purgeCount = 0;    // passes since the last purge
    bool StopRequested();

    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_stopRequested = false;                            // under m_wakeLock
    std::chrono::steady_clock::time_point m_stopRequestedAt; // under m_wakeLock
    bool m_runNowRequested = false;                          // under m_wakeLock
};
