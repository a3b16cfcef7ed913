#include "platform/service/ServiceManager.h"

#include "platform/service/Channel.h"
#include "platform/service/ServiceDatabase.h"
#include "platform/service/SystemUnit.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::service {

using namespace detail;

namespace {

// Controls wait this much longer than the supervisor, which answers every
// control by its own time-out.
constexpr int kMarginMs = 5000;
constexpr int kQueryTimeoutMs = 5000;

// A request to the service's supervisor, which answers by its control
// time-out: its answer, or nothing when no supervisor runs.
std::optional<Status> AskSupervisor(const std::string& name, std::string_view request,
                                    ServiceStatus& status) {
    long error = 0;
    switch (Ask(name, request, ControlTimeoutMs() + kMarginMs, error, status)) {
    case Answer::Given:
        return error == ERROR_SUCCESS ? Status::Success() : Status::Error(error, name);
    case Answer::TimedOut:
        return Status::Error(ERROR_SERVICE_REQUEST_TIMEOUT, name);
    case Answer::NoSupervisor:
        break;
    }
    return std::nullopt;
}

bool IsProgram(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// The program that runs the supervisors: KvService. It is installed beside
// the suite's programs; $KAVREN_SERVICE_HOST names another.
std::string ServiceHostProgram() {
    if (const char* host = std::getenv("KAVREN_SERVICE_HOST"); host && *host)
        return host;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::string beside = (self.parent_path() / "KvService").string();
        if (IsProgram(beside))
            return beside;
    }
    return kv::fs::HostPath("c:\\xav\\bin\\KvService");
}

Access AccessForControl(std::uint32_t code) {
    switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE:
        return SERVICE_INTERROGATE;
    default:
        return code >= SERVICE_USER_CONTROL_FIRST ? SERVICE_USER_DEFINED_CONTROL
                                                  : SERVICE_PAUSE_CONTINUE;
    }
}

ServiceStatus LastRun(const std::string& name) {
    ServiceStatus status;
    std::ifstream in(ServiceFile(name, "status"));
    std::string line;
    if (std::getline(in, line))
        ParseStatus(line, status);
    status.currentState = SERVICE_STOPPED;
    return status;
}

} // namespace

Status CServiceManager::Open(Access access) {
    // The database must be reachable; rights are the file system's.
    std::vector<std::string> names;
    if (auto s = detail::ListServices(names); !s.ok())
        return s;
    m_open = true;
    m_access = access;
    return Status::Success();
}

Status CServiceManager::CreateService(const ServiceConfig& config, Access access,
                                      CServiceHandle& service) {
    service.Close();
    if (!m_open)
        return Status::Error(ERROR_INVALID_HANDLE);
    if (!(m_access & SC_MANAGER_CREATE_SERVICE))
        return Status::Error(ERROR_ACCESS_DENIED);
    if (config.imagePath.empty())
        return Status::Error(ERROR_INVALID_PARAMETER, "no image path");
    std::string installed;
    Status found = FindService(config.name, installed);
    if (found.code == ERROR_INVALID_NAME)
        return found;
    if (found.ok()) {
        ServiceConfig existing;
        bool marked = false;
        ReadConfig(installed, existing, marked);
        return Status::Error(marked ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS,
                             installed);
    }
    if (auto s = WriteConfig(config); !s.ok())
        return s;
    service.m_name = config.name;
    service.m_access = access;
    return Status::Success();
}

Status CServiceManager::OpenService(std::string_view name, Access access,
                                    CServiceHandle& service) const {
    service.Close();
    if (!m_open)
        return Status::Error(ERROR_INVALID_HANDLE);
    std::string installed;
    if (auto s = FindService(name, installed); !s.ok())
        return s;
    service.m_name = installed;
    service.m_access = access;
    return Status::Success();
}

Status CServiceManager::ListServices(std::vector<std::string>& names) const {
    if (!m_open)
        return Status::Error(ERROR_INVALID_HANDLE);
    return detail::ListServices(names);
}

