/*
 * Implements the service base on the suite's service-manager, registry and event-log layers. The
 * dispatcher calls the static ServiceMain on the service thread and Handler on its own thread, and
 * both reach the object through m_pThis, which the constructor sets. ServiceMain registers
 * Handler, runs Initialize (OnInit, then running), and then Run until a stop control clears
 * m_bIsRunning. Both threads write the status through m_statusLock. Events use the message table
 * cut to the variant's last id, and the event source is registered on the first report.
 */
#include "scheduler/ServiceBase.h"

#include "tray/Log.h"

#include "platform/registry/RegKey.h"
#include "platform/service/ServiceManager.h"
#include "platform/service/SystemUnit.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace kv::service;

CServiceBase* CServiceBase::m_pThis = nullptr;

// The scheduler reports a 10 s wait hint while running, and its description repeats message 111.
// The cleanup variant has no description, a 1 s hint, and only messages 100 to 109.
const CServiceBase::Variant CServiceBase::kScheduler = {"Kavren Pathology Download Scheduler",
                                                        10000, 111};
const CServiceBase::Variant CServiceBase::kCleanup = {nullptr, 1000, 109};

namespace {

// The message table of the service programs.
const MessageTable& AllMessages() {
    // %1 takes the first insertion string, for example the service name that InstallService passes
    // with EVMSG_INSTALLED.
    static const MessageTable table = {
        {100, "The %1 service was installed.\r\n"},
        {101, "The %1 service was removed.\r\n"},
        {102, "The %1 service could not be removed.\r\n"},
        {103, "The control handler could not be installed.\r\n"},
        {104, "The initialization process failed.\r\n"},
        {105, "The service was started.\r\n"},
        {106, "The service received an unsupported request.\r\n"},
        {107, "Debug: %1\r\n"},
        {108, "The service was stopped.\r\n"},
        {109, "The schedule XML file is missing!\r\n"},
        {110, "The Kavren XML Configuration file is missing!\r\n"},
        {111, "Kavren Pathology Download Scheduler\r\n"},
    };
    return table;
}

// InstallService adds one subkey per service under this key, naming the program as its message
// file.
constexpr const char* kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

} // namespace

// A null name becomes empty, and a longer name is cut to 63 characters and terminated.
CServiceBase::CServiceBase(const char* serviceName, const Variant& variant) : m_variant(variant) {
    std::strncpy(m_szServiceName, serviceName ? serviceName : "", sizeof m_szServiceName - 1);
    m_szServiceName[sizeof m_szServiceName - 1] = '\0';
    // The start state: stopped, accepting only stop, with a 30 s hint that lasts until Initialize
    // sets 1000.
    m_Status.serviceType = SERVICE_WIN32_OWN_PROCESS;
    m_Status.currentState = SERVICE_STOPPED;
    m_Status.controlsAccepted = SERVICE_ACCEPT_STOP;
    m_Status.waitHint = 30000;
    // Keeps ids up to lastMessageId, so kCleanup's 109 drops 110 and 111.
    for (const auto& [id, text] : AllMessages())
        if (id <= variant.lastMessageId)
            m_messages.emplace(id, text);
    // The most recently constructed object becomes the one the static callbacks use.
    m_pThis = this;
}

CServiceBase::~CServiceBase() {
    TraceMsg("CServiceBase::~CServiceBase()");
    m_hEventSource.Deregister();
    // Cleared only when it is still this object, so destroying an older instance leaves a newer
    // one hooked up.
    if (m_pThis == this)
        m_pThis = nullptr;
}

