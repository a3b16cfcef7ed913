#pragma once
// The controllers' side of the service manager stand-in: the service
// database in the registry store, and start, control, query and delete of
// services, in the shape the suite's callers were written for (a manager
// handle, service handles with access rights, status records, the original
// platform's error codes). Nothing here throws; every failure also sets the
// thread's last error (GetLastError).

#include "platform/service/ServiceTypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::service {

class CServiceHandle {
public:
    CServiceHandle() = default;
    CServiceHandle(CServiceHandle&&) noexcept = default;
    CServiceHandle& operator=(CServiceHandle&&) noexcept = default;
    CServiceHandle(const CServiceHandle&) = delete;
    CServiceHandle& operator=(const CServiceHandle&) = delete;

    bool IsOpen() const { return !m_name.empty(); }
    void Close() { m_name.clear(); }
    // The name as installed.
    const std::string& Name() const { return m_name; }

    Status QueryConfig(ServiceConfig& config) const;
    // The stopped status of a service that is not running still carries the
    // exit codes of its last run.
    Status QueryStatus(ServiceStatus& status) const;
    Status SetDescription(std::string_view description) const;

    // Starts the program of the service with its control channel and
    // returns once the program's dispatcher has connected (the service is
    // then start pending or running). 1056 when it runs already, 1058
    // disabled, 1072 marked for deletion, 2 when the program is missing,
    // 1053 when the program did not connect within the time-out (it is
    // ended then), 5 when an enabled system unit starts the service (the
    // status's text says which systemctl command to use instead). A supervisor that holds the
    // stopped service (the system unit's) starts the program in place, in the unit; otherwise a new
    // supervisor is started, detached.
    Status Start() const;
    // Sends a control and returns the status that the service reported
    // after handling it. 1062 when the service does not run, 1061 when it
    // cannot accept the control now, 1053 when it did not answer in time.
    Status Control(std::uint32_t code, ServiceStatus& status) const;
    // A stop that a start follows at once (a batch's "net stop" before its
    // "net start" of the same service): the system unit's supervisor then
    // stays, the service stopped, for that start, and the unit stays
    // active; any other supervisor ends as after Control(stop).
    Status StopForRestart(ServiceStatus& status) const;
    // Removes the service from the database; a running service is marked
    // for deletion and removed when it stops (1072 for a second delete; 5,
    // as for Start, while an enabled system unit starts it).
    Status Delete() const;

private:
    friend class CServiceManager;
    Status Usable(Access needed) const;
    Status Send(std::uint32_t code, std::string_view request, ServiceStatus& status) const;
    // The start in place by a held supervisor; none when it went before
    // it answered.
    std::optional<Status> StartHeld() const;

    std::string m_name;
    Access m_access = 0;
};

class CServiceManager {
public:
    Status Open(Access access = SC_MANAGER_ALL_ACCESS);
    bool IsOpen() const { return m_open; }
    void Close() { m_open = false; }

    // 1073 when a service of that name exists, 1072 when one is marked for
    // deletion and has not stopped yet.
    Status CreateService(const ServiceConfig& config, Access access, CServiceHandle& service);
    Status OpenService(std::string_view name, Access access, CServiceHandle& service) const;
    Status ListServices(std::vector<std::string>& names) const;

private:
    bool m_open = false;
    Access m_access = 0;
};

// The running program's own image as a suite path when it lies in the drive
// tree ("c:\xav\bin\KvScheduler.exe"); a copy outside it (root's own) stands
// for the tree's program of its name when the tree has one; else its host path.
std::string OwnImagePath();

} // namespace kv::service
