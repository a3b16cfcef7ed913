#include "platform/process/RootsSide.h"

#include "platform/fs/WinError.h"
#include "platform/process/TerminalText.h"

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace kv::process {

namespace {

enum class Kind { Null, Terminal, Other };

Kind KindOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == ::makedev(1, 3))
        return Kind::Null;
    return ::isatty(fd) ? Kind::Terminal : Kind::Other;
}

bool SameFile(int a, int b) {
    struct stat sa {
    }, sb{};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The program's own terminal: it is nobody's controlling terminal, so its
// keys send no signal and it hangs up nobody; root's terminal, in its own
// modes, echoes and edits what root types and sends the keys' signals to
// root's side, which passes them on. Whole lines reach the program
// (canonical input, no echo), its output passes unchanged (no output
// processing: root's terminal does its own).
bool OpenTerminal(int like, int& master, int& slave) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0 ||
        (slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
        CloseFd(master);
        return false;
    }
    struct termios modes {};
    if (::tcgetattr(like, &modes) == 0 || ::tcgetattr(slave, &modes) == 0) {
        modes.c_lflag |= ICANON;
        modes.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN | TOSTOP);
        modes.c_oflag &= ~OPOST;
        modes.c_iflag &= ~(IXON | IXOFF | ISTRIP);
        ::tcsetattr(slave, TCSANOW, &modes);
    }
    struct winsize size {};
    if (::ioctl(like, TIOCGWINSZ, &size) == 0)
        ::ioctl(master, TIOCSWINSZ, &size);
    return true;
}

