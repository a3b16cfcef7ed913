/*
 * Serve accepts connections in a polling loop and starts one answering thread for each asker;
 * these threads are kept in a list, and finished ones are joined after every accept. Each thread
 * reads one request, sends its log lines both to the agent's log and back over the connection,
 * then runs either the client or the upgrade check. A client run takes a pass from the start gate
 * and then the run lock, so runs go one at a time and none starts once an upgrade check has closed
 * the gate. Stop ends the loop, the upgrade stop token is signalled, and every answering thread is
 * joined before Serve returns.
 */
#include "tray/TrayAgent.h"

#include "tray/Log.h"
#include "tray/RunNowBatch.h"
#include "tray/TrayRequests.h"
#include "tray/UpdaterStart.h"

#include "common/Configuration.h"
#include "platform/process/BatchErrors.h"
#include "platform/process/Process.h"

#include <pwd.h>

namespace {

using kv::service::CRequestConnection;
using kv::service::CRequestListener;
using kv::service::Peer;
namespace words = tray_requests;

// How long a wait looks away from the stop.
constexpr int kAcceptMs = 250;
// A running client is polled this often, which bounds how late a stop is noticed during a run.
constexpr std::chrono::milliseconds kRunPoll{200};

std::string Who(const Peer& peer) {
    // getpwuid_r with a local buffer lets answering threads look up names at once. An unknown uid,
    // or a buffer too small, reads as "uid 1001 (uid 1001, process 42)".
    passwd entry{}, *found = nullptr;
    char buffer[1024];
    const std::string name =
        ::getpwuid_r(peer.uid, &entry, buffer, sizeof buffer, &found) == 0 && found
            ? found->pw_name
            : "uid " + std::to_string(peer.uid);
    return name + " (uid " + std::to_string(peer.uid) + ", process " + std::to_string(peer.pid) +
           ")";
}

} // namespace

CTrayAgent::CTrayAgent(CLog& log, CConfiguration& configuration, Options options)
    : m_log(log), m_configuration(configuration), m_options(std::move(options)) {
    // The configuration is shared by the answering threads, and every read of it goes through this
    // lock.
    std::lock_guard hold(m_configurationLock);
    m_configuration.ReadXMLConfig();
}

CTrayAgent::~CTrayAgent() {
    // Stop first, so a loop still serving ends; then the upgrade token is signalled, and all
    // threads are joined before the members they use go away.
    Stop();
    m_stopUpgrade.request_stop();
    JoinAnswers(true);
}

void CTrayAgent::JoinAnswers(bool all) {
    // std::list keeps each entry at one address across splices and later emplaces, and a running
    // thread holds a reference to its entry's done flag. The joins happen outside the lock.
    std::list<CAnswering> ended;
    {
        std::lock_guard hold(m_threadsLock);
        for (auto it = m_answering.begin(); it != m_answering.end();) {
            const auto next = std::next(it);
            // done is the last thing Answer sets, so joining a thread marked done does not wait
            // long.
            if (all || it->done)
                ended.splice(ended.end(), m_answering, it);
            it = next;
        }
    }
    for (CAnswering& answering : ended)
        answering.thread.join();
}

void CTrayAgent::Serve(CRequestListener& listener) {
    m_log.VDebug("Waiting for the tray programs' requests");
    while (!m_stopping) {
        CRequestConnection connection;
        Peer peer;
        switch (listener.Accept(connection, peer, kAcceptMs)) {
        case CRequestListener::Accepted::Connection: {
            std::lock_guard hold(m_threadsLock);
            CAnswering& answering = m_answering.emplace_back();
            // The thread gets a reference to its own entry's done flag; the entry stays in the
            // list until the thread is joined.
            answering.thread = std::thread(&CTrayAgent::Answer, this, std::move(connection), peer,
                                           std::ref(answering.done));
            break;
        }
        case CRequestListener::Accepted::Refused:
            m_log.Error("Request of %s refused: not a member of the suite's group", Who(peer));
            break;
        case CRequestListener::Accepted::Failed:
            // A descriptor shortage passes; the loop must not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptMs));
            break;
        case CRequestListener::Accepted::TimedOut:
            break;
        }
        // Finished threads are joined on every pass, which is at least every 250 ms while no asker
        // comes.
        JoinAnswers(false);
    }
    m_log.VDebug("Stopping: no more requests are taken");
    // Signals the stop token that the upgrade checks were given, before every thread is joined.
    m_stopUpgrade.request_stop();
    JoinAnswers(true);
}

