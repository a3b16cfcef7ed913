/*
 * Reads each test setting from the environment once, then counts calls in statics: a count
 * reaching its target makes the process SIGKILL itself, and writes past an allowance report a full
 * disk.
 */
#include "platform/fs/FaultHooks.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace kv::fs {
namespace {

// Unset or empty gives -1; non-numeric text gives 0, which turns KILL_AT off but makes every write
// fail.
long Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : -1;
}

} // namespace

void FaultPoint() {
    static const long killAt = Setting("KAVREN_TEST_KILL_AT");
    static long passed = 0;
    if (killAt > 0 && ++passed == killAt)
        ::kill(::getpid(), SIGKILL);
}

void FaultPoint(const char* name) {
    FaultPoint();
    static const std::string aim = [] {
        const char* value = std::getenv("KAVREN_TEST_KILL_POINT");
        return std::string(value != nullptr ? value : "");
    }();
    const size_t colon = aim.find(':');
    if (aim.empty() || aim.substr(0, colon) != name)
        return;
    static const long at =
        colon == std::string::npos ? 1 : std::strtol(aim.c_str() + colon + 1, nullptr, 10);
    static long passed = 0;
    if (++passed == at)
        ::kill(::getpid(), SIGKILL);
}

// With FAIL_WRITES=2, the first two calls return false and the third and later ones return true.
bool InjectedDiskFull() {
    static const long allowed = Setting("KAVREN_TEST_FAIL_WRITES");
    static long writes = 0;
    return allowed >= 0 && ++writes > allowed;
}

} // namespace kv::fs
