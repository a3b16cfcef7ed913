#pragma once
// Another process that holds a file the way a practice system would while
// it writes it: open for writing, open for reading only, or with a byte
// range locked. The child does only system calls between fork and _exit.

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {

class CFileHolder {
public:
    enum class Hold {
        Writing, // open for writing, no lock
        Reading, // open for reading only
        // Open for reading only with the range read-locked: a lock that an
        // exclusive lock would conflict with, on an open that is no writer.
        RangeLock, // open-file-description lock
        PosixLock, // process-associated lock
    };

    CFileHolder() = default;
    ~CFileHolder() { Stop(); }
    CFileHolder(const CFileHolder&) = delete;
    CFileHolder& operator=(const CFileHolder&) = delete;

    // True once the child holds the file.
    bool Start(const std::string& hostPath, Hold how, off_t offset = 0, off_t length = 0) {
        int ready[2], release[2];
        if (::pipe(ready) != 0)
            return false;
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return false;
        }
        const char* path = hostPath.c_str();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path, how == Hold::Writing ? O_WRONLY : O_RDONLY);
            bool held = fd >= 0;
            if (held && (how == Hold::RangeLock || how == Hold::PosixLock)) {
                struct flock lock {};
                lock.l_type = F_RDLCK;
                lock.l_whence = SEEK_SET;
                lock.l_start = offset;
                lock.l_len = length;
                held = ::fcntl(fd, how == Hold::RangeLock ? F_OFD_SETLK : F_SETLK, &lock) == 0;
            }
            const char answer = held ? '1' : '0';
            (void)!::write(ready[1], &answer, 1);
            char c;
            (void)!::read(release[0], &c, 1); // until the parent lets go (or dies)
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char answer = '0';
        const bool ok = m_pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
        if (!ok)
            Stop();
        return ok;
    }

    void Stop() {
        if (m_release >= 0) {
            ::close(m_release);
            m_release = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

} // namespace kv::test
