#include "tools/cleanup/CleanupService.h"

#include "tray/Log.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/registry/RegKey.h"

#include <chrono>
#include <ctime>

using namespace kv::registry;

CCleanupService::CCleanupService() : CServiceBase(kServiceName, CServiceBase::kCleanup) {}

bool CCleanupService::OnInit() {
    CRegKey key;
    if (!key.Open(RootKey::LocalMachine,
                  std::string("SYSTEM\\CurrentControlSet\\Services\\") + GetServiceName() +
                      "\\Parameters",
                  KEY_QUERY_VALUE)
             .ok())
        return true;
    // A value missing (or not a DWORD) leaves the default.
    std::uint32_t value = 0;
    if (key.QueryDword("KeepDays", value).ok())
        m_dwKeepDays = value;
    CLog::GetInstance()->VDebug("Keep for %d days", m_dwKeepDays);
    if (key.QueryDword("SleepMinutes", value).ok())
        m_dwSleepMinutes = value;
    CLog::GetInstance()->VDebug("Check every %d minutes", m_dwSleepMinutes);
    return true;
}

void CCleanupService::Pause() {
    // The step ends early on a stop request: the service reports a wait
    // hint of one second while stopping, and "net stop" gives up on a
    // service that shows no progress for longer than that. Nothing else
    // wakes an idle service.
    std::unique_lock<std::mutex> hold(m_stopLock);
    m_stopWake.wait_for(hold, std::chrono::seconds(kStepSeconds),
                        [this] { return m_stopRequested || !IsRunning(); });
}

bool CCleanupService::StopRequested() {
    std::lock_guard<std::mutex> hold(m_stopLock);
    return m_stopRequested;
}

void CCleanupService::OnStop() {
    CServiceBase::OnStop();
    {
        std::lock_guard<std::mutex> hold(m_stopLock);
        m_stopRequested = true;
    }
    m_stopWake.notify_all();
}

void CCleanupService::Run() {
    CLog* log = CLog::GetInstance();
    log->Func("Run()");
    // A period of 0 would purge at every step; the shortest period is a minute.
    const long period = 60L * (m_dwSleepMinutes == 0 ? 1 : m_dwSleepMinutes);
    m_lWaitSeconds = period;
    // The stop is asked for before the framework clears its flag: the
    // worker that it woke must not sleep another step in between.
    while (IsRunning() && !StopRequested()) {
        Pause();
        if (StopRequested())
            break;
        m_lWaitSeconds -= kStepSeconds;
        if (m_lWaitSeconds > 0)
            continue;
        log->VDebug("Begin Cleanup");
        log->VDebug("Keep for %d days", m_dwKeepDays);
        PurgeFolder("c:\\xav\\log", m_dwKeepDays);
        PurgeFolder("c:\\kavren\\log", m_dwKeepDays);
        m_lWaitSeconds = period;
        log->VDebug("End Cleanup");
    }
    TraceMsg("Saving current status");
    log->VDebug("Exit Run()");
}

bool CCleanupService::OnUserControl(std::uint32_t control) {
    if (control != 128)
        return false;
    TraceMsg("Saving current status");
    return true;
}

void CCleanupService::PurgeFolder(const std::string& folder, std::uint32_t days) {
    CLog* log = CLog::GetInstance();
    if (days == 0) {
        log->VDebug("Purge Day must be > 0!");
        return;
    }
    const std::time_t now = std::time(nullptr);
    if (folder.empty()) {
        log->VDebug("No backup Folder?");
        return;
    }
    if (!kv::fs::SetCurrentDirectory(folder))
        return;
    const std::time_t limit = now - static_cast<std::time_t>(days) * 86400;
    for (const kv::fs::DirEntry& entry : kv::fs::FindFiles("*.*")) {
        // Plain folders stay ("." and ".." among them); a folder with
        // further attributes is offered to the delete, which refuses it.
        if (entry.directory && !entry.readOnly)
            continue;
        if (entry.times.lastWrite < limit) {
            // A file that cannot go (read-only, in use, a folder) stays
            // and is tried again at the next purge; the line is the same.
            kv::fs::DeleteFile(entry.name);
            log->VDebug("Clean up File [%s]", entry.name);
        } else {
            log->VDebug("Keep [%s]", entry.name);
        }
    }
}
