#include "common/SigningText.h"

#include "common/SuiteSettings.h"
#include "platform/registry/Registry.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

const char* DefaultSigningText() {
    return "Kv$1gn!Tx7#Lab09";
}

std::string SigningText() {
    // An installation may give its own text, shared with its laboratory. It
    // signs every message of a run, so it is read once per process (again
    // only when this process wrote the registry or moved to another store).
    struct Cached {
        std::string state;
        std::uint64_t writes = 0;
        std::string text;
        bool valid = false;
    };
    static std::mutex lock;
    static Cached cached;
    const char* env = std::getenv("KAVREN_STATE");
    const std::string state = env ? env : "";
    const std::uint64_t writes = kv::registry::WritesInThisProcess();
    std::lock_guard<std::mutex> guard(lock);
    if (!cached.valid || cached.state != state || cached.writes != writes) {
        cached.text = SuiteSetting("SigningText", DefaultSigningText());
        cached.state = state;
        cached.writes = writes;
        cached.valid = true;
    }
    return cached.text;
}
