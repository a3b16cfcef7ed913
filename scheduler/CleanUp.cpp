#include "scheduler/CleanUp.h"

#include "tray/Log.h"

#include "platform/fs/Files.h"
#include "platform/sync/NamedMutex.h"

#include <ctime>

namespace {
constexpr const char* kContentFolder = "c:\\xav\\content";
// Names the purge while it runs, for whoever wants to know.
constexpr const char* kCleanupMutex = "KVSCHEDULER_OP_CLEANUP";
constexpr long kSecondsPerDay = 86400;
} // namespace

void CCleanUp::PurgeContent(int days) {
    CLog* log = CLog::GetInstance();
    log->VDebug("Begin Cleanup");
    log->VDebug("Keep for %l days", days);
    PurgeFolder(kContentFolder, days, "html");
    PurgeFolder(kContentFolder, days, "data");
    log->VDebug("End Cleanup");
}

void CCleanUp::PurgeFolder(const std::string& folder, int days, const std::string& extension) {
    CLog* log = CLog::GetInstance();
    log->VDebug("Cleanup [%s] files", extension);
    if (days == 0) {
        log->Error("Purge Day must be > 0!");
        return;
    }
    const std::time_t cutOff = std::time(nullptr) - static_cast<std::time_t>(days) * kSecondsPerDay;
    if (folder.empty()) {
        log->Error("Folder [%s] invalid", folder);
        return;
    }
    // The folder is named in full rather than made the process's current
    // folder: the code-128 run on the other thread shares the process.
    if (!kv::fs::IsDirectory(folder)) {
        log->Error("Folder path  [%s] - does not exist", folder);
        return;
    }
    kv::sync::CNamedMutex mutex;
    mutex.Create(kCleanupMutex, false);
    for (const kv::fs::DirEntry& entry : kv::fs::FindFiles(folder + "\\*." + extension)) {
        if (entry.directory)
            continue;
        if (entry.times.creation < cutOff) {
            // A file in use stays; the next purge tries again.
            kv::fs::DeleteFile(folder + "\\" + entry.name);
            log->VDebug("Clean up File [%s]", entry.name);
        } else {
            log->VDebug("Keep [%s]", entry.name);
        }
    }
    mutex.Release();
    mutex.Close();
}
