/*
 * Writes a fixed upgrade batch into c:\xav\bin and starts it, minimised and not waited for. The
 * two public methods differ only in the file name and text they pass to WriteAndStart. That method
 * deletes any earlier batch of the same name, writes the new one in full, then starts it. The
 * scheduler batch stops and restarts this service around the swap. The tray batch only swaps the
 * program and starts KvExecProg.
 */
#include "scheduler/UpgradeCode.h"

#include "common/DataFile.h"
#include "tray/Log.h"

#include "platform/fs/SafeFile.h"
#include "platform/process/Process.h"
#include "platform/process/ProgramFile.h"

namespace {

constexpr const char* kBinFolder = "c:\\xav\\bin";
// Each text opens with a remark line that does nothing, ahead of "@echo off".
constexpr const char* kFirstLine = "rem \r\n";

// Every line gets its own CR LF, the last one too; an empty list gives an empty string.
std::string Lines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines)
        text.append(line).append("\r\n");
    return text;
}

} // namespace

CUpgradeCode::CUpgradeCode() {
    CLog::GetInstance()->Object("CUpgradeCode()");
}

CUpgradeCode::~CUpgradeCode() {
    CLog::GetInstance()->Object("~CUpgradeCode()");
}

// Any earlier KvScheduler.old.exe is deleted first, so the rename of the current program into that
// name has nothing in its way. That rename comes only after "net stop", once the service has
// stopped.
std::string CUpgradeCode::SchedulerBatchText() {
    return kFirstLine + Lines({"@echo off",
                               "echo \"Performming Upgrade\"",
                               "sleep 5",
                               "c:",
                               "cd \\xav\\bin",
                               "del KvScheduler.old.exe",
                               "net stop KvScheduler",
                               "move c:\\xav\\bin\\KvScheduler.exe c:\\xav\\bin\\KvScheduler.old.exe",
                               "move c:\\xav\\upgrade\\KvScheduler.exe c:\\xav\\bin",
                               "net start KvScheduler",
                               "sleep 30"});
}

// No service is stopped here; after the move, KvExecProg is started from the bin folder.
std::string CUpgradeCode::SysTrayBatchText() {
    return kFirstLine + Lines({"@echo off",
                               "echo \"Performming Upgrade\"",
                               "sleep 5",
                               "c:",
                               "cd \\xav\\bin",
                               "del KvSysTray.old.exe",
                               "move c:\\xav\\bin\\KvSysTray.exe c:\\xav\\bin\\KvSysTray.old.exe",
                               "move c:\\xav\\upgrade\\KvSysTray.exe c:\\xav\\bin",
                               "c:\\xav\\bin\\KvExecProg.exe",
                               "sleep 30"});
}

bool CUpgradeCode::UpgradeSchedulerService() {
    CLog::GetInstance()->Func("UpgradeSchedulerService()");
    return WriteAndStart("UpgradeSS.bat", SchedulerBatchText());
}

bool CUpgradeCode::UpgradeSysTray() {
    CLog* log = CLog::GetInstance();
    log->Func("UpgradeSysTray()");
    log->VDebug("Create Upgrade file");
    return WriteAndStart("UpgradeNow.bat", SysTrayBatchText());
}

bool CUpgradeCode::WriteAndStart(const char* fileName, const std::string& text) {
    CLog* log = CLog::GetInstance();
    CDataFile batch(kBinFolder, fileName);
    // A batch left from an earlier upgrade goes first, so only the text below can run.
    batch.DeleteFileOnly();
    // Written whole and for its owner only: the process layer runs no batch
    // that its group or other accounts could have changed, and half a batch
    // must not run either.
    if (!kv::fs::WriteFileSafely(batch.getPathFile(), text, true, kv::process::kBatchFileMode)) {
        log->Error("Could not create scheduler upgrade batch file!");
        return false;
    }
    // Not waited for: the batch stops this service on its way.
    kv::process::StartInfo info;
    info.commandLine = std::string(kBinFolder) + "\\" + fileName;
    info.workingFolder = kBinFolder;
    info.window = kv::process::WindowMode::Minimised;
    kv::process::CProcess batchRun;
    // A failed start is only logged: the method still returns true, since false is kept for a file
    // that could not be written.
    if (!batchRun.Start(info))
        log->VInfo("ERROR - Process startup failed!");
    log->VDebug("Ready to exit");
    return true;
}