bool CServiceBase::ProcessCommandLine(int argc, char** argv) {
    // With no option, false tells the caller to start the dispatcher.
    if (argc < 2 || argv[1] == nullptr)
        return false;
    const char* option = argv[1];
    if (strcasecmp(option, "-v") == 0) {
        ConsolePrintf("%s Version %d.%d\n", m_szServiceName, m_iMajorVersion, m_iMinorVersion);
        ConsolePrintf("The service is %s installed\n", IsServiceInstalled() ? "currently" : "not");
        return true;
    }
    if (strcasecmp(option, "-i") == 0) {
        if (IsServiceInstalled()) {
            ConsolePrintf("%s is already installed\n", m_szServiceName);
        } else if (InstallService()) {
            ConsolePrintf("%s installed\n", m_szServiceName);
        } else {
            // The error is the one left by the failed step of InstallService.
            ConsolePrintf("%s failed to install. Error %d\n", m_szServiceName,
                          static_cast<int>(GetLastError()));
        }
        return true;
    }
    if (strcasecmp(option, "-u") == 0) {
        if (!IsServiceInstalled()) {
            ConsolePrintf("%s is not installed\n", m_szServiceName);
        } else if (RemoveService()) {
            ConsolePrintf("%s removed. (You must delete the file (%s) yourself.)\n",
                          m_szServiceName, OwnImagePath().c_str());
        } else {
            // Read before printing, so the unit check below tests the removal's own error.
            const long error = GetLastError();
            ConsolePrintf("Could not remove %s. Error %d\n", m_szServiceName,
                          static_cast<int>(error));
            // Refused while systemd starts it: the unit goes first.
            if (const std::string unit = EnabledUnit(m_szServiceName);
                error == ERROR_ACCESS_DENIED && !unit.empty())
                ConsolePrintf("%s\n", UseSystemctl(m_szServiceName, unit, "disable --now").c_str());
        }
        return true;
    }
    return false;
}

bool CServiceBase::IsServiceInstalled() {
    // A service manager that cannot be opened counts as the service not being installed.
    CServiceManager manager;
    if (!manager.Open(SC_MANAGER_ALL_ACCESS).ok())
        return false;
    CServiceHandle service;
    return manager.OpenService(m_szServiceName, SERVICE_QUERY_CONFIG, service).ok();
}

bool CServiceBase::InstallService() {
    CServiceManager manager;
    if (!manager.Open(SC_MANAGER_ALL_ACCESS).ok())
        return false;
    std::string path = OwnImagePath();
    // The image path is cut to 260 characters, and the cut path serves as both the image path and
    // the message file.
    if (path.size() > 260)
        path.resize(260);

    ServiceConfig config;
    config.name = m_szServiceName;
    config.displayName = m_szServiceName;
    config.imagePath = path;
    config.startType = SERVICE_AUTO_START;
    config.errorControl = SERVICE_ERROR_NORMAL;
    CServiceHandle service;
    if (!manager.CreateService(config, SERVICE_ALL_ACCESS, service).ok())
        return false;
    // A failure to set the description is ignored.
    if (m_variant.description)
        service.SetDescription(m_variant.description);

    kv::registry::CRegKey key;
    const std::string keyPath = std::string(kEventLogKey) + "\\" + m_szServiceName;
    if (!key.Create(kv::registry::RootKey::LocalMachine, keyPath).ok())
        return false;
    key.SetString("EventMessageFile", path, kv::registry::REG_EXPAND_SZ);
    // 7 is the error, warning and information event types together (1, 2 and 4).
    key.SetDword("TypesSupported", 7);
    key.Close();
    ReportServiceEvent(EVENTLOG_INFORMATION_TYPE, EVMSG_INSTALLED, m_szServiceName);
    return true;
}

bool CServiceBase::RemoveService() {
    CServiceManager manager;
    if (!manager.Open(SC_MANAGER_ALL_ACCESS).ok())
        return false;
    CServiceHandle service;
    if (!manager.OpenService(m_szServiceName, SERVICE_DELETE, service).ok())
        return false;
    if (service.Delete().ok()) {
        ReportServiceEvent(EVENTLOG_INFORMATION_TYPE, EVMSG_REMOVED, m_szServiceName);
        return true;
    }
    // Saved before ReportServiceEvent, which may overwrite it.
    const long error = GetLastError();
    ReportServiceEvent(EVENTLOG_ERROR_TYPE, EVMSG_NOTREMOVED, m_szServiceName);
    SetLastError(error); // the console line shows the removal's error
    return false;
}