Status CServiceHandle::Usable(Access needed) const {
    if (!IsOpen())
        return Status::Error(ERROR_INVALID_HANDLE);
    if ((m_access & needed) != needed)
        return Status::Error(ERROR_ACCESS_DENIED, m_name);
    return Status::Success();
}

Status CServiceHandle::QueryConfig(ServiceConfig& config) const {
    if (auto s = Usable(SERVICE_QUERY_CONFIG); !s.ok())
        return s;
    bool marked = false;
    return ReadConfig(m_name, config, marked);
}

Status CServiceHandle::SetDescription(std::string_view description) const {
    if (auto s = Usable(SERVICE_CHANGE_CONFIG); !s.ok())
        return s;
    return detail::SetDescription(m_name, description);
}

Status CServiceHandle::QueryStatus(ServiceStatus& status) const {
    if (auto s = Usable(SERVICE_QUERY_STATUS); !s.ok())
        return s;
    long error = 0;
    switch (Ask(m_name, "QUERY", kQueryTimeoutMs, error, status)) {
    case Answer::Given:
        return Status::Success();
    case Answer::TimedOut:
        return Status::Error(ERROR_SERVICE_REQUEST_TIMEOUT, m_name);
    case Answer::NoSupervisor:
        break;
    }
    // No supervisor: the service is stopped. A handle opened before the
    // service was deleted still answers so, as on the original platform,
    // where a service marked for deletion goes once it has stopped.
    status = LastRun(m_name);
    return Status::Success();
}

Status CServiceHandle::Start() const {
    if (auto s = Usable(SERVICE_START); !s.ok())
        return s;
    CServiceLock lock(m_name);
    ServiceConfig config;
    bool marked = false;
    if (auto s = ReadConfig(m_name, config, marked); !s.ok())
        return s;
    if (marked)
        return Status::Error(ERROR_SERVICE_MARKED_FOR_DELETE, m_name);
    if (config.startType == SERVICE_DISABLED)
        return Status::Error(ERROR_SERVICE_DISABLED, m_name);
    // A held supervisor whose hold ends before the start reaches it closes
    // without an answer and goes: the start then looks again.
    for (Presence there = Supervising(m_name); there != Presence::None;
         there = Supervising(m_name)) {
        if (there == Presence::Running)
            return Status::Error(ERROR_SERVICE_ALREADY_RUNNING, m_name);
        if (std::optional<Status> held = StartHeld())
            return *held;
    }
    // Where systemd starts the service, a supervisor of ours outside the
    // unit would stand in the way of the unit's own.
    if (const std::string unit = EnabledUnit(m_name); !unit.empty())
        return Status::Error(ERROR_ACCESS_DENIED, UseSystemctl(m_name, unit, "start"));
    std::vector<std::string> argv;
    if (auto s = ResolveImage(config.imagePath, argv); !s.ok())
        return s;
    const std::string host = ServiceHostProgram();
    if (!IsProgram(host))
        return Status::Error(ERROR_FILE_NOT_FOUND, "service host " + host);

    // The supervisor must outlive whoever starts the service (a tool, a
    // batch file), so it is started detached: a child of ours starts it in
    // a session of its own and ends at once. Between fork and exec only
    // async-signal-safe calls: the caller may have threads.
    int result[2];
    if (::pipe2(result, O_CLOEXEC) != 0)
        return Status::Error(ERROR_ACCESS_DENIED, "pipe");
    const std::string fdText = std::to_string(result[1]);
    std::vector<char*> args{const_cast<char*>(host.c_str()), const_cast<char*>("supervise"),
                            const_cast<char*>(m_name.c_str()), const_cast<char*>(fdText.c_str()),
                            nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::fcntl(result[1], F_SETFD, 0);
            ::execv(args[0], args.data());
        }
        ::_exit(0);
    }
    ::close(result[1]);
    if (child < 0) {
        ::close(result[0]);
        return Status::Error(ERROR_SERVICE_REQUEST_TIMEOUT, "fork");
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    CFd answer(result[0]);
    std::string buffer, line;
    if (ReadLine(answer.Get(), buffer, line, ControlTimeoutMs() + kMarginMs) != ReadResult::Line)
        return Status::Error(ERROR_SERVICE_REQUEST_TIMEOUT, "the service host did not answer");
    const long code = std::strtol(line.c_str(), nullptr, 10);
    return code == ERROR_SUCCESS ? Status::Success() : Status::Error(code, m_name);
}

