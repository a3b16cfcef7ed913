#include "platform/fs/FileLock.h"

#include "platform/fs/DriveTree.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::fs {
namespace {

struct DirCloser {
    void operator()(DIR* d) const noexcept {
        if (d)
            ::closedir(d);
    }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool IsNumber(const char* name) {
    if (!*name)
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// The access mode of one descriptor, from the "flags:" line of its fdinfo.
bool OpenForWriting(const std::string& fdinfo) {
    int fd = ::open(fdinfo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    const char* flags = std::strstr(text, "flags:");
    if (!flags)
        return false;
    const unsigned long value = std::strtoul(flags + 6, nullptr, 8);
    return (value & O_ACCMODE) != O_RDONLY;
}

// Whether any descriptor of `pid` open for writing refers to the file.
// A process whose descriptors this one may not see is passed over.
bool ProcessWrites(const char* pid, const struct stat& file) {
    const std::string base = std::string("/proc/") + pid;
    DirPtr fds(::opendir((base + "/fd").c_str()));
    if (!fds)
        return false;
    const int dirFd = ::dirfd(fds.get());
    while (const dirent* e = ::readdir(fds.get())) {
        if (!IsNumber(e->d_name))
            continue;
        struct stat st;
        if (::fstatat(dirFd, e->d_name, &st, 0) != 0)
            continue;
        if (st.st_dev != file.st_dev || st.st_ino != file.st_ino)
            continue;
        if (OpenForWriting(base + "/fdinfo/" + e->d_name))
            return true;
    }
    return false;
}

bool AnyProcessWrites(const struct stat& file) {
    DirPtr proc(::opendir("/proc"));
    if (!proc)
        return false;
    while (const dirent* e = ::readdir(proc.get()))
        if (IsNumber(e->d_name) && ProcessWrites(e->d_name, file))
            return true;
    return false;
}

} // namespace

CUnsharedFile::~CUnsharedFile() {
    Close();
}

void CUnsharedFile::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Result CUnsharedFile::Open(std::string_view suitePath) {
    Close();
    const std::string host = HostPath(suitePath);
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return FromErrno(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        Result r = FromErrno(errno);
        ::close(fd);
        return r;
    }
    // Opened read-only, this descriptor is never one of the writers found.
    if (S_ISREG(st.st_mode) && AnyProcessWrites(st)) {
        ::close(fd);
        return {kSharingViolation, "the file is open for writing in another process"};
    }
    m_fd = fd;
    return {};
}

Result CUnsharedFile::TestLock(int64_t offset, int64_t length) const {
    if (m_fd < 0)
        return {kGeneralFailure, "the file is not open"};
    // A length of 0 would mean "to the end and beyond" here; on the other
    // platform it locks nothing.
    if (length <= 0)
        return {};
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    // Asking is enough: a lock that could be taken would be released at
    // once, and F_OFD_GETLK sees the locks of other processes and of other
    // open files of this one alike.
    if (::fcntl(m_fd, F_OFD_GETLK, &lock) != 0)
        return FromErrno(errno);
    if (lock.l_type != F_UNLCK)
        return {kLockViolation, "the range is locked by another holder"};
    return {};
}

} // namespace kv::fs
