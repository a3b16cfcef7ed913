// KvScheduler: the service that starts the client at the scheduled minutes
// while nobody runs the tray program, purges old web content and swaps in
// upgraded programs. "-i" installs it, "-u" removes it, "-v" tells its
// version; without a switch it runs as the service.

#include "scheduler/ThreadLogic.h"

#include "common/DataFile.h"
#include "platform/process/SuiteAccount.h"
#include "tray/Log.h"

#include <cstdio>

int main(int argc, char** argv) {
    // Run as root (the service stand-in, "-i" from the install), the
    // scheduler and every client it starts run as the suite's account.
    kv::process::EnterAsSuiteAccount();
    std::printf("KvScheduler - Kavren Pathology Download Scheduler\n");
    std::printf("Build Date [%s]\n", __DATE__);
    std::printf("Build Time [%s]\n", __TIME__);
    std::printf("Kavren Software - the Kavren team\n");
    std::printf("\n");
    std::fflush(stdout);

    // This program's builds of the shared classes.
    CLog::SelectBuild(CLog::Build::Scheduler);
    CDataFile::SelectBuild(CDataFile::Build::Scheduler);
    CLog* log = CLog::GetInstance();
    CLog::UseAsProgramLog();
    log->SetPrefix("KvScheduler.");
    log->Open();
    log->SetDebugOptions(0xFF);
    log->VDebug("Build Date [%s]", __DATE__);
    log->VDebug("Build Time [%s]", __TIME__);

    int exitCode;
    {
        CThreadLogic service;
        if (!service.ProcessCommandLine(argc, argv))
            service.StartDispatcher();
        exitCode = service.ExitCode();
    }
    log->Close();
    return exitCode;
}
