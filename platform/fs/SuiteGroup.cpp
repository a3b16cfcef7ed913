#include "platform/fs/SuiteGroup.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <cstdlib>
#include <grp.h>
#include <unistd.h>
#include <vector>

namespace kv::fs {

std::string SuiteGroupName() {
    const char* name = std::getenv("KAVREN_GROUP");
    return name && *name ? name : "kavren";
}

namespace {

std::optional<gid_t> LookUp(const std::string& name) {
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(name.c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0' && !name.empty())
        return static_cast<gid_t>(number);
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->gr_gid;
}

} // namespace

std::optional<gid_t> SuiteGroupId() {
    // Every file the suite writes asks for the group, and a lookup by name
    // goes through the machine's whole user database (files, then each
    // userdb folder) each time. The answer is kept for a few seconds: long
    // enough for a collection's thousands of files, short enough that a group
    // made while a program runs is soon seen.
    using Clock = std::chrono::steady_clock;
    static std::mutex lock;
    static std::string cachedName;
    static std::optional<gid_t> cachedId;
    static Clock::time_point cachedAt;
    const std::string name = SuiteGroupName();
    const Clock::time_point now = Clock::now();
    std::lock_guard guard(lock);
    if (name != cachedName || now - cachedAt > std::chrono::seconds(5) || cachedAt == Clock::time_point()) {
        cachedId = LookUp(name);
        cachedName = name;
        cachedAt = now;
    }
    return cachedId;
}

void GiveToSuiteGroup(int fd) {
    if (auto gid = SuiteGroupId())
        (void)!::fchown(fd, static_cast<uid_t>(-1), *gid);
}

void GiveToSuiteGroup(const std::string& hostPath) {
    if (auto gid = SuiteGroupId())
        (void)!::lchown(hostPath.c_str(), static_cast<uid_t>(-1), *gid);
}

} // namespace kv::fs