void CTrayAgent::Answer(CRequestConnection connection, Peer peer, std::atomic<bool>& done) {
    struct Done {
        std::atomic<bool>& done;
        // Set on every way out, including a request never received or unknown, so that JoinAnswers
        // can join the thread.
        ~Done() { done = true; }
    } mark{done};
    std::string request, text;
    // One request per connection: anything but a message within 5000 ms ends the thread without an
    // answer.
    if (connection.Receive(request, text, 5000) != CRequestConnection::Received::Message)
        return;
    // The asker's lines: into this agent's log and back to the asker's.
    CLog relay;
    // The sink holds the connection by reference; both relay and connection live only for this
    // call.
    relay.SetLineSink([this, &connection](const std::string& tag, const std::string& line) {
        m_log.Write(tag, line);
        connection.Send(words::kLog, tag + " " + line);
    });
    if (request == words::kRun) {
        m_log.VDebug("Client run asked for by %s", Who(peer));
        RunClient(connection, relay);
    } else if (request == words::kUpgrade) {
        m_log.VDebug("Upgrade check asked for by %s", Who(peer));
        CheckForUpgrades(connection, relay);
    } else {
        m_log.Error("Unknown request of %s - not answered", Who(peer));
    }
}

void CTrayAgent::RunClient(CRequestConnection& connection, CLog& relay) {
    // The pass is held until RunClient returns, through the wait and the removal of the batch, so
    // a gate close waits for the whole run.
    std::optional<CStartGate::CPass> pass = m_gate.Enter();
    if (!pass) {
        relay.VDebug("Upgrade under way, %s not started", "Kavren");
        connection.Send(words::kDone, words::kNotRun);
        return;
    }
    // Taken after the pass: a run waiting here already holds a pass, so a gate close waits for it
    // too.
    std::lock_guard one(m_runLock);
    kv::process::StartInfo info;
    {
        std::lock_guard hold(m_configurationLock);
        // The configuration is read again only when CheckConfigFile returns true.
        if (m_configuration.CheckConfigFile())
            m_configuration.ReadXMLConfig();
        if (!CRunNowBatch::Write(m_configuration, relay)) {
            connection.Send(words::kDone, words::kNotRun);
            return;
        }
        // Hide wins over minimised: with both set, the window is Hidden.
        info.window = m_configuration.getWindowStatusWord(CKavrenConfig::kHide)
                          ? kv::process::WindowMode::Hidden
                      : m_configuration.isRunMinimised() ? kv::process::WindowMode::Minimised
                                                         : kv::process::WindowMode::Default;
    }
    info.commandLine = CRunNowBatch::kPath;
    info.workingFolder = CRunNowBatch::kFolder;
    // As the scheduler's runs: what the client makes is the group's to
    // share, and a run past a stop's grace is ended with its batch.
    info.shareWithSuiteGroup = true;
    info.ownProcessGroup = true;
    kv::process::CBatchErrors runnerErrors;
    runnerErrors.Attach(info);
    kv::process::CProcess child;
    std::string answer = words::kNotStarted;
    // A failed start answers kNotStarted and is logged only in the agent's log, not sent to the
    // asker.
    if (const kv::process::Result started = child.Start(info); !started) {
        m_log.VDebug("%s: %s", info.commandLine, started.text);
    } else {
        WaitForRun(child);
        answer = words::kCompleted;
        // Errors the batch runner recorded follow the completed word, after a space.
        if (const std::string errors = runnerErrors.Text(); !errors.empty())
            answer += " " + errors;
    }
    // The batch is removed even after a failed start when the configuration asks for it.
    if (DeleteBatch())
        CRunNowBatch::Remove();
    m_log.VDebug("Kavren Completed");
    connection.Send(words::kDone, answer);
}

void CTrayAgent::WaitForRun(kv::process::CProcess& child) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> endAt;
    int exitCode = 0;
    // Without a stop, the run is waited for however long it takes.
    while (!child.Wait(kRunPoll, exitCode)) {
        if (!m_stopping)
            continue;
        // The grace counts from the first poll that sees the stop; with 30 seconds the run is
        // ended about 30 seconds later, with its whole process group.
        if (!endAt) {
            endAt = Clock::now() + m_options.stopGrace;
            m_log.VDebug("Stopping: waiting for the client run under way");
        } else if (Clock::now() >= *endAt) {
            m_log.Error("The client run did not end within %d seconds of the stop - ended",
                        static_cast<int>(m_options.stopGrace.count()));
            child.TerminateGroup();
            return;
        }
    }
}

void CTrayAgent::CheckForUpgrades(CRequestConnection& connection, CLog& relay) {
    // A copy for each check, so the token, gate and callbacks set here belong to this request
    // alone.
    CUpgradeCheckOptions options = m_options.upgrade;
    options.stop = m_stopUpgrade.get_token();
    options.gate = &m_gate;
    options.runMinimised = [this] { return RunMinimised(); };
    // Tells the asker that the updater started, ahead of the final done answer.
    options.updaterStarted = [&connection] { connection.Send(words::kUpdater); };
    CSpawnStarter starter;
    CUpgradeCheck check(relay, starter, options);
    // The check's result goes back as "1" or "0".
    connection.Send(words::kDone, check.CheckForUpgrades() ? "1" : "0");
}

bool CTrayAgent::RunMinimised() {
    std::lock_guard hold(m_configurationLock);
    return m_configuration.isRunMinimised();
}

bool CTrayAgent::DeleteBatch() {
    std::lock_guard hold(m_configurationLock);
    return m_configuration.getWindowStatusWord(CKavrenConfig::kDeleteBatch);
}
