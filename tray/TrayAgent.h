#pragma once
// The suite's account's side of the tray program: KvTrayAgent. A desktop
// user's tray program runs in that user's session as that user, a member
// of the suite's group; what it starts would write the suite's files as
// that user (results, copies, the site's PGP key, the work folder's notes,
// the downloaded updater), so it starts nothing of the kind. It asks the
// agent instead (TrayRequests.h), and the agent, which runs as the suite's
// account, does the work the tray program once did itself:
//   RUN      writes RunNow.bat for the configuration's hosts and a port
//            drawn at random, runs it, waits for it, and answers what the
//            batch runner could not do;
//   UPGRADE  the self-upgrade check: the manifest, the download, its
//            digest, kavren_update.exe and the start of the updater, and
//            the reports to the update server.
// Each asker gets the lines of its work for its own log; the agent's log
// (KvTrayAgent.<date>.txt) has them too, with who asked.
//
// One client run at a time, whoever asked; a run goes on when its asker has
// gone (a session that ends). Once the updater is to start no run starts,
// and a run under way is waited for (StartGate.h). A stop ends the
// waiting for askers at once and gives a run under way `stopGrace` to end
// before it is ended.

#include "tray/StartGate.h"
#include "tray/UpgradeCheck.h"

#include "platform/service/RequestSocket.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

class CConfiguration;
class CLog;
namespace kv::process {
class CProcess;
}

class CTrayAgent {
public:
    struct Options {
        // The upgrade check's limits and pause (UpgradeCheck.h).
        CUpgradeCheckOptions upgrade;
        std::chrono::seconds stopGrace{30};
    };

    CTrayAgent(CLog& log, CConfiguration& configuration, Options options);
    ~CTrayAgent();
    CTrayAgent(const CTrayAgent&) = delete;
    CTrayAgent& operator=(const CTrayAgent&) = delete;

    // Answers the askers at `listener` until Stop(); returns once the work
    // under way has ended.
    void Serve(kv::service::CRequestListener& listener);
    // May be called from any thread (and, through RequestStop, from a
    // signal handler).
    void Stop() { m_stopping = true; }

private:
    void Answer(kv::service::CRequestConnection connection, kv::service::Peer peer,
                std::atomic<bool>& done);
    void RunClient(kv::service::CRequestConnection& connection, CLog& relay);
    void CheckForUpgrades(kv::service::CRequestConnection& connection, CLog& relay);
    // The run's batch, waited for; ended once a stop's grace is over.
    void WaitForRun(kv::process::CProcess& child);
    // Joins the threads of answers given; all of them with `all`.
    void JoinAnswers(bool all);
    bool RunMinimised();
    bool DeleteBatch();

    CLog& m_log;
    CConfiguration& m_configuration;
    std::mutex m_configurationLock;
    Options m_options;
    std::atomic<bool> m_stopping{false};
    std::stop_source m_stopUpgrade;
    std::mutex m_runLock; // one client run at a time
    CStartGate m_gate;
    struct CAnswering {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::mutex m_threadsLock;
    std::list<CAnswering> m_answering;
};
