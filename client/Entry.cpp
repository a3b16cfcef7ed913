/*
 * One start of the client, from banner to exit code 0. It opens the day's log, reads the
 * configuration (from the "-site" file if one is given) and sets up the folders. It then checks
 * that a queue manager answers, and only then runs the state machine once. Whatever the outcome,
 * it disconnects, may build the local web pages, writes back a configuration that changed, waits
 * the configured delay and closes the log.
 */
#include "client/Entry.h"

#include "client/ConnectionCheck.h"
#include "client/HangWatchdog.h"
#include "client/ProgArgs.h"
#include "client/StateMachine.h"
#include "client/SysSetup.h"
#include "client/UploadConfig.h"

#include "common/Configuration.h"
#include "common/DnvFrameWork.h"
#include "common/Logger.h"

#include "platform/fs/Files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// The notice shown after the version in the banner.
constexpr const char* kNotice = " - pathology results client";

void Console(const std::string& line) {
    std::printf("%s\n", line.c_str());
}

void Banner() {
    Console("");
    Console(std::string("Kavren v") + ClientVersion() + kNotice);
    Console(std::string("Last Software Build on ") + __DATE__ + "  " + __TIME__);
    Console("");
}

// "-site <file>" names the configuration file; the last one wins. The
// option walk itself comes later, once the folders exist.
void ApplySiteOption(int argc, char** argv, CConfiguration& config) {
    // The bound i + 1 < argc means a "-site" given as the last argument, with no file after it, is
    // ignored rather than read past argv.
    for (int i = 0; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-site") == 0)
            config.setConfigFileName(argv[i + 1]);
    }
}

void RunCollection(CConnectionCheck& check, bool firstRun) {
    CProgramLog& log = ProgramLog();
    log.WriteVinfo("Connected to HOST [%s]", check.connectionName());
    Console("Connected to Server");
    CStateMachine machine(check.currentManager());
    // A second instance returns here without running; the caller still disconnects and closes down
    // as usual.
    if (machine.IsAlreadyRunning()) {
        Console("At least one other instance of Kavren is running - Terminating connection!");
        return;
    }
    machine.CreateRunMutex();
    log.WriteVinfo("StateMachine is ready to run");
    machine.run();
    // On the day's first run the configuration is uploaded while this instance still holds the run
    // mutex, after the state machine has finished.
    if (firstRun) {
        Console("Upload system configuration");
        CUploadConfig upload;
        upload.WriteConfigAsHTML();
        Console("Upload completed");
        upload.WriteConfigAsXML();
    }
    log.WriteVinfo("StateMachine is terminated");
    machine.ReleaseRunMutex();
}

void BuildLocalWebPages(const std::string& plainQueue) {
    const char* web = "c:\\xav\\web";
    // Pages are built only for a plain queue name starting with "Dnv", and only when the web
    // folder exists: "DnvLab" builds them, "Lab" does not.
    if (plainQueue.compare(0, 3, "Dnv") != 0 || !kv::fs::IsDirectory(web))
        return;
    Console(std::string("Building HTML Content in [") + web + "]");
    CDnvFrameWork site;
    site.BuildNav();
    site.BuildMenu();
    site.BuildMain();
    site.BuildIndexFile();
    site.BuildBatchList();
    site.BuildAllResultsFile();
    site.BuildTodayContent();
}

void ExitDelay(int seconds) {
    if (seconds < 1)
        return;
    // A delay of 0 or less skips the wait, and anything above 60 is cut to 60: 90 waits 60
    // seconds.
    seconds = std::min(seconds, 60);
    Console("Delayed shutdown [" + std::to_string(seconds) + "]");
    ProgramLog().WriteVinfo("Sleeping before exit [%l]", seconds);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

} // namespace

const char* ClientVersion() {
    static char version[32];
    // Filled into a static buffer, so every call returns the same pointer.
    std::snprintf(version, sizeof version, "%d.%d.%d", 9, 0, 18);
    return version;
}

int KavrenMain(int argc, char** argv) {
    Banner();

    CLogger* logger = CLogger::GetInstance();
    logger->setPrefix("Kavren.");
    // This must be tested before Open creates today's log; afterwards every run would look like a
    // later one.
    const bool firstRun = !logger->TodaysLogExists();
    logger->Open();
    // Everything is logged until the configuration is read; its debug options then replace these
    // flags.
    logger->setLoggingFlags(0xFF);
    StartHangWatchdog();

    CConfiguration::SelectBuild(CConfiguration::Build::Client);
    CConfiguration& config = *CConfiguration::GetInstance();
    // The site file must be named before read(), so that read() loads that file.
    ApplySiteOption(argc, argv, config);
    config.read();
    CProgramLog& log = ProgramLog();
    log.WriteVinfo("DEBUG OPTIONS from CConfiguration [%x]", config.getDebugOptions());
    logger->setLoggingFlags(static_cast<uint32_t>(config.getDebugOptions()));
    log.WriteVinfo("DEBUG OPTIONS from CLogger [%x]", CLogger::getLoggingFlags());
    log.WriteInfo("Kavren Version: %s    Build: %s %s", ClientVersion(), __DATE__, __TIME__);

    CSysSetup().Setup();
    auto args = std::make_unique<CProgArgs>(argc, argv);

    CConnectionCheck check;
    if (check.Run(config.getIP(), config.getIP2()) == CConnectionCheck::Outcome::Connected) {
        RunCollection(check, firstRun);
    } else {
        Console("ERROR - Cannot connect ?");
        Console("");
        log.WriteError("Cannot connect to MQ server.");
    }

    args.reset();
    log.WriteInfo("Disconnect Queue Manager");
    check.Disconnect();
    Console("");
    Console("Disconnected OK");

    BuildLocalWebPages(config.getPlainQueue());

    Console("Closing Down");
    if (config.IsDirty()) {
        Console("Updating Configuration");
        config.write();
    }
    ExitDelay(config.getDelayWait());
    logger->Close();
    return 0;
}