bool CServiceBase::StartDispatcher() {
    TraceMsg("Calling StartServiceCtrlDispatcher()");
    // Returns only after ServiceMain has finished.
    const bool result = StartServiceCtrlDispatcher(m_szServiceName, ServiceMain).ok();
    TraceMsg("Returned from StartServiceCtrlDispatcher()");
    return result;
}

void CServiceBase::ServiceMain(std::uint32_t, char**) {
    // With no object there is nothing to report, so the dispatcher sees no status at all.
    CServiceBase* self = m_pThis;
    if (self == nullptr)
        return;
    self->TraceMsg("Entering CServiceBase::ServiceMain()");
    // Set first, so the handler's first status report shows the start as pending.
    self->m_Status.currentState = SERVICE_START_PENDING;
    self->m_hServiceStatus = RegisterServiceCtrlHandler(self->m_szServiceName, Handler);
    // A zero handle means registration failed, and no status can be reported.
    if (self->m_hServiceStatus == 0) {
        self->ReportServiceEvent(EVENTLOG_ERROR_TYPE, EVMSG_CTRLHANDLERNOTINSTALLED);
        return;
    }
    if (self->Initialize()) {
        // Set before Run, so the loop in Run starts; a stop control clears it again.
        self->m_bIsRunning = 1;
        self->m_Status.win32ExitCode = 0;
        self->m_Status.checkPoint = 0;
        // Replaces Initialize's 1000 with the variant's hint: 10000 for the scheduler, 1000 for
        // cleanup.
        self->m_Status.waitHint = self->m_variant.runWaitHint;
        self->Run();
        // Said once the service has stopped, not when the stop was asked
        // for: the work in hand (a client run) may take a while to end.
        if (self->m_bStopAsked)
            self->ReportServiceEvent(EVENTLOG_INFORMATION_TYPE, EVMSG_STOPPED);
    }
    // Reached after Run or after a failed start. After a failed Initialize, stopped is then
    // reported a second time.
    self->SetStatus(SERVICE_STOPPED);
    self->TraceMsg("Leaving CServiceBase::ServiceMain()");
}

bool CServiceBase::Initialize() {
    TraceMsg("Entering CServiceBase::Initialize()");
    SetStatus(SERVICE_START_PENDING);
    const bool ok = OnInit();
    // The exit code comes from GetLastError after OnInit even when it succeeds, and ExitCode()
    // returns it.
    m_Status.win32ExitCode = static_cast<std::uint32_t>(GetLastError());
    m_Status.waitHint = 1000;
    m_Status.checkPoint = 0;
    if (!ok) {
        ReportServiceEvent(EVENTLOG_ERROR_TYPE, EVMSG_FAILEDINIT);
        SetStatus(SERVICE_STOPPED);
        return false;
    }
    ReportServiceEvent(EVENTLOG_INFORMATION_TYPE, EVMSG_STARTED);
    SetStatus(SERVICE_RUNNING);
    TraceMsg("Leaving CServiceBase::Initialize()");
    return true;
}

void CServiceBase::SetStatus(std::uint32_t state) {
    TraceMsg("CServiceBase::SetStatus(%lu, %lu)", static_cast<unsigned long>(m_hServiceStatus),
             static_cast<unsigned long>(state));
    // The state change and its report happen under one lock, so the dispatcher thread and the
    // worker cannot interleave them.
    std::lock_guard hold(m_statusLock);
    m_Status.currentState = state;
    SetServiceStatus(m_hServiceStatus, m_Status);
}

void CServiceBase::ReportStopProgress() {
    std::lock_guard hold(m_statusLock);
    // Outside a pending stop this does nothing, so a worker may call it at any time.
    if (m_Status.currentState != SERVICE_STOP_PENDING)
        return;
    ++m_Status.checkPoint;
    SetServiceStatus(m_hServiceStatus, m_Status);
}

