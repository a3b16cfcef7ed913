/*
 * Reads the system's local time through localtime_r, so concurrent callers do not share one result
 * buffer.
 */
#include "tray/LocalClock.h"

std::tm CLocalClock::Now() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

const CLocalClock& CLocalClock::System() {
    static const CLocalClock clock;
    return clock;
}
