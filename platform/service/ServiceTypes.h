#pragma once
// The vocabulary of the service manager stand-in: states, controls, access
// rights, start types and the error codes that callers test. The numbers are
// the published ones of the suite's original platform, because the suite's
// code compares against them and logs them.

#include "platform/fs/WinError.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::service {

// Error numbers and their texts (ERROR_*, ErrorText).
using namespace kv::win;

// Service type.
inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;

// States.
inline constexpr std::uint32_t SERVICE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_START_PENDING = 2;
inline constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr std::uint32_t SERVICE_RUNNING = 4;
inline constexpr std::uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr std::uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr std::uint32_t SERVICE_PAUSED = 7;

// Control codes; 128 to 255 are the service's own.
inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr std::uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr std::uint32_t SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr std::uint32_t SERVICE_CONTROL_PARAMCHANGE = 6;
inline constexpr std::uint32_t SERVICE_USER_CONTROL_FIRST = 128;
inline constexpr std::uint32_t SERVICE_USER_CONTROL_LAST = 255;

// Controls a service says it accepts.
inline constexpr std::uint32_t SERVICE_ACCEPT_STOP = 0x1;
inline constexpr std::uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
inline constexpr std::uint32_t SERVICE_ACCEPT_SHUTDOWN = 0x4;

// Start types and error control.
inline constexpr std::uint32_t SERVICE_AUTO_START = 2;
inline constexpr std::uint32_t SERVICE_DEMAND_START = 3;
inline constexpr std::uint32_t SERVICE_DISABLED = 4;
inline constexpr std::uint32_t SERVICE_ERROR_NORMAL = 1;

// Access rights of the manager and of a service handle.
using Access = std::uint32_t;
inline constexpr Access SC_MANAGER_CONNECT = 0x0001;
inline constexpr Access SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr Access SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr Access SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr Access SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr Access SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr Access SERVICE_QUERY_STATUS = 0x0004;
inline constexpr Access SERVICE_START = 0x0010;
inline constexpr Access SERVICE_STOP = 0x0020;
inline constexpr Access SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr Access SERVICE_INTERROGATE = 0x0080;
inline constexpr Access SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr Access SERVICE_DELETE = 0x10000;
inline constexpr Access SERVICE_ALL_ACCESS = 0xF01FF;

// The outcome of a call: a code of the list above (0 for success) and a text
// for logs and consoles.
struct Status {
    long code = ERROR_SUCCESS;
    std::string text;

    bool ok() const { return code == ERROR_SUCCESS; }
    static Status Success() { return {}; }
    // The code with its usual text and the detail after it when given. Also
    // sets the calling thread's last error, as the original platform does.
    static Status Error(long code, std::string_view detail = {});
};

// The usual one-line text of an error code.

// The calling thread's last error: the code of the last failed call of this
// layer (calls that succeed leave it alone, as on the original platform).
long GetLastError();
void SetLastError(long code);

// What a service reports and what queries return.
struct ServiceStatus {
    std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t currentState = SERVICE_STOPPED;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
};

// A service's entry in the service database.
struct ServiceConfig {
    std::string name;
    std::string displayName;
    std::string description;
    // The program: a suite path ("c:\xav\bin\KvScheduler.exe") or a host
    // path, blanks included. Arguments only after a program in double
    // quotes: "\"c:\xav\bin\KvTestService.exe\" slowstart".
    std::string imagePath;
    std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t startType = SERVICE_DEMAND_START;
    std::uint32_t errorControl = SERVICE_ERROR_NORMAL;
    std::string account = "LocalSystem";
};

// Names for consoles: "RUNNING", "STOP_PENDING", ...
std::string_view StateName(std::uint32_t state);
std::string_view StartTypeName(std::uint32_t startType);

} // namespace kv::service