void CServiceBase::Handler(std::uint32_t control) {
    CServiceBase* self = m_pThis;
    if (self == nullptr)
        return;
    self->TraceMsg("CServiceBase::Handler(%lu)", static_cast<unsigned long>(control));
    switch (control) {
    case SERVICE_CONTROL_STOP:
        // Noted before OnStop wakes the worker: a worker that ends at once
        // must find the stop asked for, or "The service was stopped." is
        // not said.
        self->m_bStopAsked = true;
        // Pending before OnStop, so the manager knows a stop is under way while OnStop wakes the
        // worker.
        self->SetStatus(SERVICE_STOP_PENDING);
        self->OnStop();
        // Cleared after OnStop; the default Run sees it within 25 s.
        self->m_bIsRunning = 0;
        break;
    case SERVICE_CONTROL_PAUSE:
        self->OnPause();
        break;
    case SERVICE_CONTROL_CONTINUE:
        self->OnContinue();
        break;
    case SERVICE_CONTROL_INTERROGATE:
        self->OnInterrogate();
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        self->OnShutdown();
        break;
    default:
        // Unknown standard controls, and user controls that OnUserControl declines, are logged as
        // bad requests.
        if (control < SERVICE_USER_CONTROL_FIRST || !self->OnUserControl(control))
            self->ReportServiceEvent(EVENTLOG_ERROR_TYPE, EVMSG_BADREQUEST);
        break;
    }
    self->TraceMsg("Updating status (%lu, %lu)", static_cast<unsigned long>(self->m_hServiceStatus),
                   static_cast<unsigned long>(self->m_Status.currentState));
    // Reports whatever status the control left, under the same lock as SetStatus.
    std::lock_guard hold(self->m_statusLock);
    SetServiceStatus(self->m_hServiceStatus, self->m_Status);
}

void CServiceBase::Run() {
    TraceMsg("Entering CServiceBase::Run()");
    // Polls every 25 s, so with this Run a stop can take up to 25 s to finish.
    while (m_bIsRunning) {
        TraceMsg("Sleeping...");
        ::sleep(25);
    }
    TraceMsg("Leaving CServiceBase::Run()");
}

bool CServiceBase::OnInit() {
    TraceMsg("CServiceBase::OnInit()");
    return true;
}

void CServiceBase::OnStop() {
    TraceMsg("CServiceBase::OnStop()");
}

void CServiceBase::OnInterrogate() {
    TraceMsg("CServiceBase::OnInterrogate()");
}

void CServiceBase::OnPause() {
    TraceMsg("CServiceBase::OnPause()");
}

void CServiceBase::OnContinue() {
    TraceMsg("CServiceBase::OnContinue()");
}

void CServiceBase::OnShutdown() {
    TraceMsg("CServiceBase::OnShutdown()");
}

bool CServiceBase::OnUserControl(std::uint32_t control) {
    TraceMsg("CServiceBase::OnUserControl(%8.8lXH)", static_cast<unsigned long>(control));
    // False, so every user control is logged as a bad request unless a derived class handles it.
    return false;
}

void CServiceBase::ReportServiceEvent(std::uint16_t type, std::uint32_t id, const char* string1,
                                      const char* string2, const char* string3) {
    std::vector<std::string> strings;
    // Null strings are skipped, so the event gets exactly the strings that were given.
    for (const char* s : {string1, string2, string3})
        if (s != nullptr)
            strings.emplace_back(s);
    // The source is registered on the first report, and if registration fails the event is
    // dropped.
    if (!m_hEventSource.IsRegistered() &&
        !m_hEventSource.Register(m_szServiceName, &m_messages).ok())
        return;
    m_hEventSource.Report(type, 0, id, strings);
}

void CServiceBase::TraceMsg(const char* format, ...) {
    char text[1024];
    // Prefix example: "[Name](4711): ", where the number is the kernel thread id.
    int used = std::snprintf(text, sizeof text, "[%s](%lu): ", m_szServiceName,
                             static_cast<unsigned long>(::syscall(SYS_gettid)));
    // If snprintf reports an error, the line is written without a prefix.
    if (used < 0)
        used = 0;
    // If the prefix filled the buffer, the message body is left out.
    if (static_cast<std::size_t>(used) < sizeof text) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text + used, sizeof text - static_cast<std::size_t>(used), format, args);
        va_end(args);
    }
    CLog::GetInstance()->Debug(text);
}

void CServiceBase::ConsolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    // Flushed so each console line appears at once, even when output is piped.
    std::fflush(stdout);
}
