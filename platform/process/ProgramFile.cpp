/*
 * Decides whether a host file may be started, by one stat of it and then checks in a fixed order:
 * it exists, is a regular file, has an accepted owner, has one name unless root owns it, has no
 * group or other write bit, and the caller may execute it (read it, for a batch file). The first
 * check that fails gives the result. Each check of a file not owned by root looks up the
 * installing account again.
 */
#include "platform/process/ProgramFile.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/WinError.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kv::process {

namespace {

constexpr const char* kInstallRoot = "c:\\xav";

Result Refused(std::string reason) {
    return Result{kv::win::ERROR_ACCESS_DENIED, std::move(reason)};
}

bool MayOwnPrograms(uid_t owner) {
    if (owner == 0)
        return true;
    if (uid_t installer; InstallingAccount(installer) && owner == installer)
        return true;
    const uid_t self = ::geteuid();
    return self != 0 && owner == self;
}

} // namespace

bool InstallingAccount(uid_t& account) {
    struct stat st {};
    // A missing install root, or one that is not a folder, leaves no installing account, so only
    // root's files and a non-root caller's own files pass the owner check.
    if (::stat(kv::fs::HostPath(kInstallRoot).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    account = st.st_uid;
    return true;
}

bool IsInstallingAccount() {
    const uid_t self = ::geteuid();
    uid_t installer;
    return self == 0 || (InstallingAccount(installer) && self == installer);
}

Result CheckProgramFile(const std::string& hostPath, bool batch) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0)
        return Result{kv::win::ERROR_FILE_NOT_FOUND, "not found"};
    if (!S_ISREG(st.st_mode))
        return Refused("not a file");
    if (!MayOwnPrograms(st.st_uid))
        return Refused("owned by account " + std::to_string(st.st_uid) +
                       ", not by the installing account");
    // Another name of an account's file may stand where its group or
    // another account writes, and be the file someone filled there. Root's
    // files with several names (a system's programs) only root changes.
    if (st.st_uid != 0 && st.st_nlink > 1)
        return Refused("it has more than one name");
    if (st.st_mode & S_IWGRP)
        return Refused("writable by its group");
    if (st.st_mode & S_IWOTH)
        return Refused("writable by other accounts");
    // access() checks with the real user and group ids, not the effective ones.
    if (::access(hostPath.c_str(), batch ? R_OK : X_OK) != 0)
        return Refused(batch ? "not readable" : "not executable");
    return {};
}

} // namespace kv::process
