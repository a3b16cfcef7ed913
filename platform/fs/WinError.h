#pragma once
// The other platform's error numbers that the suite's code compares and
// logs, with their usual one-line texts: one list for every part of the
// platform layer that answers with them.

#include <string>

namespace kv::win {

inline constexpr long ERROR_SUCCESS = 0;
inline constexpr long ERROR_FILE_NOT_FOUND = 2;
inline constexpr long ERROR_ACCESS_DENIED = 5;
inline constexpr long ERROR_INVALID_HANDLE = 6;
inline constexpr long ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr long ERROR_INVALID_DATA = 13;
inline constexpr long ERROR_INVALID_PARAMETER = 87;
inline constexpr long ERROR_DISK_FULL = 112;
inline constexpr long ERROR_INVALID_NAME = 123;
inline constexpr long ERROR_BAD_PATHNAME = 161;
inline constexpr long ERROR_BUSY = 170;
inline constexpr long ERROR_ALREADY_EXISTS = 183;
inline constexpr long ERROR_BAD_EXE_FORMAT = 193;
inline constexpr long ERROR_MORE_DATA = 234;
inline constexpr long ERROR_NO_MORE_ITEMS = 259;
inline constexpr long ERROR_NOT_OWNER = 288;
inline constexpr long ERROR_BADDB = 1009;
inline constexpr long ERROR_BADKEY = 1010;
inline constexpr long ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr long ERROR_KEY_DELETED = 1018;
inline constexpr long ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr long ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr long ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr long ERROR_SERVICE_DISABLED = 1058;
inline constexpr long ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr long ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr long ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr long ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr long ERROR_SERVICE_SPECIFIC_ERROR = 1066;
inline constexpr long ERROR_PROCESS_ABORTED = 1067;
inline constexpr long ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr long ERROR_SERVICE_EXISTS = 1073;

// The usual text of an error number ("Error <n>." for one not listed).
std::string ErrorText(long code);

} // namespace kv::win
