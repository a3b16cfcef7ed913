/*
 * Builds call outcomes, keeps each thread's last error and names states and start types for
 * consoles. Status::Error stores its code as the thread's last error, so GetLastError returns it
 * after any failed call.
 */
#include "platform/service/ServiceTypes.h"

namespace kv::service {

namespace {
// Per thread, so one thread's failure never shows in another's GetLastError; it starts at success.
thread_local long t_lastError = ERROR_SUCCESS;
}

Status Status::Error(long code, std::string_view detail) {
    SetLastError(code);
    Status status{code, ErrorText(code)};
    // A detail "x" gives ErrorText(code) followed by " (x)"; an empty detail adds nothing.
    if (!detail.empty())
        status.text += std::string(" (") + std::string(detail) + ")";
    return status;
}

long GetLastError() {
    return t_lastError;
}

void SetLastError(long code) {
    t_lastError = code;
}

std::string_view StateName(std::uint32_t state) {
    switch (state) {
    case SERVICE_STOPPED:
        return "STOPPED";
    case SERVICE_START_PENDING:
        return "START_PENDING";
    case SERVICE_STOP_PENDING:
        return "STOP_PENDING";
    case SERVICE_RUNNING:
        return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
        return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
        return "PAUSE_PENDING";
    case SERVICE_PAUSED:
        return "PAUSED";
    // Any other value, custom or corrupt, prints as "UNKNOWN" instead of failing.
    default:
        return "UNKNOWN";
    }
}

std::string_view StartTypeName(std::uint32_t startType) {
    switch (startType) {
    // Start types 0 and 1 have no constants here, so their numbers are matched directly.
    case 0:
        return "BOOT_START";
    case 1:
        return "SYSTEM_START";
    case SERVICE_AUTO_START:
        return "AUTO_START";
    case SERVICE_DEMAND_START:
        return "DEMAND_START";
    case SERVICE_DISABLED:
        return "DISABLED";
    default:
        return "UNKNOWN";
    }
}

} // namespace kv::service
