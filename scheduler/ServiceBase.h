#pragma once
// Turns a console program into a service: installs and removes it from the
// command line (-v, -i, -u), connects to the service manager, runs the
// service's start-up and worker code on the service thread, answers
// controls on the dispatcher thread, reports the status, and writes event
// log entries from the program's message table. The scheduler and the log
// purge service derive from it; their few differences are a Variant.

#include "platform/service/Dispatcher.h"
#include "platform/service/EventLog.h"
#include "platform/service/ServiceTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class CServiceBase {
public:
    struct Variant {
        // Set as the service's description at install; none when null.
        const char* description;
        // The wait hint reported while the worker runs.
        std::uint32_t runWaitHint;
        // The message table holds the ids 100 to this one.
        std::uint32_t lastMessageId;
    };
    static const Variant kScheduler;
    static const Variant kCleanup;

    // Event ids.
    static constexpr std::uint32_t EVMSG_INSTALLED = 100;
    static constexpr std::uint32_t EVMSG_REMOVED = 101;
    static constexpr std::uint32_t EVMSG_NOTREMOVED = 102;
    static constexpr std::uint32_t EVMSG_CTRLHANDLERNOTINSTALLED = 103;
    static constexpr std::uint32_t EVMSG_FAILEDINIT = 104;
    static constexpr std::uint32_t EVMSG_STARTED = 105;
    static constexpr std::uint32_t EVMSG_BADREQUEST = 106;
    static constexpr std::uint32_t EVMSG_DEBUG = 107;
    static constexpr std::uint32_t EVMSG_STOPPED = 108;

    explicit CServiceBase(const char* serviceName, const Variant& variant = kScheduler);
    virtual ~CServiceBase();
    CServiceBase(const CServiceBase&) = delete;
    CServiceBase& operator=(const CServiceBase&) = delete;

    virtual void Run();
    virtual bool OnInit();
    virtual void OnStop();
    virtual void OnInterrogate();
    virtual void OnPause();
    virtual void OnContinue();
    virtual void OnShutdown();
    virtual bool OnUserControl(std::uint32_t control);

    // True when the first argument was -v, -i or -u (any case) and has been
    // handled; the program then ends instead of starting the dispatcher.
    bool ProcessCommandLine(int argc, char** argv);
    bool IsServiceInstalled();
    bool InstallService();
    bool RemoveService();
    // Blocks until the service has stopped; false at once when the program
    // was not started by the service manager.
    bool StartDispatcher();

    static void ServiceMain(std::uint32_t argc, char** argv);
    static void Handler(std::uint32_t control);

    bool Initialize();
    void SetStatus(std::uint32_t state);
    // While a stop waits for work that cannot be cut short: one more
    // checkpoint, so that whoever stops the service sees progress and waits.
    void ReportStopProgress();
    void ReportServiceEvent(std::uint16_t type, std::uint32_t id, const char* string1 = nullptr,
                            const char* string2 = nullptr, const char* string3 = nullptr);
    // One debug line of the program log: "[<service>](<thread>): " + text.
    void TraceMsg(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

    const char* GetServiceName() const { return m_szServiceName; }
    const kv::service::ServiceStatus& GetStatus() const { return m_Status; }
    // The process exit code of a service program.
    int ExitCode() const { return static_cast<int>(m_Status.win32ExitCode); }
    bool IsRunning() const { return m_bIsRunning.load() != 0; }

protected:
    char m_szServiceName[64];
    int m_iMajorVersion = 1;
    int m_iMinorVersion = 0;
    // Set by ServiceMain after a good start, cleared by the stop request;
    // the worker sees it at its next loop test.
    std::atomic<int> m_bIsRunning{0};
    // A stop request came: "The service was stopped." follows the end of Run.
    std::atomic<bool> m_bStopAsked{false};
    kv::service::StatusHandle m_hServiceStatus = 0;
    kv::service::ServiceStatus m_Status;
    // The dispatcher thread and the worker both report the status.
    std::mutex m_statusLock;
    kv::service::CEventSource m_hEventSource;

    static CServiceBase* m_pThis; // the process's one service

private:
    const Variant& m_variant;
    kv::service::MessageTable m_messages;
};
