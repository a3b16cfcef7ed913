/*
 * Runs the client inside the tray program's own account: PrepareRun writes RunNow.bat, RunClient
 * starts it through the shared starter and wraps what was started in a CStartedRun, and
 * RemoveBatch deletes the file again.
 */
#include "tray/ClientRuns.h"

#include "tray/RunNowBatch.h"

#include "platform/process/CommandLine.h"

namespace {

// A null started program means the batch could not be started: Wait then returns true at once, the
// outcome is NotStarted and there are no runner errors.
class CStartedRun : public CClientRun {
public:
    explicit CStartedRun(std::unique_ptr<CProgramStarter::CStarted> started)
        : m_started(std::move(started)) {}

    bool Wait(const CProgramStarter::CStarted::GiveUp& giveUp) override {
        return !m_started || m_started->Wait(giveUp);
    }
    Outcome GetOutcome() const override {
        return m_started ? Outcome::Completed : Outcome::NotStarted;
    }
    std::string RunnerErrors() const override {
        return m_started ? m_started->RunnerErrors() : std::string();
    }

private:
    std::unique_ptr<CProgramStarter::CStarted> m_started;
};

} // namespace

bool CSameAccountRuns::PrepareRun(const CKavrenConfig& config) {
    return CRunNowBatch::Write(config);
}

std::unique_ptr<CClientRun> CSameAccountRuns::RunClient(CProgramStarter::Show show) {
    // c:\xav\bin\RunNow.bat, or one in a folder of the desktop user's own
    // where this program may not write c:\xav\bin.
    return std::make_unique<CStartedRun>(
        m_starter.Start(kv::process::QuoteWord(CRunNowBatch::Path()), CRunNowBatch::kFolder, show));
}

void CSameAccountRuns::RemoveBatch() {
    CRunNowBatch::Remove();
}
