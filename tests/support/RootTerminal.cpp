/*
 * Plays a terminal session with three processes: the test holds the pseudo-terminal's master side,
 * and a forked shell leads a new session on the slave side. The shell forks the job into a
 * foreground process group of its own. Three pipes run back from the shell: started carries the
 * job's pid once, status carries the job's wait status once it ends, and hold keeps the shell
 * alive until the object closes its write end. Shown drains terminal output into m_shown without
 * blocking, and WaitJob and WaitShown poll in 20 ms steps.
 */
#include "tests/support/RootTerminal.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kv::test {

namespace {

// Loops because a pipe read may return fewer bytes than asked; false on end of file or an error
// before size bytes arrive.
bool ReadAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

RootTerminal::RootTerminal() {
    m_terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // A terminal that cannot be granted or unlocked leaves m_terminal at -1, so Start returns
    // false.
    if (m_terminal >= 0 && (::grantpt(m_terminal) != 0 || ::unlockpt(m_terminal) != 0)) {
        ::close(m_terminal);
        m_terminal = -1;
    }
}

RootTerminal::~RootTerminal() {
    // A negative pid signals the job's whole process group, which the job leads.
    if (m_job > 0 && !m_ended)
        ::kill(-m_job, SIGKILL);
    // Closing hold ends the shell's read loop, so the shell exits and the waitpid below returns.
    if (m_hold >= 0)
        ::close(m_hold);
    if (m_shell > 0)
        ::waitpid(m_shell, nullptr, 0);
    if (m_status >= 0)
        ::close(m_status);
    if (m_terminal >= 0)
        ::close(m_terminal);
}

bool RootTerminal::Start(const std::string& program, const std::vector<std::string>& args) {
    // A second Start on the same object is refused.
    if (m_terminal < 0 || m_shell > 0)
        return false;
    const char* side = ::ptsname(m_terminal);
    int status[2], hold[2], started[2];
    if (side == nullptr || ::pipe2(status, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0 ||
        ::pipe2(started, O_CLOEXEC) != 0)
        return false;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    m_shell = ::fork();
    if (m_shell == 0) {
        ::close(status[0]);
        ::close(hold[1]);
        ::close(started[0]);
        ::setsid();
        // Opening the slave after setsid, without O_NOCTTY, makes it the new session's controlling
        // terminal.
        const int tty = ::open(side, O_RDWR); // the session's terminal from now on
        if (tty < 0)
            ::_exit(127);
        // The job makes itself a process group and takes the foreground. SIGTTOU is ignored around
        // tcsetpgrp, because a process outside the foreground group that calls it would otherwise
        // be stopped.
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::signal(SIGTTOU, SIG_IGN);
            ::tcsetpgrp(tty, ::getpid());
            ::signal(SIGTTOU, SIG_DFL);
            for (int fd = 0; fd < 3; ++fd)
                ::dup2(tty, fd);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::setpgid(job, job);
        // The pid is sent before the wait, so Start can return while the job is still running.
        [[maybe_unused]] ssize_t n = ::write(started[1], &job, sizeof job);
        int ended = 0;
        ::waitpid(job, &ended, 0);
        // The prompt again: the shell has the terminal's foreground back.
        ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(tty, ::getpgrp());
        // The status is written only after the shell has taken the foreground back, so once
        // WaitJob returns, the terminal is in its next-prompt state.
        n = ::write(status[1], &ended, sizeof ended);
        char byte;
        // Blocks until the object closes m_hold and read returns 0, so the shell outlives the job.
        while (::read(hold[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(status[1]);
    ::close(hold[0]);
    ::close(started[1]);
    m_status = status[0];
    m_hold = hold[1];
    // told is false when the shell ended before it wrote the pid.
    const bool told = m_shell > 0 && ReadAll(started[0], &m_job, sizeof m_job);
    ::close(started[0]);
    return told;
}

std::optional<int> RootTerminal::WaitJob(int seconds) {
    // Once the job has ended, later calls return the stored status without polling.
    if (m_ended || m_status < 0)
        return m_ended;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // Draining the output each round keeps the job from blocking on a full terminal buffer.
        Shown(); // a job that fills the screen is not held up
        struct pollfd ready {
            m_status, POLLIN, 0
        };
        if (::poll(&ready, 1, 20) > 0) {
            int ended = 0;
            // If this read fails, m_ended is returned unchanged, which is empty when no status
            // arrived.
            if (ReadAll(m_status, &ended, sizeof ended))
                m_ended = ended;
            return m_ended;
        }
        if (std::chrono::steady_clock::now() > until)
            return std::nullopt;
    }
}

void RootTerminal::Type(const std::string& keys) const {
    [[maybe_unused]] const ssize_t n = ::write(m_terminal, keys.data(), keys.size());
}

const std::string& RootTerminal::Shown() {
    char chunk[4096];
    for (;;) {
        struct pollfd ready {
            m_terminal, POLLIN, 0
        };
        // With a zero timeout this stops as soon as no byte is waiting; POLLHUP without POLLIN
        // stops it as well.
        if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0)
            break;
        const ssize_t n = ::read(m_terminal, chunk, sizeof chunk);
        if (n <= 0)
            break;
        m_shown.append(chunk, static_cast<std::size_t>(n));
    }
    return m_shown;
}

bool RootTerminal::WaitShown(const std::string& text, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Each round drains the output first and then waits up to 20 ms for more, so the deadline is
    // checked about every 20 ms.
    while (Shown().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        struct pollfd ready {
            m_terminal, POLLIN, 0
        };
        ::poll(&ready, 1, 20);
    }
    return true;
}

} // namespace kv::test
