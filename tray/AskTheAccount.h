#pragma once
// A desktop user's tray program asks the suite's account for the work that
// writes the suite's files, and waits for its answer: the client runs
// (RUN) and the self-upgrade (UPGRADE), which the account's agent
// KvTrayAgent does (TrayAgent.h). The lines the agent writes for that work
// come back into the asking program's log, as if it had done it itself.
//
// No agent to ask (not started, or not the account's) is an error line in
// the log: the tray program then runs nothing as the desktop user.

#include "tray/ClientRuns.h"

#include <functional>
#include <string>

class CLog;
struct CUpgradeCheckOptions;

class CAskedClientRuns : public CClientRuns {
public:
    // `whileWaiting` is called every few tens of milliseconds while a run
    // is waited for, so that the program's own events keep flowing.
    explicit CAskedClientRuns(std::function<void()> whileWaiting = {});

    // The account writes its batch file when it runs.
    bool PrepareRun(const CKavrenConfig&) override { return true; }
    std::unique_ptr<CClientRun> RunClient(CProgramStarter::Show show) override;
    // The account's own batch file, which it removes itself.
    void RemoveBatch() override {}

private:
    std::function<void()> m_whileWaiting;
};

// The self-upgrade check, done by the account: true when the updater runs
// and this program is to end. The check's lines go into `log`; the
// options' `updaterStarted` is called when the agent says the updater
// runs, and a stop asked for through their stop token gives the waiting up
// (the account's check goes on).
bool AskForUpgradeCheck(CLog& log, const CUpgradeCheckOptions& options);

// The agent's socket, $KAVREN_RUNTIME/tray.sock.
std::string TrayAgentSocket();
