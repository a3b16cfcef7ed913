// KvCleanup: the log purge service. "-i" installs it, "-u" removes it, "-v"
// shows its version; started by the service manager it purges until stopped.
#include "tools/cleanup/CleanupService.h"

#include "platform/process/SuiteAccount.h"
#include "tray/Log.h"

int main(int argc, char** argv) {
    kv::process::EnterAsSuiteAccount();
    CLog::SelectBuild(CLog::Build::Cleanup);
    CLog* log = CLog::GetInstance();
    log->SetPrefix("KvCleanup.");
    log->Open();
    log->SetDebugOptions(0xFF);
    int exitCode = 0;
    {
        CCleanupService service;
        if (!service.ProcessCommandLine(argc, argv))
            service.StartDispatcher();
        exitCode = service.ExitCode();
    }
    log->Close();
    return exitCode;
}
