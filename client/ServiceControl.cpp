/*
 * Carries out the laboratory server's service commands through the service manager: the
 * constructor opens the manager once, ExecCommand checks the name and dispatches the action, and
 * each step opens its own handle on the named service. Start and Stop send their request and then
 * poll the service's status in WaitWhile until it reaches the wanted state or stops showing
 * progress. Results go to the program log; only a failed open in StopService is printed to the
 * console.
 */
#include "client/ServiceControl.h"

#include "common/ProgramLog.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <strings.h>
#include <thread>

using namespace kv::service;

namespace {

// An installed service's image path is this folder, a backslash and the service name.
constexpr const char* kProgramFolder = "c:\\xav\\bin";
// Both the service name and its image path are cut to this many characters.
constexpr std::size_t kMaxPath = 259;

// Milliseconds of a steady clock, so the timeouts in WaitWhile do not move when the wall clock is
// set.
std::uint64_t TickCount() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

CServiceControl::CServiceControl() {
    ProgramLog().WriteObject("CServiceControl()");
    // The one handle, opened with full access, that every operation of this object uses; its
    // result is not checked here.
    m_scm.Open(SC_MANAGER_ALL_ACCESS);
}

CServiceControl::~CServiceControl() {
    ProgramLog().WriteObject("~CServiceControl()");
}

bool CServiceControl::IsServiceName(const std::string& serviceName) {
    // "." and ".." consist only of allowed characters, so they are ruled out by name first; the
    // empty name would otherwise pass all_of.
    if (serviceName.empty() || serviceName == "." || serviceName == "..")
        return false;
    return std::all_of(serviceName.begin(), serviceName.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

void CServiceControl::ExecCommand(const std::string& serviceName, const std::string& action) {
    ProgramLog().WriteFunc("ExecCommand()");
    ProgramLog().WriteVinfo("Exec [%s] on Service [%s]", action, serviceName);
    // The name becomes the program's path: one word, in c:\xav\bin.
    if (!IsServiceName(serviceName)) {
        ProgramLog().WriteError("Service name [%s] is not a plain name - refused   Error [%l]",
                                serviceName, ERROR_INVALID_NAME);
        return;
    }
    // Matching ignores case, so "installstart" installs and then starts; an action matching no
    // branch does nothing and logs nothing further.
    const char* a = action.c_str();
    if (strcasecmp(a, "Install") == 0) {
        ProgramLog().WriteVinfo("Exec -> Install Service Command");
        if (!InstallService(serviceName))
            ProgramLog().WriteInfo("ERROR - Failed to install service");
    } else if (strcasecmp(a, "Delete") == 0) {
        ProgramLog().WriteVinfo("Exec -> De-Install Service Command");
        // Deletion follows only a stop that StopService counts as done, which includes a service
        // that is already stopped or missing; DeleteService then catches a missing one through
        // IsInstalled.
        if (StopService(serviceName)) {
            if (!DeleteService(serviceName))
                ProgramLog().WriteInfo("ERROR - Could not delete service!");
        } else {
            ProgramLog().WriteInfo("ERROR - Could not stop service!");
        }
    } else if (strcasecmp(a, "Start") == 0) {
        ProgramLog().WriteVinfo("Exec -> Start Service Command");
        StartService(serviceName);
    } else if (strcasecmp(a, "Stop") == 0) {
        ProgramLog().WriteVinfo("Exec -> Stop Service Command");
        StopService(serviceName);
    } else if (strcasecmp(a, "InstallStart") == 0) {
        ProgramLog().WriteVinfo("Exec -> Install and Start Service Command");
        if (InstallService(serviceName))
            StartService(serviceName);
        else
            ProgramLog().WriteInfo("ERROR - Failed to install service");
    }
}

bool CServiceControl::InstallService(const std::string& serviceName) {
    ProgramLog().WriteFunc("InstallService()");
    if (!IsServiceName(serviceName)) {
        ProgramLog().WriteInfo("ERROR - Could not Create service [%s]   Error [%l]", serviceName,
                               ERROR_INVALID_NAME);
        return false;
    }
    const std::string name = serviceName.substr(0, kMaxPath);
    // With the 11 characters of folder and backslash, a name longer than 248 characters leaves
    // only its first 248 in the path.
    const std::string path = (std::string(kProgramFolder) + "\\" + name).substr(0, kMaxPath);
    ProgramLog().WriteVinfo("Install Service [%s] from [%s]", name, path);

    ServiceConfig config;
    config.name = name;
    config.displayName = name;
    config.imagePath = path;
    config.startType = SERVICE_AUTO_START;
    config.errorControl = SERVICE_ERROR_NORMAL;
    CServiceHandle service;
    const Status created = m_scm.CreateService(config, SERVICE_ALL_ACCESS, service);
    if (!created.ok()) {
        ProgramLog().WriteInfo("ERROR - Could not Create service [%s]   Error [%l]", name,
                               created.code);
        return false;
    }
    return true;
}

bool CServiceControl::IsInstalled(const std::string& serviceName) {
    ProgramLog().WriteFunc("IsInstalled()");
    CServiceHandle service;
    // Query-config access is enough to show that the service exists; any failure to open, not only
    // absence, counts as not installed.
    const Status opened = m_scm.OpenService(serviceName, SERVICE_QUERY_CONFIG, service);
    if (opened.ok())
        return true;
    ProgramLog().WriteInfo("WARNING - Could not access service [%s] Error [%l]", serviceName,
                           opened.code);
    return false;
}

void CServiceControl::WaitWhile(const CServiceHandle& service, ServiceStatus& status,
                                std::uint32_t target) {
    std::uint64_t start = TickCount();
    std::uint32_t checkpoint = status.checkPoint;
    while (status.currentState != target) {
        // A tenth of the wait hint, kept between 1 and 10 seconds: a 30000 ms hint gives 3000 ms
        // pauses, a 2000 ms hint gives 1000 ms.
        const std::uint32_t pause = std::clamp<std::uint32_t>(status.waitHint / 10, 1000, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        if (!service.QueryStatus(status).ok())
            break;
        // A rising checkpoint shows progress and restarts the timer; with no progress for longer
        // than the wait hint, or a failed query, the wait ends without any report, and status
        // holds the last state read.
        if (status.checkPoint > checkpoint) {
            start = TickCount();
            checkpoint = status.checkPoint;
        } else if (TickCount() - start > status.waitHint) {
            break;
        }
    }
}

bool CServiceControl::StartService(const std::string& serviceName) {
    ProgramLog().WriteFunc("StartService()");
    CServiceHandle service;
    Status result = m_scm.OpenService(serviceName, SERVICE_ALL_ACCESS, service);
    if (result.ok())
        result = service.Start();
    if (!result.ok()) {
        ProgramLog().WriteInfo("ERROR - Cannot start service [%s]  Code [%l]", serviceName,
                               result.code);
        // A missing service fails at once and one already running succeeds without waiting; any
        // other error goes on to the query, since the service may still be pending.
        if (result.code == ERROR_SERVICE_DOES_NOT_EXIST)
            return false;
        if (result.code == ERROR_SERVICE_ALREADY_RUNNING)
            return true;
    }
    ServiceStatus status;
    const Status queried =
        service.IsOpen() ? service.QueryStatus(status) : Status::Error(ERROR_INVALID_HANDLE);
    if (!queried.ok()) {
        ProgramLog().WriteInfo("ERROR - Could not Query service [%s] Error [%l]", serviceName,
                               queried.code);
        return false;
    }
    ProgramLog().WriteVinfo("About to enter wait loop for service");
    WaitWhile(service, status, SERVICE_RUNNING);
    service.Close();
    ProgramLog().WriteVinfo("Service has now started!");
    return true;
}

bool CServiceControl::StopService(const std::string& serviceName) {
    ProgramLog().WriteFunc("StopService()");
    CServiceHandle service;
    if (!m_scm.OpenService(serviceName, SERVICE_ALL_ACCESS, service).ok()) {
        std::printf("ERROR - Handle is NULL\n");
        std::fflush(stdout);
        return false;
    }
    ServiceStatus status;
    const Status stopped = service.Control(SERVICE_CONTROL_STOP, status);
    // Queried again whatever the stop request returned, so the wait starts from the service's
    // present state.
    const Status queried = service.QueryStatus(status);
    if (!queried.ok())
        ProgramLog().WriteInfo("ERROR - Could not Query service [%s] Error [%l]", serviceName,
                               queried.code);
    if (!stopped.ok() &&
        (stopped.code < ERROR_SERVICE_DOES_NOT_EXIST || stopped.code > ERROR_SERVICE_NOT_ACTIVE)) {
        ProgramLog().WriteInfo("ERROR - Cannot stop service [%s]  Code [%l]", serviceName,
                               stopped.code);
        return false;
    }
    // Without a readable status there is no wait, yet the stop is still reported as done.
    if (queried.ok())
        WaitWhile(service, status, SERVICE_STOPPED);
    service.Close();
    ProgramLog().WriteVinfo("Service has now stopped!");
    return true;
}

bool CServiceControl::DeleteService(const std::string& serviceName) {
    ProgramLog().WriteFunc("DeleteService()");
    if (!IsInstalled(serviceName))
        return false;
    CServiceHandle service;
    // Opened again, now with delete access only, after IsInstalled has shown that the service
    // exists.
    const Status opened = m_scm.OpenService(serviceName, SERVICE_DELETE, service);
    if (!opened.ok()) {
        ProgramLog().WriteInfo("ERROR - Could not Open service [%s] Error [%l]", serviceName,
                               opened.code);
        return false;
    }
    const Status deleted = service.Delete();
    if (!deleted.ok()) {
        ProgramLog().WriteInfo("ERROR - Could not Delete service [%s] Error [%l]", serviceName,
                               deleted.code);
        return false;
    }
    ProgramLog().WriteVinfo("Service [%s] Deleted OK", serviceName);
    return true;
}
