// A service on the service framework, entered the way the suite's service
// programs enter it. Control code 128 is its own; its worker wakes often so
// that a stop is quick.

#include "scheduler/ServiceBase.h"
#include "tray/Log.h"

#include <chrono>
#include <thread>

namespace {

class CTestService : public CServiceBase {
public:
    CTestService() : CServiceBase("KvFrameworkTest") {}

    void Run() override {
        TraceMsg("Entering CTestService::Run()");
        while (m_bIsRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    bool OnUserControl(std::uint32_t control) override {
        if (control != 128)
            return CServiceBase::OnUserControl(control);
        CLog::GetInstance()->VDebug("USER CONTROL REQ %d", 0);
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    CLog::SelectBuild(CLog::Build::Scheduler);
    CLog* log = CLog::GetInstance();
    log->SetPrefix("KvFrameworkTest.");
    log->Open();
    log->SetDebugOptions(0xFF);
    int exitCode;
    {
        CTestService service;
        if (!service.ProcessCommandLine(argc, argv))
            service.StartDispatcher();
        exitCode = service.ExitCode();
    }
    log->Close();
    return exitCode;
}
