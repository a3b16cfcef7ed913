// KvTrayAgent: the suite's account's side of the tray program. It runs as
// the suite's account and does, on a tray program's request, the work that
// writes the suite's files: the client runs and the self-upgrade. See
// tray/TrayAgent.h.
//
//   KvTrayAgent              answers the requests at $KAVREN_RUNTIME/tray.sock
//                            (systemd's socket unit hands the socket over)
//   KvTrayAgent -d           the same, detached from the terminal (without systemd)
//   KvTrayAgent run          asks for a client run and waits for its end
//   KvTrayAgent upgrade      asks for the self-upgrade check

#include "tray/AskTheAccount.h"
#include "tray/Log.h"
#include "tray/RunNowBatch.h"
#include "tray/TrayAgent.h"

#include "common/Configuration.h"
#include "platform/process/SuiteAccount.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<CTrayAgent*> g_agent{nullptr};

void OnStopSignal(int) {
    if (CTrayAgent* agent = g_agent.load())
        agent->Stop();
}

// The asker's lines go to its terminal; an asker writes no file of the
// suite's.
void PrintLines(CLog& log) {
    log.SetLineSink([](const std::string& tag, const std::string& text) {
        std::printf("%s|%s\n", tag.c_str(), text.c_str());
        std::fflush(stdout);
    });
}

int Ask(const std::string& request) {
    CLog& log = *CLog::GetInstance();
    log.SetDebugOptions(0xFF);
    PrintLines(log);
    if (request == "upgrade") {
        const bool started = AskForUpgradeCheck(log, CUpgradeCheckOptions{});
        std::printf("%s\n", started ? "The updater runs" : "No upgrade started");
        return 0;
    }
    CAskedClientRuns runs;
    const std::unique_ptr<CClientRun> run = runs.RunClient(CProgramStarter::Show::Default);
    run->Wait({});
    switch (run->GetOutcome()) {
    case CClientRun::Outcome::Completed:
        CRunNowBatch::LogRunnerErrors(log, run->RunnerErrors());
        std::printf("Kavren Completed\n");
        return run->RunnerErrors().empty() ? 0 : 1;
    case CClientRun::Outcome::NotStarted:
        std::printf("ERROR - Process startup failed!\n");
        return 1;
    case CClientRun::Outcome::NotRun:
        break;
    }
    std::printf("Kavren not run\n");
    return 1;
}

// Away from the terminal that started it: a session of its own, standard
// descriptors on /dev/null, the parent gone once the socket listens.
bool Detach() {
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child > 0)
        ::_exit(0); // the socket stays the child's
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2 && null >= 0; ++fd)
        ::dup2(null, fd);
    if (null > 2)
        ::close(null);
    return ::chdir("/") == 0;
}

int Serve(bool detach) {
    CLog& log = *CLog::GetInstance();
    CLog::UseAsProgramLog();
    log.SetPrefix("KvTrayAgent.");
    log.Open();
    log.SetDebugOptions(0xFF);
    // Only the account may do the account's work: a desktop user who
    // started this would write the suite's files as itself again.
    if (!kv::process::RunsAsSuiteAccount()) {
        const char* line = "ERROR - KvTrayAgent runs as the suite's account only, the owner of "
                           "c:\\xav - nothing done";
        log.Write("ERROR", line);
        std::fprintf(stderr, "%s\n", line);
        return 1;
    }
    kv::service::CRequestListener listener;
    if (const kv::service::RequestStatus listening = listener.Listen(TrayAgentSocket());
        !listening) {
        const std::string line = "ERROR - Cannot answer the tray programs: " + listening.text;
        log.Write("ERROR", line);
        std::fprintf(stderr, "%s\n", line.c_str());
        return listening.error == EADDRINUSE ? 0 : 1;
    }
    if (detach && !Detach())
        return 1;

    CConfiguration configuration(CConfiguration::Build::Tray);
    CTrayAgent agent(log, configuration, {});
    g_agent = &agent;
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &stop, nullptr);
    agent.Serve(listener);
    g_agent = nullptr;
    log.Close();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Root's own copy becomes the suite's account first, as every program
    // of the suite does.
    kv::process::EnterAsSuiteAccount();
    CConfiguration::SelectBuild(CConfiguration::Build::Tray);
    std::srand(static_cast<unsigned>(std::time(nullptr))); // the batch file's port
    // What the agent makes (RunNow.bat, the updater, the status report's
    // file) is shared with the suite's group, as the scheduler's is.
    ::umask(0007);

    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "run" || first == "upgrade")
        return Ask(first);
    if (first.empty() || first == "-d")
        return Serve(first == "-d");
    std::fprintf(stderr, "usage: KvTrayAgent [-d | run | upgrade]\n");
    return 2;
}
