#pragma once
// Who runs the client for the tray program. The run writes the suite's
// files (results, copies, keys, the work folder's notes), so it is the
// suite's own account's to do, whoever asked: a desktop user's tray program
// only asks the account's agent (KvTrayAgent) and waits for its answer
// (CAskedClientRuns, AskTheAccount.h). Where the tray program itself runs
// as that account (a tree of the desktop user's own: a developer's, a
// test's), it writes RunNow.bat and runs it itself (CSameAccountRuns).
//
//   if (!runs.PrepareRun(config)) return;     // no batch file: no run, no word
//   auto run = runs.RunClient(show);
//   if (run->Wait(giveUp)) ... run->GetOutcome(), run->RunnerErrors()

#include "tray/ProgramStarter.h"

#include <memory>
#include <string>

class CKavrenConfig;

// One client run asked for.
class CClientRun {
public:
    enum class Outcome {
        Completed,  // the batch ran (what it could not do: RunnerErrors)
        NotStarted, // the batch could not be started
        NotRun,     // nothing was started (no batch file could be written)
    };
    virtual ~CClientRun() = default;
    // Waits for the run's end, unless `giveUp` (asked now and then) says
    // the waiting is over: false then, and the run goes on unwatched.
    virtual bool Wait(const CProgramStarter::CStarted::GiveUp& giveUp) = 0;
    virtual Outcome GetOutcome() const = 0;
    virtual std::string RunnerErrors() const = 0;
};

class CClientRuns {
public:
    virtual ~CClientRuns() = default;
    // Before the run: false when it cannot happen (the batch file could not
    // be written), which the tray program passes over without a word.
    virtual bool PrepareRun(const CKavrenConfig& config) = 0;
    // Starts the run; `show` is the window the configuration asks for.
    virtual std::unique_ptr<CClientRun> RunClient(CProgramStarter::Show show) = 0;
    // After a run, when the configuration asks for it: the batch file goes.
    virtual void RemoveBatch() = 0;
};

// The tray program is the suite's account: RunNow.bat is written and run
// here, through `starter`.
class CSameAccountRuns : public CClientRuns {
public:
    explicit CSameAccountRuns(CProgramStarter& starter) : m_starter(starter) {}
    bool PrepareRun(const CKavrenConfig& config) override;
    std::unique_ptr<CClientRun> RunClient(CProgramStarter::Show show) override;
    void RemoveBatch() override;

private:
    CProgramStarter& m_starter;
};
