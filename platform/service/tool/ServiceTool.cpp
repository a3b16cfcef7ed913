/*
 * Parses one KvService command line and carries it out. "supervise" and "run" hand the whole
 * process to RunSupervisor before any service manager is opened. Every other command opens the
 * manager, then the named service, and goes to a helper. Start and stop make their request and
 * then poll with WaitWhile until the service leaves its pending state or stops making progress,
 * printing console-style messages and returning 2 on failure. The remaining commands print
 * "[SC]"-style results and return the failing status's code, or ERROR_INVALID_PARAMETER for a
 * malformed command line.
 */
#include "ServiceTool.h"

#include "platform/service/ServiceManager.h"
#include "platform/service/Supervisor.h"
#include "platform/service/SystemUnit.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kv::service {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  KvService start <name>                 start a service and wait until it runs\n"
    "  KvService stop <name> [--start-follows] stop a service and wait until it stopped\n"
    "                                         (--start-follows: a start comes next, as in\n"
    "                                         the upgrade batch; the system unit stays)\n"
    "  KvService create <name> binPath= <program> [start= auto|demand|disabled]\n"
    "                                         [DisplayName= <text>]\n"
    "  KvService delete <name>                remove a service (at its stop, when it runs)\n"
    "  KvService control <name> <code>        send a control code (1 to 255)\n"
    "  KvService query <name>                 show a service's status\n"
    "  KvService qc <name>                    show a service's configuration\n"
    "  KvService description <name> <text>    set a service's description\n"
    "  KvService list                         list the installed services\n"
    "  KvService run <name>                   run a service in the foreground (system unit)\n";

// Lets commands, option names and start types match in any case, so "BinPath=" and "binpath=" are
// the same option.
std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Formats an exit code, checkpoint or wait hint in hexadecimal, for example 255 as "0xFF".
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Each SERVICE_ACCEPT_* bit picks one word of the parenthesised line. std::dec after the type puts
// the stream back to decimal, so the state and exit codes that follow print in decimal.
void PrintStatus(std::ostream& out, const std::string& name, const ServiceStatus& s) {
    out << "SERVICE_NAME: " << name << "\n"
        << "        TYPE               : " << std::hex << s.serviceType << std::dec
        << "  WIN32_OWN_PROCESS\n"
        << "        STATE              : " << s.currentState << "  " << StateName(s.currentState)
        << "\n"
        << "                                ("
        << (s.controlsAccepted & SERVICE_ACCEPT_STOP ? "STOPPABLE" : "NOT_STOPPABLE") << ", "
        << (s.controlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE ? "PAUSABLE" : "NOT_PAUSABLE")
        << ", "
        << (s.controlsAccepted & SERVICE_ACCEPT_SHUTDOWN ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN")
        << ")\n"
        << "        WIN32_EXIT_CODE    : " << s.win32ExitCode << "  (" << Hex(s.win32ExitCode)
        << ")\n"
        << "        SERVICE_EXIT_CODE  : " << s.serviceSpecificExitCode << "  ("
        << Hex(s.serviceSpecificExitCode) << ")\n"
        << "        CHECKPOINT         : " << Hex(s.checkPoint) << "\n"
        << "        WAIT_HINT          : " << Hex(s.waitHint) << "\n";
}

// The failing status's code is also returned, so the process exit code carries the error number.
int Failed(std::ostream& err, const char* call, const Status& status) {
    err << "[SC] " << call << " FAILED " << status.code << ":\n\n"
        << ErrorText(status.code) << "\n";
    return static_cast<int>(status.code);
}

// Waits while the service is in `pending`, as long as it shows progress:
// a new checkpoint within its wait hint.
ServiceStatus WaitWhile(const CServiceHandle& service, std::uint32_t pending) {
    using Clock = std::chrono::steady_clock;
    // When even the first query fails, the status comes back as that query left it, and callers
    // then find it not in the state they wait for.
    ServiceStatus status;
    if (!service.QueryStatus(status).ok())
        return status;
    auto since = Clock::now();
    std::uint32_t checkpoint = status.checkPoint;
    // Polls every 200 ms. Each new checkpoint restarts the clock, and the wait gives up once the
    // checkpoint stays the same for the latest wait hint plus one second. For example, with a wait
    // hint of 3000, it gives up a little over 4 s after the last change.
    while (status.currentState == pending) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // A failed query ends the wait with the last status read.
        if (!service.QueryStatus(status).ok())
            break;
        if (status.checkPoint != checkpoint) {
            checkpoint = status.checkPoint;
            since = Clock::now();
        } else if (Clock::now() - since >
                   std::chrono::milliseconds(status.waitHint) + std::chrono::seconds(1)) {
            break;
        }
    }
    return status;
}

