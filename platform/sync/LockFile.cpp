#include "platform/sync/LockFile.h"

#include "platform/fs/File.h"
#include "platform/fs/SuiteGroup.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kv::sync {

namespace {

constexpr off_t kExistsByte = 0;
constexpr off_t kOwnerByte = 1;
constexpr off_t kGateByte = 2;

int Lock(int fd, int command, short type, off_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    lock.l_pid = 0; // must be 0 for open-file-description locks
    for (;;) {
        if (fcntl(fd, command, &lock) == 0)
            return 0;
        if (errno != EINTR)
            return errno == EACCES ? EAGAIN : errno;
    }
}

} // namespace

CLockFile::~CLockFile() {
    Close();
}

int CLockFile::Open(const std::string& path) {
    Close();
    // The folder is shared by the suite's group, so a symbolic link planted
    // there is not followed.
    // The lock file of a mutex is another account's as often as not.
    m_fd = kv::fs::OpenOrMake(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (m_fd < 0)
        return errno;
    // Mutexes are shared between the suite's programs running as different
    // accounts of its group (the tray program as the desktop user, the
    // services as root), never with other accounts: a lock file that anyone
    // could open would let anyone hold the mutex. A file that an earlier
    // version made open to all is put right by its owner.
    struct stat st {};
    if (fstat(m_fd, &st) == 0 && st.st_uid == geteuid()) {
        kv::fs::GiveToSuiteGroup(m_fd);
        fchmod(m_fd, 0660);
    }
    return 0;
}

void CLockFile::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int CLockFile::LockGate() {
    return Lock(m_fd, F_OFD_SETLKW, F_WRLCK, kGateByte);
}

void CLockFile::UnlockGate() {
    Lock(m_fd, F_OFD_SETLK, F_UNLCK, kGateByte);
}

int CLockFile::HoldShared() {
    return Lock(m_fd, F_OFD_SETLKW, F_RDLCK, kExistsByte);
}

bool CLockFile::OthersHold() const {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kExistsByte;
    lock.l_len = 1;
    if (fcntl(m_fd, F_OFD_GETLK, &lock) != 0)
        return false;
    return lock.l_type != F_UNLCK;
}

int CLockFile::TryOwn() {
    return Lock(m_fd, F_OFD_SETLK, F_WRLCK, kOwnerByte);
}

int CLockFile::OwnWaiting() {
    return Lock(m_fd, F_OFD_SETLKW, F_WRLCK, kOwnerByte);
}

int CLockFile::OwnBefore(std::chrono::steady_clock::time_point deadline) {
    // Record locks have no timed wait, so a bounded wait polls with short
    // sleeps that grow to 10 ms; an unbounded one blocks in the kernel.
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        int rc = TryOwn();
        if (rc != EAGAIN)
            return rc;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return EAGAIN;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

void CLockFile::Disown() {
    Lock(m_fd, F_OFD_SETLK, F_UNLCK, kOwnerByte);
}

bool CLockFile::HasMark() const {
    struct stat st {};
    return fstat(m_fd, &st) == 0 && st.st_size > 0;
}

void CLockFile::WriteMark() {
    const std::string mark = std::to_string(getpid()) + "\n";
    if (ftruncate(m_fd, 0) == 0)
        (void)!pwrite(m_fd, mark.data(), mark.size(), 0);
}

void CLockFile::ClearMark() {
    (void)!ftruncate(m_fd, 0);
}

} // namespace kv::sync
