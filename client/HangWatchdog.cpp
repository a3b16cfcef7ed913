/*
 * Runs a detached thread that ends the process once the logger's line count has stayed unchanged
 * for a set number of polls. The poll period and that number come from environment variables, with
 * defaults.
 */
#include "client/HangWatchdog.h"

#include "common/Logger.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

long Setting(const char* name, long fallback) {
    const char* text = std::getenv(name);
    // Unset, non-numeric, zero or negative text falls back to the default, since atol gives 0 for
    // text that is no number.
    const long value = text ? std::atol(text) : 0;
    return value > 0 ? value : fallback;
}

} // namespace

void StartHangWatchdog() {
    std::thread(HangWatchdog).detach();
}

void HangWatchdog() {
    const auto poll = std::chrono::milliseconds(Setting("KAVREN_WATCHDOG_POLL_MS", 500));
    const long pollsAllowed = Setting("KAVREN_WATCHDOG_POLLS", 600);
    CLogger* log = CLogger::GetInstance();
    uint32_t last = 0;
    long unchanged = 0;
    for (;;) {
        const uint32_t count = log->getLineCount();
        std::this_thread::sleep_for(poll);
        // With the defaults this means 600 unchanged polls of 500 ms, about 300 seconds.
        if (count != last) {
            last = count;
            unchanged = 0;
        } else if (++unchanged >= pollsAllowed) {
            break;
        }
    }
    log->WriteVinfo("Hang detected. Committing harikiri.");
    log->Close();
    std::fflush(stdout);
    ::_exit(10); // at once: no destructor, no mutex release, no configuration write
}
