#include "scheduler/ProgramFiles.h"

#include "platform/fs/DriveTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool MakeRunnable(const std::string& suitePath) {
    // Opened without following a link, so that only the file that lies in
    // the upgrade folder itself is changed.
    const int fd = ::open(kv::fs::HostPath(suitePath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        mode_t mode = info.st_mode & 07777;
        if (mode & S_IRUSR)
            mode |= S_IXUSR;
        if (mode & S_IRGRP)
            mode |= S_IXGRP;
        if (mode & S_IROTH)
            mode |= S_IXOTH;
        ok = ::fchmod(fd, mode) == 0;
    }
    ::close(fd);
    return ok;
}
