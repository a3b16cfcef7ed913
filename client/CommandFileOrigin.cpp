#include "client/CommandFileOrigin.h"

#include "common/InstallRoot.h"

#include "platform/fs/DriveTree.h"

#include <sys/stat.h>
#include <unistd.h>

CCommandFileOrigin::Origin CCommandFileOrigin::Of(const std::string& suitePath,
                                                  bool ownerOnlyWrites) {
    struct stat file {};
    if (::lstat(kv::fs::HostPath(suitePath).c_str(), &file) != 0 || !S_ISREG(file.st_mode))
        return Origin::Foreign;
    bool suites = file.st_uid == ::geteuid() || file.st_uid == 0;
    // The suite's own account (the owner of the install root) collects too,
    // when it runs the client rather than the scheduler service does.
    struct stat root {};
    if (!suites)
        suites = ::stat(kv::fs::HostPath(GetInstallRoot()).c_str(), &root) == 0 &&
                 file.st_uid == root.st_uid;
    if (!suites)
        return Origin::Foreign;
    if (file.st_nlink != 1 || (ownerOnlyWrites && (file.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        return Origin::Altered;
    return Origin::Suite;
}
