// A service on the service framework, entered the way the suite's service
// programs enter it. Control code 128 is its own; its worker wakes often so
// that a stop is quick. With $KV_TEST_WORKER_ENDS_FIRST its stop wakes the
// worker, as the scheduler's does, and returns only once the worker has
// ended and the service has reported its stop: the order in which a loaded
// machine may run the two threads.

#include "scheduler/ServiceBase.h"
#include "tray/Log.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

class CTestService : public CServiceBase {
public:
    CTestService() : CServiceBase("KvFrameworkTest") {}

    void Run() override {
        TraceMsg("Entering CTestService::Run()");
        while (m_bIsRunning && !m_quit)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    void OnStop() override {
        CServiceBase::OnStop();
        if (!std::getenv("KV_TEST_WORKER_ENDS_FIRST"))
            return;
        m_quit = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!Stopped() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    bool OnUserControl(std::uint32_t control) override {
        if (control != 128)
            return CServiceBase::OnUserControl(control);
        CLog::GetInstance()->VDebug("USER CONTROL REQ %d", 0);
        return true;
    }

private:
    bool Stopped() {
        std::lock_guard hold(m_statusLock);
        return m_Status.currentState == kv::service::SERVICE_STOPPED;
    }

    std::atomic<bool> m_quit{false};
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