std::optional<Status> CServiceHandle::StartHeld() const {
    ServiceStatus status;
    return AskSupervisor(m_name, "START", status);
}

Status CServiceHandle::Control(std::uint32_t code, ServiceStatus& status) const {
    return Send(code, "CONTROL " + std::to_string(code), status);
}

Status CServiceHandle::StopForRestart(ServiceStatus& status) const {
    return Send(SERVICE_CONTROL_STOP, "CONTROL " + std::to_string(SERVICE_CONTROL_STOP) + " HOLD",
                status);
}

Status CServiceHandle::Send(std::uint32_t code, std::string_view request,
                            ServiceStatus& status) const {
    if (code == 0 || code > SERVICE_USER_CONTROL_LAST)
        return Status::Error(ERROR_INVALID_PARAMETER);
    if (auto s = Usable(AccessForControl(code)); !s.ok())
        return s;
    if (std::optional<Status> answered = AskSupervisor(m_name, request, status))
        return *answered;
    std::string installed;
    if (auto s = FindService(m_name, installed); !s.ok())
        return s;
    status = LastRun(m_name);
    return Status::Error(ERROR_SERVICE_NOT_ACTIVE, m_name);
}

Status CServiceHandle::Delete() const {
    if (auto s = Usable(SERVICE_DELETE); !s.ok())
        return s;
    CServiceLock lock(m_name);
    ServiceConfig config;
    bool marked = false;
    if (auto s = ReadConfig(m_name, config, marked); !s.ok())
        return s;
    if (marked)
        return Status::Error(ERROR_SERVICE_MARKED_FOR_DELETE, m_name);
    // The enabled unit would start a service that is gone at every boot.
    if (const std::string unit = EnabledUnit(m_name); !unit.empty())
        return Status::Error(ERROR_ACCESS_DENIED, UseSystemctl(m_name, unit, "disable --now"));
    if (IsRunning(m_name))
        return MarkForDelete(m_name); // its supervisor removes it at the stop
    return DeleteEntry(m_name);
}

std::string OwnImagePath() {
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec)
        return {};
    const std::string drives =
        std::filesystem::weakly_canonical(kv::fs::DrivesRoot(), ec).string() + "/";
    if (self.size() > drives.size() + 1 && self.compare(0, drives.size(), drives) == 0) {
        // <drives>/c/xav/bin/KvScheduler.exe -> c:\xav\bin\KvScheduler.exe
        const std::string rest = self.substr(drives.size());
        const auto slash = rest.find('/');
        if (slash == 1) {
            std::string suite = rest.substr(0, 1) + ":" + rest.substr(1);
            for (char& c : suite)
                if (c == '/')
                    c = '\\';
            return suite;
        }
    }
    // Root runs its own copy of a service's program (the administration
    // commands outside the tree), but the service is the tree's program: an
    // entry naming root's copy would never see the laboratory's upgrades.
    std::string name = std::filesystem::path(self).filename().string();
    if (name.size() < 4 || strcasecmp(name.c_str() + name.size() - 4, ".exe") != 0)
        name += ".exe";
    const std::string inTree = "c:\\xav\\bin\\" + name;
    if (kv::fs::IsFile(inTree))
        return inTree;
    return self;
}

} // namespace kv::service
