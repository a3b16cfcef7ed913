#include "platform/fs/SuiteGroup.h"

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <unistd.h>
#include <vector>

namespace kv::fs {

std::string SuiteGroupName() {
    const char* name = std::getenv("KAVREN_GROUP");
    return name && *name ? name : "kavren";
}

std::optional<gid_t> SuiteGroupId() {
    const std::string name = SuiteGroupName();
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

void GiveToSuiteGroup(int fd) {
    if (auto gid = SuiteGroupId())
        (void)!::fchown(fd, static_cast<uid_t>(-1), *gid);
}

void GiveToSuiteGroup(const std::string& hostPath) {
    if (auto gid = SuiteGroupId())
        (void)!::lchown(hostPath.c_str(), static_cast<uid_t>(-1), *gid);
}

} // namespace kv::fs
