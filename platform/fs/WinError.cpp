/*
 * Turns an error number from the kv::win list into its usual one-line text. One switch holds every
 * text. Numbers without a case get the generic form built by the default branch; among them are
 * ERROR_NOT_ENOUGH_MEMORY, ERROR_ALREADY_EXISTS, ERROR_NOT_OWNER and ERROR_SERVICE_SPECIFIC_ERROR.
 * Nothing is cached or shared between calls.
 */
#include "platform/fs/WinError.h"

namespace kv::win {

// Each case label is one of the header's constexpr numbers, so a new case must use a value not
// already listed: two labels with the same number would not compile.
std::string ErrorText(long code) {
    switch (code) {
    // ERROR_SUCCESS is 0, so a zero code reads as the success sentence rather than the generic
    // "Error 0." form.
    case ERROR_SUCCESS:
        return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_INVALID_HANDLE:
        return "The handle is invalid.";
    case ERROR_INVALID_DATA:
        return "The data is invalid.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_DISK_FULL:
        return "There is not enough space on the disk.";
    case ERROR_INVALID_NAME:
        return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_BAD_PATHNAME:
        return "The specified path is invalid.";
    case ERROR_BUSY:
        return "The requested resource is in use.";
    case ERROR_BAD_EXE_FORMAT:
        return "The program is not a valid application.";
    case ERROR_MORE_DATA:
        return "More data is available.";
    case ERROR_NO_MORE_ITEMS:
        return "No more data is available.";
    case ERROR_BADDB:
        return "The configuration registry database is corrupt.";
    case ERROR_BADKEY:
        return "The configuration registry key is invalid.";
    case ERROR_REGISTRY_IO_FAILED:
        return "An I/O operation initiated by the registry failed.";
    case ERROR_KEY_DELETED:
        // Adjacent string literals join at compile time into one sentence, as in the other long
        // texts below.
        return "Illegal operation attempted on a registry key that has been marked for "
               "deletion.";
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
    // Any other number is printed in decimal with its sign: 42 gives "Error 42." and -1 gives
    // "Error -1.".
    default:
        return "Error " + std::to_string(code) + ".";
    }
}

} // namespace kv::win
