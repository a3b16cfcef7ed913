#include "platform/fs/FaultHooks.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace kv::fs {
namespace {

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

bool InjectedDiskFull() {
    static const long allowed = Setting("KAVREN_TEST_FAIL_WRITES");
    static long writes = 0;
    return allowed >= 0 && ++writes > allowed;
}

} // namespace kv::fs
