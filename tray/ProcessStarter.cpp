/*
 * Starts a program through the platform process layer and wraps the running process in a CStarted
 * that the caller waits on. Start fills a StartInfo and attaches a batch-error collector before
 * the start. When the start fails it logs and returns null; otherwise the wrapper owns both the
 * process and the collector. Its Wait polls the process, calling the starter's whileWaiting
 * between polls and stopping early when giveUp says so.
 */
#include "tray/ProcessStarter.h"

#include "tray/Log.h"

#include "platform/process/BatchErrors.h"
#include "platform/process/Process.h"

#include <chrono>

namespace {

class CStartedProcess : public CProgramStarter::CStarted {
public:
    CStartedProcess(kv::process::CProcess process,
                    std::unique_ptr<kv::process::CBatchErrors> runnerErrors,
                    const std::function<void()>& whileWaiting)
        : m_process(std::move(process)), m_runnerErrors(std::move(runnerErrors)),
          m_whileWaiting(whileWaiting) {}

    bool Wait(const GiveUp& giveUp) override {
        // With neither callback there is nothing to do between polls, so a single blocking wait is
        // used and the result is always true.
        if (!m_whileWaiting && !giveUp) {
            m_process.Wait();
            return true;
        }
        int exitCode = 0;
        // Polls in 40 ms steps, running whileWaiting before asking giveUp. The result is false
        // only when giveUp answers true while the process still runs.
        while (!m_process.Wait(std::chrono::milliseconds(40), exitCode)) {
            if (m_whileWaiting)
                m_whileWaiting();
            if (giveUp && giveUp())
                return false;
        }
        return true;
    }

    // The text the collector gathered from the batch file's runner.
    std::string RunnerErrors() const override { return m_runnerErrors->Text(); }

private:
    kv::process::CProcess m_process;
    std::unique_ptr<kv::process::CBatchErrors> m_runnerErrors;
    const std::function<void()>& m_whileWaiting;
};

// Hidden and Minimised map one to one; Default, and any other value, give the layer's default
// window mode.
kv::process::WindowMode Mode(CProgramStarter::Show show) {
    switch (show) {
    case CProgramStarter::Show::Hidden:
        return kv::process::WindowMode::Hidden;
    case CProgramStarter::Show::Minimised:
        return kv::process::WindowMode::Minimised;
    case CProgramStarter::Show::Default:
        break;
    }
    return kv::process::WindowMode::Default;
}

} // namespace

CProcessStarter::CProcessStarter(std::function<void()> whileWaiting)
    : m_whileWaiting(std::move(whileWaiting)) {}

std::unique_ptr<CProgramStarter::CStarted> CProcessStarter::Start(const std::string& commandLine,
                                                                  const std::string& workingFolder,
                                                                  Show show) {
    kv::process::StartInfo info;
    info.commandLine = commandLine;
    info.workingFolder = workingFolder;
    info.window = Mode(show);
    // A batch file's runner tells here what it could not do.
    auto runnerErrors = std::make_unique<kv::process::CBatchErrors>();
    // Attached before Start, because the collector works through the StartInfo that the process is
    // started from.
    runnerErrors->Attach(info);
    kv::process::CProcess process;
    if (const kv::process::Result started = process.Start(info); !started) {
        // A failed start is only logged at debug level, with the command line and the layer's
        // reason; the caller sees null.
        CLog::GetInstance()->VDebug("%s: %s", commandLine, started.text);
        return nullptr;
    }
    return std::make_unique<CStartedProcess>(std::move(process), std::move(runnerErrors),
                                             m_whileWaiting);
}
