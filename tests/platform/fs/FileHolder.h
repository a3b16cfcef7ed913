#pragma once
// Another process that holds a file the way a practice system would while
// it writes it: open for writing, open for reading only, or with a byte
// range locked. The child does only system calls between fork and _exit.
// It is ended by a signal rather than by the end of a pipe: a later holder
// inherits the pipes of the earlier ones, so an end would never be seen.

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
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
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        const char* path = hostPath.c_str();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
            ::close(ready[0]);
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
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char answer = '0';
        const bool ok = m_pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
        if (!ok)
            Stop();
        return ok;
    }

    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

} // namespace kv::test