// Whether root's terminal shows UTF-8 (its locale says so).
bool TerminalTakesUtf8() {
    if (std::setlocale(LC_CTYPE, "") == nullptr)
        return false;
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// Writes all of `text` to root's descriptor; false when it takes no more.
bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            struct pollfd wait {
                fd, POLLOUT, 0
            };
            ::poll(&wait, 1, -1);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// One stream of the program's output on its way to root's descriptor.
struct Output {
    int from = -1;
    int to = -1;
    bool pipe = false; // else the program's terminal
    bool escaped = false;
    bool lost = false; // root's descriptor takes nothing more
    CTerminalText text;

    enum class Taken { Some, None, Ended };
    // Copies what the program printed so far; Ended once its end of the
    // stream has gone (or root's side closes a pipe nobody empties).
    Taken Take(std::size_t* taken = nullptr) {
        char chunk[65536];
        const ssize_t n = ::read(from, chunk, sizeof chunk);
        if (taken)
            *taken += n > 0 ? static_cast<std::size_t>(n) : 0;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return Taken::None;
        if (n <= 0) {
            Show(text.Finish());
            return Taken::Ended;
        }
        Show(escaped ? text.Pass({chunk, static_cast<std::size_t>(n)})
                     : std::string(chunk, static_cast<std::size_t>(n)));
        // A pipe that root's side can no longer empty closes, so the
        // program learns it as it would have without root's side.
        return lost && pipe ? Taken::Ended : Taken::Some;
    }
    void Show(const std::string& shown) {
        if (!lost && !shown.empty() && !WriteAll(to, shown))
            lost = true;
    }
};

// What root types (or root's input holds) on its way to the program.
struct Input {
    int to = -1;
    bool terminal = false; // root's input is its terminal
    bool open = false;
    bool ownTerminal = false; // `to` is the program's terminal
    char endOfFile = 4;
    std::string waiting;
};

class CRootsSide {
public:
    CRootsSide(pid_t child, int signals, Input input, std::vector<Output> outputs)
        : m_child(child), m_signals(signals), m_input(std::move(input)),
          m_outputs(std::move(outputs)) {}

    [[noreturn]] void Run() {
        while (!m_ended)
            Turn();
        // What the program printed before it ended; what something it left
        // behind prints later is not root's business, and cannot hold root's
        // side up: no more is taken than a full pipe could hold.
        constexpr std::size_t kLeftAtMost = std::size_t{4} << 20;
        for (Output& output : m_outputs) {
            if (output.from < 0)
                continue;
            ::fcntl(output.from, F_SETFL, ::fcntl(output.from, F_GETFL) | O_NONBLOCK);
            std::size_t taken = 0;
            while (taken < kLeftAtMost && output.Take(&taken) == Output::Taken::Some) {
            }
            output.Show(output.text.Finish());
        }
        if (!m_input.ownTerminal)
            CloseFd(m_input.to);
        for (Output& output : m_outputs)
            CloseFd(output.from);
        EndAs(m_status);
    }

private:
    void Turn() {
        std::vector<pollfd> watched{{m_signals, POLLIN, 0}};
        enum Role { kSignals, kTyped, kToProgram, kOutput };
        std::vector<std::pair<Role, std::size_t>> roles{{kSignals, 0}};
        if (m_input.open && !m_input.waiting.empty()) {
            watched.push_back({m_input.to, POLLOUT, 0});
            roles.emplace_back(kToProgram, 0);
        } else if (m_input.open && (!m_input.terminal || Foreground())) {
            watched.push_back({STDIN_FILENO, POLLIN, 0});
            roles.emplace_back(kTyped, 0);
        }
        for (std::size_t i = 0; i < m_outputs.size(); ++i)
            if (m_outputs[i].from >= 0) {
                watched.push_back({m_outputs[i].from, POLLIN, 0});
                roles.emplace_back(kOutput, i);
            }
        if (::poll(watched.data(), watched.size(), -1) < 0)
            return;
        for (std::size_t k = 0; k < watched.size(); ++k) {
            if (watched[k].revents == 0)
                continue;
            switch (roles[k].first) {
            case kSignals:
                Signalled();
                break;
            case kTyped:
                // A terminal that has hung up reads as endless ends of file.
                if (m_input.terminal && (watched[k].revents & (POLLERR | POLLHUP)) != 0)
                    CloseInput();
                else
                    Typed();
                break;
            case kToProgram:
                PassOn();
                break;
            case kOutput:
                if (Output& output = m_outputs[roles[k].second];
                    output.Take() == Output::Taken::Ended) {
                    // Nobody is left to read the program's terminal.
                    if (!output.pipe && m_input.ownTerminal) {
                        CloseInput();
                        m_input.to = -1;
                    }
                    CloseFd(output.from);
                }
                break;
            }
        }
    }

    // A background job does not read root's terminal: it waits to be
    // brought to the foreground, as any job of root's shell does. A
    // terminal that is not root's side's own has no foreground for it.
    static bool Foreground() {
        const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
        return foreground < 0 || foreground == ::getpgrp();
    }

    void Typed() {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n > 0) {
            m_input.waiting.assign(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 && m_input.terminal && m_input.ownTerminal) {
            // The end-of-file key at root's terminal, passed on as itself.
            m_input.waiting.assign(1, m_input.endOfFile);
        } else {
            CloseInput();
            return;
        }
        PassOn();
    }

    void PassOn() {
        const ssize_t n = ::write(m_input.to, m_input.waiting.data(), m_input.waiting.size());
        if (n > 0)
            m_input.waiting.erase(0, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            CloseInput();
    }

    void CloseInput() {
        m_input.open = false;
        m_input.waiting.clear();
        // The program's terminal is also its output: only a pipe closes.
        if (!m_input.ownTerminal)
            CloseFd(m_input.to);
    }

    void Signalled() {
        struct signalfd_siginfo info {};
        if (::read(m_signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            return;
        const int signal = static_cast<int>(info.ssi_signo);
        if (signal == SIGCHLD) {
            int status = 0;
            if (::waitpid(m_child, &status, WNOHANG) == m_child) {
                m_status = status;
                m_ended = true;
            }
            return;
        }
        if (signal == SIGWINCH) {
            struct winsize size {};
            for (const Output& output : m_outputs)
                if (!output.pipe && output.from >= 0 && ::ioctl(output.to, TIOCGWINSZ, &size) == 0)
                    ::ioctl(output.from, TIOCSWINSZ, &size);
        }
        if (signal == SIGCONT)
            return; // back in the foreground, maybe: the next turn looks
        // The keys of root's terminal and the signals root's shell sends
        // reach the program's process group, as they reach a job's.
        if (::kill(-m_child, signal) != 0)
            ::kill(m_child, signal);
    }

    [[noreturn]] static void EndAs(int status) {
        if (WIFSIGNALED(status)) {
            const int signal = WTERMSIG(status);
            // Ended by the same signal, without a core of root's side.
            const struct rlimit none { 0, 0 };
            ::setrlimit(RLIMIT_CORE, &none);
            ::signal(signal, SIG_DFL);
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, signal);
            ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
            ::raise(signal);
            ::_exit(128 + signal);
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }

    pid_t m_child;
    int m_signals;
    Input m_input;
    std::vector<Output> m_outputs;
    bool m_ended = false;
    int m_status = 0;
};

constexpr std::array kPassedSignals{SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH, SIGCONT};

} // namespace

Result SplitOffRootsSide(bool& split) {
    split = false;
    // A closed standard descriptor reads as /dev/null, so that nothing made
    // below takes its number.
    for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd)
            return {kv::win::ERROR_ACCESS_DENIED, "no /dev/null in place of a closed descriptor"};
    std::array<Kind, 3> kinds{KindOf(0), KindOf(1), KindOf(2)};
    if (kinds[0] == Kind::Null && kinds[1] == Kind::Null && kinds[2] == Kind::Null)
        return {};

    int master = -1, slave = -1;
    int like = -1;
    for (int fd = 0; fd < 3 && like < 0; ++fd)
        if (kinds[fd] == Kind::Terminal)
            like = fd;
    if (like >= 0 && !OpenTerminal(like, master, slave))
        for (Kind& kind : kinds)
            if (kind == Kind::Terminal)
                kind = Kind::Other; // no pseudo-terminal here: pipes do
    // The child's ends: what replaces each standard descriptor; root's.
    std::array<int, 3> childEnd{-1, -1, -1};
    std::array<int, 3> rootEnd{-1, -1, -1};
    const auto fail = [&](const char* what) {
        const int error = errno;
        for (int fd = 0; fd < 3; ++fd) {
            CloseFd(childEnd[fd]);
            CloseFd(rootEnd[fd]);
        }
        CloseFd(master);
        CloseFd(slave);
        return Result{kv::win::ERROR_ACCESS_DENIED,
                      std::string(what) + " for root's side: " + std::strerror(error)};
    };
    for (int fd = 0; fd < 3; ++fd) {
        if (kinds[fd] != Kind::Other)
            continue;
        // Standard output and error that go to the same file share a pipe,
        // so that their lines keep their order.
        if (fd == 2 && kinds[1] == Kind::Other && SameFile(1, 2)) {
            childEnd[2] = ::dup(childEnd[1]);
            if (childEnd[2] < 0)
                return fail("no descriptor");
            continue;
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return fail("no pipe");
        childEnd[fd] = fd == 0 ? ends[0] : ends[1];
        rootEnd[fd] = fd == 0 ? ends[1] : ends[0];
    }

    // Root's side learns of the program's end from SIGCHLD, which an
    // ignoring parent would have the kernel reap away.
    struct sigaction reaped {
    }, inherited{};
    reaped.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &reaped, &inherited);
    sigset_t passed, before;
    sigemptyset(&passed);
    for (int signal : kPassedSignals)
        sigaddset(&passed, signal);
    ::sigprocmask(SIG_BLOCK, &passed, &before);
    const int signals = ::signalfd(-1, &passed, SFD_CLOEXEC);
    const auto undo = [&] {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::sigaction(SIGCHLD, &inherited, nullptr);
    };
    if (signals < 0) {
        undo();
        return fail("no signal descriptor");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(signals);
        undo();
        return fail("no process");
    }
    if (child == 0) {
        ::close(signals);
        undo();
        // Away from root's session and its terminal.
        ::setsid();
        for (int fd = 0; fd < 3; ++fd) {
            if (kinds[fd] == Kind::Terminal)
                ::dup2(slave, fd);
            else if (kinds[fd] == Kind::Other)
                ::dup2(childEnd[fd], fd);
            CloseFd(childEnd[fd]);
            CloseFd(rootEnd[fd]);
        }
        CloseFd(master);
        CloseFd(slave);
        split = true;
        return {};
    }

    // Root's side.
    CloseFd(slave);
    for (int& end : childEnd)
        CloseFd(end);
    ::signal(SIGPIPE, SIG_IGN);
    const bool utf8 = TerminalTakesUtf8();
    Input input;
    if (kinds[0] != Kind::Null) {
        input.open = true;
        input.terminal = ::isatty(STDIN_FILENO);
        input.ownTerminal = kinds[0] == Kind::Terminal;
        input.to = input.ownTerminal ? master : rootEnd[0];
        ::fcntl(input.to, F_SETFL, ::fcntl(input.to, F_GETFL) | O_NONBLOCK);
        struct termios modes {};
        if (input.ownTerminal && ::tcgetattr(STDIN_FILENO, &modes) == 0)
            input.endOfFile = static_cast<char>(modes.c_cc[VEOF]);
    }
    std::vector<Output> outputs;
    const auto add = [&](int from, int to, bool pipe) {
        Output output;
        output.from = from;
        output.to = to;
        output.pipe = pipe;
        output.escaped = ::isatty(to);
        output.text = CTerminalText(utf8);
        outputs.push_back(std::move(output));
    };
    if (master >= 0) {
        // The program's terminal shows on root's terminal: its output or
        // its error, whichever is a terminal.
        const int shown = kinds[1] == Kind::Terminal ? 1 : kinds[2] == Kind::Terminal ? 2 : 0;
        add(master, shown, false);
    }
    for (int fd = 1; fd < 3; ++fd)
        if (rootEnd[fd] >= 0)
            add(rootEnd[fd], fd, true);
    CRootsSide(child, signals, std::move(input), std::move(outputs)).Run();
}

} // namespace kv::process
