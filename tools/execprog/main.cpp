// KvExecProg: starts the tray program again after the scheduler service has
// swapped its executable, so that the new tray program is started by a
// process of its own and not by the upgrade batch. Its command line is
// ignored; it does not wait for the tray program.

#include "platform/process/Process.h"

#include <cstdio>

int main() {
    kv::process::StartInfo info;
    info.commandLine = "c:\\xav\\bin\\KvSysTray.exe";
    info.workingFolder = "c:\\xav\\bin";
    info.window = kv::process::WindowMode::Minimised;
    kv::process::CProcess tray;
    if (!tray.Start(info))
        std::printf("ERROR - Process startup failed!\n");
    return 0;
}
