/*
 * Sets up the account the desktop programs run as in the tests: nothing when the tests are not
 * root; otherwise "nobody", with the build's programs, the tray tests' folder and the scratch
 * folder opened to it and the scratch tree given to it.
 */
#include "tests/tray/program/DesktopUser.h"

#include "tests/support/OtherAccount.h"

#include <filesystem>
#include <unistd.h>

namespace kv::test {

bool PrepareDesktopUser(const std::string& scratch, const std::string& build, const passwd*& user) {
    user = nullptr;
    if (::geteuid() != 0)
        return true;
    user = ::getpwnam("nobody");
    if (!user)
        return false;
    OtherAccount::OpenPathTo(build + "/bin");
    OtherAccount::OpenPathTo(KAVREN_SOURCE_DIR "/tests/tray/program");
    OtherAccount::OpenPathTo(scratch);
    std::error_code ec;
    ::lchown(scratch.c_str(), user->pw_uid, user->pw_gid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch, ec))
        ::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid);
    return true;
}

} // namespace kv::test
