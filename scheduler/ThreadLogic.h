#pragma once
// The scheduler service KvScheduler: its worker wakes every few seconds; on
// every n-th wake, while the tray program is not running, it re-reads a
// changed configuration and, in a minute that schedule.xml lists for today,
// runs the client through RunNow.bat, waits for it and moves upgraded
// program files from c:\xav\upgrade into place. On every m-th wake it purges
// old web content. Control code 128 runs the client at once.

#include "scheduler/ServiceBase.h"

#include "common/KvConfigReader.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv::process {
struct StartInfo;
}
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
    };

    // `clock` (kept, not owned) is the system's unless a test gives another.
    explicit CThreadLogic(const CLocalClock* clock = nullptr);
    ~CThreadLogic() override;

    bool OnInit() override;
    void Run() override;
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
    const CKvConfigReader& GetConfig() const { return m_config; }

    // Milliseconds one pass of the worker sleeps.
    int PassSleepMilliseconds() const;

protected:
    // One wake of the worker after its sleep: the schedule check on every
    // DelayFactor-th pass, the purge on every CleanUpFactor-th.
    void Pass(CCleanUp& cleanUp);
    // The worker's sleep; tests pass without waiting.
    virtual void Sleep(int milliseconds);

private:
    void ReadParameters();
    void Purge(CCleanUp& cleanUp);

    Parameters m_parameters;
    bool m_ran = false; // a scheduled run made in this run minute
    const CLocalClock* m_clock;
    std::vector<std::unique_ptr<CDayOfWeek>> m_days;
    CKvConfigReader m_config{CKvConfigReader::Variant::OlderScheduler};
    int m_scheduleCount = 0; // passes since the last schedule check
    int m_purgeCount = 0;    // passes since the last purge
    // A code-128 run on the dispatcher thread and the worker's actions both
    // open and close the one program log and write the one RunNow.bat; they
    // take turns.
    std::mutex m_actionLock;
};
