// KvBatch: runs a batch file of the suite (RunNow.bat, UpgradeNow.bat, ...)
// as the other platform's command processor would. Every start of a .bat
// file goes through it; it can also be run by hand:
//   KvBatch c:\xav\bin\RunNow.bat
#include "platform/process/BatchRunner.h"
#include "platform/process/Process.h"

#include <iostream>
#include <syslog.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "Usage: KvBatch <batch file> [arguments]\n";
        return 1;
    }
    // Relative names and "cd" in the batch start from the folder it was
    // started in.
    kv::process::AdoptWorkingFolder();
    // A program the batch may not run is refused with an error line; it
    // goes where the batch's own errors go as well as to the system log.
    kv::process::SetLogSink([](const std::string& line) {
        if (line.starts_with("ERROR"))
            std::cerr << line << '\n';
        ::syslog(line.starts_with("ERROR") ? LOG_ERR : LOG_DEBUG, "%s", line.c_str());
    });
    kv::process::CBatchRunner runner(std::cout, std::cerr);
    return runner.RunFile(argv[1], std::vector<std::string>(argv + 2, argv + argc));
}
