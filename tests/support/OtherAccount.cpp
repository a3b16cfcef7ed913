/*
 * Plays the account "nobody" for tests: Run forks, drops root in the child and hands back the
 * body's result as the exit code, OpenPathTo adds the others' search bit to host folders, and
 * TestSuiteGroup sets KAVREN_GROUP while it lives.
 */
#include "tests/support/OtherAccount.h"

#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {
namespace {

bool Nobody(uid_t& uid, gid_t& gid) {
    const struct passwd* pw = ::getpwnam("nobody");
    if (!pw)
        return false;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    return true;
}

} // namespace

bool OtherAccount::Available(std::string* why) {
    uid_t uid;
    gid_t gid;
    if (::geteuid() != 0) {
        if (why)
            *why = "the tests do not run as root";
        return false;
    }
    if (!Nobody(uid, gid)) {
        if (why)
            *why = "the machine has no account \"nobody\"";
        return false;
    }
    return true;
}

int OtherAccount::Run(const std::function<int()>& body, std::optional<gid_t> group) {
    uid_t uid;
    gid_t gid;
    if (!Nobody(uid, gid))
        return -1;
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // With a group the child keeps exactly that one supplementary group; without one,
        // setgroups gets a count of 0 and the array is not used.
        const gid_t groups[1] = {group ? *group : gid};
        if (::setgroups(group ? 1 : 0, groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Codes above 125 mean failure (126 when changing account failed), so a body result of 126 or
    // more also comes back as -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 125)
        return -1;
    return WEXITSTATUS(status);
}

void OtherAccount::OpenPathTo(const std::string& hostFolder) {
    std::string path = hostFolder;
    // Walks up one component at a time: "/a/b" is checked, then "/a"; the root "/" is never
    // touched.
    while (path.size() > 1) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0)
            ::chmod(path.c_str(), (st.st_mode & 07777) | S_IXOTH);
        const auto slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0)
            break;
        path.resize(slash);
    }
}

TestSuiteGroup::TestSuiteGroup() {
    ::setenv("KAVREN_GROUP", std::to_string(kTestSuiteGroup).c_str(), 1);
}

TestSuiteGroup::~TestSuiteGroup() {
    ::unsetenv("KAVREN_GROUP");
}

} // namespace kv::test
