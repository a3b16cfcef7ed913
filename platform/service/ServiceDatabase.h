#pragma once
// The service database, kept where the original platform keeps it: one
// registry key a service, HKLM\SYSTEM\CurrentControlSet\Services\<name>,
// with Type, Start, ErrorControl, ImagePath, DisplayName, Description and
// ObjectName, and DeleteFlag while a running service waits to be removed.
// Other keys live in that tree too (EventLog, a service's Parameters); a key
// without a Type value is not a service.

#include "platform/service/ServiceTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace kv::service::detail {

inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// Finds the service without regard to case and gives its name as installed.
Status FindService(std::string_view name, std::string& installedName);
Status ReadConfig(std::string_view installedName, ServiceConfig& config, bool& markedForDelete);
Status WriteConfig(const ServiceConfig& config);
Status SetDescription(std::string_view installedName, std::string_view description);
Status MarkForDelete(std::string_view installedName);
// Removes the key with everything below it (its Parameters too).
Status DeleteEntry(std::string_view installedName);
Status ListServices(std::vector<std::string>& names);

// The program and arguments of an image path: a quoted program followed by
// its arguments, or, unquoted, one program path with no arguments (blanks
// are part of it). The program is found through the drive tree when it is
// a suite path; a name without extension also tries ".exe".
// ERROR_FILE_NOT_FOUND when there is no such program.
Status ResolveImage(std::string_view imagePath, std::vector<std::string>& argv);

// Holds the lock that orders the lifecycle steps of one service (start,
// delete, the supervisor's clean-up) across processes.
class CServiceLock {
public:
    explicit CServiceLock(std::string_view installedName);
    ~CServiceLock();
    CServiceLock(const CServiceLock&) = delete;
    CServiceLock& operator=(const CServiceLock&) = delete;

private:
    int m_fd = -1;
};

} // namespace kv::service::detail
