#pragma once
// Installs, starts, stops and deletes services on the laboratory server's
// command. A service installed this way runs the program of the same name
// from c:\xav\bin; its name is therefore one plain word (letters, digits,
// ".", "_", "-"), and a command with any other name is refused with
// ERROR_INVALID_NAME.

#include "platform/service/ServiceManager.h"

#include <string>

class CServiceControl {
public:
    CServiceControl();
    virtual ~CServiceControl();
    CServiceControl(const CServiceControl&) = delete;
    CServiceControl& operator=(const CServiceControl&) = delete;

    // Action "Install", "Delete", "Start", "Stop" or "InstallStart", in any
    // case; any other does nothing.
    void ExecCommand(const std::string& serviceName, const std::string& action);

    // Letters, digits, ".", "_" and "-", and not "." or "..".
    static bool IsServiceName(const std::string& serviceName);

    bool InstallService(const std::string& serviceName);
    bool StartService(const std::string& serviceName);
    bool StopService(const std::string& serviceName);
    bool DeleteService(const std::string& serviceName);
    bool IsInstalled(const std::string& serviceName);

private:
    // Waits while the service is in `pending` and shows progress: a new
    // checkpoint within each wait hint.
    void WaitWhile(const kv::service::CServiceHandle& service, kv::service::ServiceStatus& status,
                   std::uint32_t target);

    kv::service::CServiceManager m_scm;
};