int SystemError(std::ostream& err, long code) {
    err << "System error " << code << " has occurred.\n\n" << ErrorText(code) << "\n\n";
    // Always 2, the console's failure exit code, whatever the system error was.
    return 2;
}

// After a start or removal refused because systemd starts the service:
// the command to use instead.
void SaySystemctl(std::ostream& err, const Status& refused, const std::string& name,
                  std::string_view command) {
    // Only an access-denied refusal gets the hint, and only when EnabledUnit finds an enabled unit
    // for the service.
    if (refused.code != ERROR_ACCESS_DENIED)
        return;
    if (const std::string unit = EnabledUnit(name); !unit.empty())
        err << UseSystemctl(name, unit, command) << "\n\n";
}

int NetStart(const CServiceHandle& service, std::ostream& out, std::ostream& err) {
    ServiceConfig config;
    service.QueryConfig(config);
    // An empty display name, whether unset or not filled in by the query, falls back to the
    // service's name.
    const std::string display = config.displayName.empty() ? service.Name() : config.displayName;
    const Status started = service.Start();
    // Already running is reported without the system error text, but still exits with 2.
    if (started.code == ERROR_SERVICE_ALREADY_RUNNING) {
        err << "The requested service has already been started.\n\n";
        return 2;
    }
    if (!started.ok()) {
        SystemError(err, started.code);
        // Called after SystemError, so the systemctl hint follows the error text.
        SaySystemctl(err, started, service.Name(), "start");
        return 2;
    }
    out << "The " << display << " service is starting.\n";
    // Anything other than running after the wait counts as failure, including a service that
    // stopped during its start or one that stalled while start-pending.
    const ServiceStatus status = WaitWhile(service, SERVICE_START_PENDING);
    if (status.currentState != SERVICE_RUNNING) {
        err << "The " << display << " service could not be started.\n\n";
        return 2;
    }
    out << "The " << display << " service was started successfully.\n\n";
    return 0;
}

int NetStop(const CServiceHandle& service, bool startFollows, std::ostream& out,
            std::ostream& err) {
    ServiceConfig config;
    service.QueryConfig(config);
    const std::string display = config.displayName.empty() ? service.Name() : config.displayName;
    ServiceStatus status;
    // With --start-follows, the stop tells a unit-mode supervisor to hold for the start that comes
    // next instead of ending.
    const Status stopped = startFollows ? service.StopForRestart(status)
                                        : service.Control(SERVICE_CONTROL_STOP, status);
    if (stopped.code == ERROR_SERVICE_NOT_ACTIVE) {
        err << "The " << display << " service is not started.\n\n";
        return 2;
    }
    if (!stopped.ok())
        return SystemError(err, stopped.code);
    out << "The " << display << " service is stopping.\n";
    status = WaitWhile(service, SERVICE_STOP_PENDING);
    if (status.currentState != SERVICE_STOPPED) {
        err << "The " << display << " service could not be stopped.\n\n";
        return 2;
    }
    out << "The " << display << " service was stopped successfully.\n\n";
    return 0;
}

int Create(CServiceManager& manager, const std::vector<std::string>& args, std::ostream& out,
           std::ostream& err) {
    ServiceConfig config;
    // The caller makes sure there are at least four words, so args[1] is the name and a first
    // option and value follow.
    config.name = args[1];
    // sc's form: "option= value" pairs.
    for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
        const std::string option = Lower(args[i]);
        const std::string& value = args[i + 1];
        if (option == "binpath=") {
            config.imagePath = value;
        } else if (option == "displayname=") {
            config.displayName = value;
        } else if (option == "start=") {
            const std::string start = Lower(value);
            if (start == "auto")
                config.startType = SERVICE_AUTO_START;
            else if (start == "demand")
                config.startType = SERVICE_DEMAND_START;
            else if (start == "disabled")
                config.startType = SERVICE_DISABLED;
            else
                return Failed(err, "CreateService", Status::Error(ERROR_INVALID_PARAMETER));
        } else {
            err << kUsage;
            return static_cast<int>(ERROR_INVALID_PARAMETER);
        }
    }
    // An odd word count means an option has no value. A create without binPath= is also refused
    // before the manager is asked.
    if ((args.size() % 2) != 0 || config.imagePath.empty()) {
        err << kUsage;
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    }
    CServiceHandle service;
    if (auto s = manager.CreateService(config, SERVICE_ALL_ACCESS, service); !s.ok())
        return Failed(err, "CreateService", s);
    out << "[SC] CreateService SUCCESS\n";
    return 0;
}

