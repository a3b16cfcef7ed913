/*
 * Hands the tray program's client runs and upgrade checks to the suite's account through its
 * agent's request socket. Ask connects and sends one request word; the agent then streams log
 * lines, which are relayed into this process's log, and ends with a done word carrying the result.
 * CAskedRun wraps that exchange behind CClientRun, so the caller waits on it like a local run,
 * while AskForUpgradeCheck reads the same kind of stream inline.
 */
#include "tray/AskTheAccount.h"

#include "tray/Log.h"
#include "tray/TrayRequests.h"
#include "tray/UpgradeCheck.h"

#include "platform/process/ProgramFile.h"
#include "platform/service/RequestSocket.h"

#include <cerrno>
#include <utility>

namespace {

using kv::service::CRequestConnection;
namespace words = tray_requests;

constexpr int kConnectMs = 5000;
// How often the waiting looks up from the socket.
constexpr int kPollMs = 40;

// A connection to the agent that has taken `request`; closed, with the
// reason in `log`, when there is none.
CRequestConnection Ask(CLog& log, const char* request, const char* what) {
    CRequestConnection connection;
    // Where the install root cannot be seen, only root's socket would do.
    uid_t account = static_cast<uid_t>(-1);
    // When no installing account is found, the value stays at -1 and is passed on as it is to
    // Connect.
    kv::process::InstallingAccount(account);
    kv::service::RequestStatus status = connection.Connect(TrayAgentSocket(), account, kConnectMs);
    // A send that fails is turned into an EPIPE status, so one error path below closes and logs
    // both a failed connect and a failed send.
    if (status && !connection.Send(request))
        status = {EPIPE, "[" + TrayAgentSocket() + "] closed the connection"};
    if (!status) {
        connection.Close();
        log.Error("Cannot ask the suite's account to %s: %s - its agent KvTrayAgent is not "
                  "there (systemd: kavren-tray-agent.socket; without systemd root starts "
                  "KvTrayAgent -d)",
                  what, status.text);
    }
    return connection;
}

// A line of the account's work, written into the asker's log as it came.
void Relay(CLog& log, const std::string& line) {
    // The first word becomes the tag and the rest the text: "INFO  started" gives tag "INFO" and
    // text " started", and a line with no blank becomes a tag with empty text.
    const auto blank = line.find(' ');
    log.Write(line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1));
}

class CAskedRun : public CClientRun {
public:
    // A connection that never opened starts as NotStarted and Wait then returns at once; an open
    // one counts as Completed until the done answer says otherwise.
    CAskedRun(CLog& log, CRequestConnection connection, std::function<void()> whileWaiting)
        : m_log(log), m_connection(std::move(connection)), m_whileWaiting(std::move(whileWaiting)),
          m_outcome(m_connection.IsOpen() ? Outcome::Completed : Outcome::NotStarted) {}

    bool Wait(const CProgramStarter::CStarted::GiveUp& giveUp) override {
        std::string word, text;
        while (m_connection.IsOpen()) {
            switch (m_connection.Receive(word, text, kPollMs)) {
            case CRequestConnection::Received::Message:
                if (word == words::kLog)
                    Relay(m_log, text);
                else if (word == words::kDone)
                    return Answered(text);
                break;
            // Each 40 ms without a message runs the caller's callback and then asks whether to
            // give up; giving up closes the connection and returns false.
            case CRequestConnection::Received::TimedOut:
                if (m_whileWaiting)
                    m_whileWaiting();
                if (giveUp && giveUp()) {
                    // The account finishes the run without us.
                    m_connection.Close();
                    return false;
                }
                break;
            // The loop ends once the connection no longer reports open, leaving the outcome as it
            // stood, and Wait returns true.
            case CRequestConnection::Received::Closed:
                m_log.Error("The suite's account's agent ended before it answered: the run's end "
                            "is not known here");
                break;
            }
        }
        return true;
    }
    Outcome GetOutcome() const override { return m_outcome; }
    std::string RunnerErrors() const override { return m_runnerErrors; }

private:
    // Only NotRun and NotStarted change the outcome; any other first word leaves Completed, and
    // the text after the first blank becomes the runner errors.
    bool Answered(const std::string& text) {
        const auto blank = text.find(' ');
        const std::string outcome = text.substr(0, blank);
        if (outcome == words::kNotRun)
            m_outcome = Outcome::NotRun;
        else if (outcome == words::kNotStarted)
            m_outcome = Outcome::NotStarted;
        if (blank != std::string::npos)
            m_runnerErrors = text.substr(blank + 1);
        m_connection.Close();
        return true;
    }

    CLog& m_log;
    CRequestConnection m_connection;
    std::function<void()> m_whileWaiting;
    Outcome m_outcome;
    std::string m_runnerErrors;
};

} // namespace

std::string TrayAgentSocket() {
    return kv::service::RequestSocketPath(words::kSocketName);
}

CAskedClientRuns::CAskedClientRuns(std::function<void()> whileWaiting)
    : m_whileWaiting(std::move(whileWaiting)) {}

std::unique_ptr<CClientRun> CAskedClientRuns::RunClient(CProgramStarter::Show) {
    // The window asked for means nothing here, nor to the account, which
    // takes it from its own configuration.
    CLog& log = *CLog::GetInstance();
    // When Ask fails the run still comes back, with a closed connection that makes it report
    // NotStarted.
    return std::make_unique<CAskedRun>(log, Ask(log, words::kRun, "run Kavren"), m_whileWaiting);
}

bool AskForUpgradeCheck(CLog& log, const CUpgradeCheckOptions& options) {
    CRequestConnection connection = Ask(log, words::kUpgrade, "check for upgrades");
    std::string word, text;
    // The stop token is checked every 200 ms; a stop or a closed connection ends the wait with
    // false.
    while (connection.IsOpen() && !options.stop.stop_requested()) {
        if (connection.Receive(word, text, 200) != CRequestConnection::Received::Message)
            continue;
        if (word == words::kLog) {
            Relay(log, text);
        } else if (word == words::kUpdater) {
            // The updater word only triggers the caller's callback; the wait goes on for the done
            // word.
            if (options.updaterStarted)
                options.updaterStarted();
        } else if (word == words::kDone) {
            // Only a done text of exactly "1" counts as success.
            return text == "1";
        }
    }
    return false;
}
