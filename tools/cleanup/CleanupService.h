#pragma once
// The service KvCleanUp: every SleepMinutes minutes it deletes the files of
// c:\xav\log and c:\kavren\log last written more than KeepDays days ago
// (program logs, audit logs, configuration backups alike). Both settings are
// DWORD values of the service's Parameters key; nothing in the suite
// writes them.

#include "scheduler/ServiceBase.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class CCleanupService : public CServiceBase {
public:
    static constexpr const char* kServiceName = "KvCleanUp";
    static constexpr std::uint32_t kDefaultKeepDays = 7;
    static constexpr std::uint32_t kDefaultSleepMinutes = 360;

    CCleanupService();

    void Run() override;
    bool OnInit() override;
    bool OnUserControl(std::uint32_t control) override;
    // Wakes the worker at once; the framework clears the running flag after.
    void OnStop() override;

    // Deletes the files of one folder last written more than `days` days ago.
    void PurgeFolder(const std::string& folder, std::uint32_t days);

    std::uint32_t KeepDays() const { return m_dwKeepDays; }
    std::uint32_t SleepMinutes() const { return m_dwSleepMinutes; }

protected:
    // One step of the worker loop: five seconds, counted off the wait.
    static constexpr long kStepSeconds = 5;
    // Sleeps one step, or less when a stop comes.
    virtual void Pause();
    bool StopRequested();

private:
    std::uint32_t m_dwSleepMinutes = kDefaultSleepMinutes;
    std::uint32_t m_dwKeepDays = kDefaultKeepDays;
    long m_lWaitSeconds = 0;
    std::mutex m_stopLock;
    std::condition_variable m_stopWake;
    bool m_stopRequested = false;
};
