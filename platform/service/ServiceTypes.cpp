#include "platform/service/ServiceTypes.h"

namespace kv::service {

namespace {
thread_local long t_lastError = ERROR_SUCCESS;
}

Status Status::Error(long code, std::string_view detail) {
    SetLastError(code);
    Status status{code, ErrorText(code)};
    if (!detail.empty())
        status.text += std::string(" (") + std::string(detail) + ")";
    return status;
}

std::string ErrorText(long code) {
    switch (code) {
    case ERROR_SUCCESS:
        return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_INVALID_HANDLE:
        return "The handle is invalid.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_INVALID_NAME:
        return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_BAD_EXE_FORMAT:
        return "The program is not a valid application.";
    case ERROR_INVALID_SERVICE_CONTROL:
        return "The requested control is not valid for this service.";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
        return "The service did not respond to the start or control request in a timely "
               "fashion.";
    case ERROR_SERVICE_ALREADY_RUNNING:
        return "An instance of the service is already running.";
    case ERROR_SERVICE_DISABLED:
        return "The service cannot be started, either because it is disabled or because it has "
               "no enabled devices associated with it.";
    case ERROR_SERVICE_DOES_NOT_EXIST:
        return "The specified service does not exist as an installed service.";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
        return "The service cannot accept control messages at this time.";
    case ERROR_SERVICE_NOT_ACTIVE:
        return "The service has not been started.";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
        return "The service process could not connect to the service controller.";
    case ERROR_PROCESS_ABORTED:
        return "The process terminated unexpectedly.";
    case ERROR_SERVICE_MARKED_FOR_DELETE:
        return "The specified service has been marked for deletion.";
    case ERROR_SERVICE_EXISTS:
        return "The specified service already exists.";
    default:
        return "Error " + std::to_string(code) + ".";
    }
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
    default:
        return "UNKNOWN";
    }
}

std::string_view StartTypeName(std::uint32_t startType) {
    switch (startType) {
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
