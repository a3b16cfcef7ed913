#include "tray/ProcessStarter.h"

#include "tray/Log.h"

#include "platform/process/Process.h"

#include <chrono>

namespace {

class CStartedProcess : public CProgramStarter::CStarted {
public:
    CStartedProcess(kv::process::CProcess process, const std::function<void()>& whileWaiting)
        : m_process(std::move(process)), m_whileWaiting(whileWaiting) {}

    void Wait() override {
        if (!m_whileWaiting) {
            m_process.Wait();
            return;
        }
        int exitCode = 0;
        while (!m_process.Wait(std::chrono::milliseconds(40), exitCode))
            m_whileWaiting();
    }

private:
    kv::process::CProcess m_process;
    const std::function<void()>& m_whileWaiting;
};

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
    kv::process::CProcess process;
    if (const kv::process::Result started = process.Start(info); !started) {
        CLog::GetInstance()->VDebug("%s: %s", commandLine, started.text);
        return nullptr;
    }
    return std::make_unique<CStartedProcess>(std::move(process), m_whileWaiting);
}