int QueryConfig(const CServiceHandle& service, std::ostream& out, std::ostream& err) {
    ServiceConfig c;
    if (auto s = service.QueryConfig(c); !s.ok())
        return Failed(err, "QueryServiceConfig", s);
    out << "[SC] QueryServiceConfig SUCCESS\n\n"
        << "SERVICE_NAME: " << c.name << "\n"
        << "        TYPE               : " << std::hex << c.serviceType << std::dec
        << "  WIN32_OWN_PROCESS\n"
        << "        START_TYPE         : " << c.startType << "   " << StartTypeName(c.startType)
        << "\n"
        << "        ERROR_CONTROL      : " << c.errorControl << "   NORMAL\n"
        << "        BINARY_PATH_NAME   : " << c.imagePath << "\n"
        << "        DISPLAY_NAME       : " << c.displayName << "\n"
        << "        DESCRIPTION        : " << c.description << "\n"
        << "        SERVICE_START_NAME : " << c.account << "\n";
    return 0;
}

} // namespace

// Checks the command and its word count first, then opens the manager and the service only for the
// commands that need them.
int RunServiceTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kUsage;
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    }
    const std::string command = Lower(args[0]);
    // The third word is the descriptor of the starter's pipe, read with atoi.
    if (command == "supervise" && args.size() == 3)
        return RunSupervisor(args[1], std::atoi(args[2].c_str()));
    // -1 means no pipe, so the supervisor takes the lifecycle lock itself.
    if (command == "run" && args.size() == 2)
        return RunSupervisor(args[1], -1, SupervisorMode::Unit);

    // Both supervisor commands have returned by now, so a supervisor never opens a manager here.
    CServiceManager manager;
    if (auto s = manager.Open(); !s.ok())
        return Failed(err, "OpenSCManager", s);
    if (command == "list" && args.size() == 1) {
        std::vector<std::string> names;
        if (auto s = manager.ListServices(names); !s.ok())
            return Failed(err, "EnumServicesStatus", s);
        for (const auto& name : names)
            out << name << "\n";
        return 0;
    }
    if (command == "create" && args.size() >= 4)
        return Create(manager, args, out, err);

    // True only for "stop <name> --start-follows". It is also what lets stop, alone in its group,
    // accept three words.
    const bool startFollows =
        command == "stop" && args.size() == 3 && Lower(args[2]) == "--start-follows";
    const bool known = (command == "start" || command == "stop" || command == "delete" ||
                        command == "query" || command == "qc")
                           ? args.size() == 2 || startFollows
                           : (command == "control" || command == "description") && args.size() == 3;
    if (!known) {
        err << kUsage;
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    }
    CServiceHandle service;
    if (auto s = manager.OpenService(args[1], SERVICE_ALL_ACCESS, service); !s.ok()) {
        // For start and stop, any failure to open the service gets the console-style message and
        // exit code 2, whatever the reason.
        if (command == "start" || command == "stop") {
            err << "The service name is invalid.\n\n";
            return 2;
        }
        return Failed(err, "OpenService", s);
    }
    if (command == "start")
        return NetStart(service, out, err);
    if (command == "stop")
        return NetStop(service, startFollows, out, err);
    if (command == "qc")
        return QueryConfig(service, out, err);
    if (command == "query") {
        ServiceStatus status;
        if (auto s = service.QueryStatus(status); !s.ok())
            return Failed(err, "QueryService", s);
        PrintStatus(out, service.Name(), status);
        return 0;
    }
    if (command == "delete") {
        if (auto s = service.Delete(); !s.ok()) {
            const int code = Failed(err, "DeleteService", s);
            // A removal refused because systemd starts the service is followed by the "systemctl
            // disable --now <unit>" hint.
            SaySystemctl(err, s, service.Name(), "disable --now");
            return code;
        }
        out << "[SC] DeleteService SUCCESS\n";
        return 0;
    }
    if (command == "description") {
        if (auto s = service.SetDescription(args[2]); !s.ok())
            return Failed(err, "ChangeServiceConfig2", s);
        out << "[SC] ChangeServiceConfig2 SUCCESS\n";
        return 0;
    }
    // control
    char* end = nullptr;
    // Base 10 with a check of the end pointer, so "12x" is rejected. An empty word parses as 0
    // with end at its terminator, and the range check then rejects it, as it does "0" and "256".
    const long code = std::strtol(args[2].c_str(), &end, 10);
    if (*end != '\0' || code < 1 || code > 255)
        return Failed(err, "ControlService", Status::Error(ERROR_INVALID_PARAMETER));
    ServiceStatus status;
    // The status that Control returns is what gets printed, not a fresh query.
    if (auto s = service.Control(static_cast<std::uint32_t>(code), status); !s.ok())
        return Failed(err, "ControlService", s);
    PrintStatus(out, service.Name(), status);
    return 0;
}

} // namespace kv::service
