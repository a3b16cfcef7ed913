#include "scheduler/ProgramFiles.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/SuiteGroup.h"
#include "platform/process/ProgramFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the file that lies at the path itself the suite's group and
// `mode`: opened without following a link, so that a link planted in the
// upgrade folder changes nothing elsewhere.
bool ChangeMode(const std::string& suitePath, mode_t mode) {
    const int fd =
        ::open(kv::fs::HostPath(suitePath).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // The group that runs the suite's programs (the desktop user's tray
    // program among them), whoever wrote the file; the mode after the
    // group, which a change of group may clear bits of.
    if (ok)
        kv::fs::GiveToSuiteGroup(fd);
    if (ok)
        ok = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool IsRegularFile(const std::string& suitePath) {
    struct stat info {};
    return ::lstat(kv::fs::HostPath(suitePath).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_nlink == 1;
}

bool MakeRunnable(const std::string& suitePath) {
    return ChangeMode(suitePath, kv::process::kProgramFileMode);
}
