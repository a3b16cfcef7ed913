#include "platform/service/Supervisor.h"

#include "platform/service/Channel.h"
#include "platform/service/EventLog.h"
#include "platform/service/ServiceDatabase.h"
#include "platform/service/SystemUnit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kv::service {

using namespace detail;

namespace {

using Clock = std::chrono::steady_clock;

// What other accounts can do to the channel is bounded, so that the
// administrator's controls are answered whatever they do: a controller must
// send its request within kRequestMs of connecting (the program's dispatcher
// and a controller waiting for its control's answer excepted); an account
// other than the administrator and the service's own has at most
// kPerAccount connections open, and all of them together kOthers; the
// administrator and the service's own account together kOwn (which only
// keeps descriptors bounded). A connection beyond its share is answered at
// once with 1053 and the current status, and closed.
constexpr auto kRequestMs = std::chrono::milliseconds(2000);
constexpr std::size_t kPerAccount = 8;
constexpr std::size_t kOthers = 64;
constexpr std::size_t kOwn = 256;
// Out of descriptors (the limit is the starter's): new connections wait in
// the listen queue meanwhile instead of waking the loop at once again.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// The program's console goes to <name>.out, which grows across starts to
// this many bytes ($KAVREN_SERVICE_OUTPUT_LIMIT) and then moves to
// <name>.out.1 (replacing the one before); checked at each start and, while
// anything writes to it, about once a second (a change of the file wakes
// the supervisor, which otherwise sleeps).
std::uint64_t OutputLimit() {
    if (const char* text = std::getenv("KAVREN_SERVICE_OUTPUT_LIMIT"); text && *text) {
        const long long value = std::strtoll(text, nullptr, 10);
        if (value > 0)
            return static_cast<std::uint64_t>(value);
    }
    return 1024 * 1024;
}
constexpr mode_t kOutputMode = 0640;

// A program that ends without being stopped is started again after a
// delay that doubles with each death ($KAVREN_SERVICE_RESTART_DELAY_MS for
// the first, else one second), at most RestartLimit() times within
// kRestartWindow ($KAVREN_SERVICE_RESTARTS, else 3; 0 never restarts).
// One more death within the window leaves the service stopped.
constexpr auto kRestartWindow = std::chrono::minutes(10);

long NumberFrom(const char* variable, long fallback, long highest) {
    if (const char* text = std::getenv(variable); text && *text) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (*end == '\0' && value >= 0 && value <= highest)
            return value;
    }
    return fallback;
}
long RestartLimit() {
    return NumberFrom("KAVREN_SERVICE_RESTARTS", 3, 100);
}
// How long the unit's supervisor holds a service stopped for the start
// that a stop announced ($KAVREN_SERVICE_HOLD_MS, else 5 minutes: the
// upgrade batch starts it again a moment after its stop).
std::chrono::milliseconds HoldTime() {
    return std::chrono::milliseconds(NumberFrom("KAVREN_SERVICE_HOLD_MS", 300000, 3600000));
}
std::chrono::milliseconds RestartDelay(std::size_t deaths) {
    const long first = NumberFrom("KAVREN_SERVICE_RESTART_DELAY_MS", 1000, 60000);
    const std::size_t doublings = std::min<std::size_t>(deaths > 0 ? deaths - 1 : 0, 10);
    return std::chrono::milliseconds(static_cast<long long>(first) << doublings);
}

// The stand-in reports deaths of services under its own event source.
constexpr const char* kEventSource = "KvService";
constexpr std::uint32_t kEventNotStarted = 7000;
constexpr std::uint32_t kEventRestarted = 7031;
constexpr std::uint32_t kEventGivenUp = 7034;
const MessageTable kMessages = {
    {kEventNotStarted, "The %1 service failed to start due to the following error: %2"},
    {kEventRestarted, "The %1 service terminated unexpectedly. It has done this %2 time(s). "
                      "It is being restarted."},
    {kEventGivenUp, "The %1 service terminated unexpectedly. It has done this %2 time(s). "
                    "It will not be restarted again."},
};

long FromExecErrno(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    default:
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
}

// The system unit starts "KvService run" again whenever it ended with a
// failure, and systemd's own start limit would count an administrator's
// starts too. So the unit has none, and its supervisor counts the ends of
// its predecessors that were failures: each leaves a mark that only an end
// with 0 (a stop) removes. Five within ten minutes, and the next start is
// refused with 3, which the unit does not restart; the count starts afresh
// after that refusal, for the administrator's next start.
constexpr std::size_t kUnitFailures = 5;
constexpr auto kUnitFailureWindow = std::chrono::minutes(10);

std::int64_t SecondsSinceBoot() {
    // steady_clock counts from the boot, the same in every process.
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch())
        .count();
}

// False when the supervisor ended with a failure too often of late.
bool UnitMayStart(const std::string& name, std::size_t& failures) {
    const std::string mark = ServiceFile(name, "unit");
    const std::string record = ServiceFile(name, "failures");
    const std::int64_t now = SecondsSinceBoot();
    const std::int64_t window =
        std::chrono::duration_cast<std::chrono::seconds>(kUnitFailureWindow).count();
    std::vector<std::int64_t> times;
    {
        std::ifstream in(record);
        for (std::int64_t at = 0; in >> at;)
            if (now - at <= window)
                times.push_back(at);
    }
    if (::access(mark.c_str(), F_OK) == 0)
        times.push_back(now);
    failures = times.size();
    if (times.size() >= kUnitFailures) {
        ::unlink(mark.c_str());
        ::unlink(record.c_str());
        return false;
    }
    const std::string temporary = record + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (std::int64_t at : times)
            out << at << "\n";
    }
    std::rename(temporary.c_str(), record.c_str());
    std::ofstream(mark) << ::getpid() << "\n";
    return true;
}

void UnitEnded(const std::string& name, int exitCode) {
    if (exitCode != 0 && exitCode != 3 && exitCode != 4)
        return; // the mark stays: the next start counts this end
    ::unlink(ServiceFile(name, "unit").c_str());
    ::unlink(ServiceFile(name, "failures").c_str());
}

// SIGTERM (systemd's stop of the unit) reaches the supervisor's loop
// through this pipe.
int g_termPipe[2] = {-1, -1};
void OnTerm(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_termPipe[1], &byte, 1);
    errno = saved;
}

void Notify(int& notifyFd, long code) {
    if (notifyFd < 0)
        return;
    const std::string line = std::to_string(code) + "\n";
    [[maybe_unused]] ssize_t n = ::write(notifyFd, line.data(), line.size());
    ::close(notifyFd);
    notifyFd = -1;
}

CFd Listen(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return CFd();
    CFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid())
        return fd;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str()); // a channel left by a supervisor that was killed
    // Anyone may ask for the status; only the administrator and the
    // service's own account are obeyed.
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(fd.Get(), 128) != 0)
        return CFd();
    return fd;
}

// The services folder must be the service account's (or the
// administrator's) alone to write: the supervisor writes files there at
// known names.
bool FolderIsSafe(const std::string& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           (info.st_uid == ::geteuid() || info.st_uid == 0) &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the program's console file for appending, never through a link,
// and closes one that an earlier version left readable by everyone.
CFd OpenOutput(const std::string& path) {
    // Read and write: its text is copied aside when it is cut.
    CFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kOutputMode));
    struct stat info {};
    if (fd.Valid() && ::fstat(fd.Get(), &info) == 0 && info.st_uid == ::geteuid() &&
        (info.st_mode & 07777) != kOutputMode)
        ::fchmod(fd.Get(), kOutputMode);
    return fd;
}

// Moves the text of the console file to `older` once it is larger than
// the limit. The program appends, so after the cut it writes at the start
// again. The file is cut the moment the copy has read its end, so that
// only what the program writes in that instant can be lost.
void CutOutput(int fd, const std::string& older) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) <= OutputLimit())
        return;
    const std::string temporary = older + ".new";
    ::unlink(temporary.c_str());
    CFd copy(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kOutputMode));
    bool copied = copy.Valid();
    bool cut = false;
    char chunk[65536];
    for (off_t offset = 0; copied;) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR)
            continue;
        copied = n >= 0;
        if (n == 0)
            cut = ::ftruncate(fd, 0) == 0;
        if (n <= 0)
            break;
        for (ssize_t done = 0; copied && done < n;) {
            const ssize_t w = ::write(copy.Get(), chunk + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            copied = w > 0;
            done += std::max<ssize_t>(w, 0);
        }
        offset += n;
    }
    copy.Reset();
    if (copied)
        std::rename(temporary.c_str(), older.c_str());
    else
        ::unlink(temporary.c_str());
    // A file that cannot be copied is cut all the same: the bound holds.
    if (!cut) {
        [[maybe_unused]] int ignored = ::ftruncate(fd, 0);
    }
}

struct Connection {
    CFd fd;
    std::string buffer;
    pid_t pid = 0;
    uid_t uid = 0;
    // The request must have come by then, unless a control of this
    // connection is with the program.
    Clock::time_point deadline;
    bool waiting = false;
};

struct Pending {
    int connection;
    std::uint32_t code;
    Clock::time_point deadline;
};

class CSupervisor {
public:
    CSupervisor(std::string name, int notifyFd, SupervisorMode mode)
        : m_name(std::move(name)), m_notify(notifyFd), m_mode(mode) {}
    ~CSupervisor() {
        if (m_notify >= 0)
            ::close(m_notify);
    }
    int Run();

private:
    int Supervise();
    long Prepare(std::vector<std::string>& argv);
    long Launch(const std::vector<std::string>& argv);
    void Loop();
    // After the program's death: waits and starts it again, unless it was
    // stopped, was never a running service, is to go, or died too often.
    // False when the service is to stay stopped.
    bool Restart();
    // After a stop that announced a start: holds the stopped service for
    // it. True when the start came and the program runs again.
    bool Hold();
    // The start in place that a held supervisor was asked for.
    long StartInPlace();
    long ReadStartable(ServiceConfig& config) const;
    // SIGTERM: the program is asked to stop once it can take a stop.
    void StopForTerm();
    // The outcome of a start, to whoever waits for it.
    void AnswerStarter(long code);
    // True when the service's entry still asks for the program to run.
    bool StillWanted() const;
    void ReportDeath(std::uint32_t id, std::size_t times) const;
    // Why the program did not start, or how it ended: in the event log (the
    // system log) and, for the unit, on standard error (its journal).
    void SayWhy(const std::string& text) const;
    void SayNotStarted(const std::string& why) const;
    // A program that ended: how, with the last lines it printed.
    void SayHowItEnded();
    std::string LastPrinted() const;
    void Accept();
    // The connections that `uid` has open, and those of its kind (the
    // administrator's and the service's own account, or the others).
    std::size_t Open(uid_t uid, std::size_t& ofItsKind) const;
    bool Own(uid_t uid) const { return uid == 0 || uid == ::geteuid(); }
    void CheckOutput();
    // False when the connection is to be dropped.
    bool Serve(int id, Connection& connection);
    bool FromProgram(const std::string& line);
    void TakeLastWords();
    void AnswerTheRest();
    bool FromController(int id, Connection& connection, const std::string& line);
    long Refusal(std::uint32_t code) const;
    void Reply(int id, long error);
    void Finish();
    // The service is stopped: its final status, and the controls that were
    // with the program answered.
    void SettleStatus();
    void AnswerPending();
    // Removes the channel's file unless another supervisor's took its place.
    void UnlinkChannel() const {
        struct stat now {};
        if (::stat(m_channel.c_str(), &now) == 0 && now.st_ino == m_channelInode)
            ::unlink(m_channel.c_str());
    }
    void WriteFinalStatus();

    std::string m_name;
    int m_notify;
    SupervisorMode m_mode;
    bool m_holdAsked = false; // the stop with the program announced a start
    bool m_held = false;      // the service is stopped, held for that start
    bool m_holdEnded = false; // a plain stop came while held
    Clock::time_point m_holdUntil;
    int m_starter = 0;        // connection that waits for a start in place
    bool m_terminate = false; // SIGTERM came
    CFd m_listen;
    std::string m_channel;
    ino_t m_channelInode = 0;
    pid_t m_child = -1;
    CFd m_pidfd;
    bool m_childEnded = false;
    int m_exitStatus = 0;
    bool m_startTimedOut = false; // killed for not connecting in time
    off_t m_outputStart = 0;      // where this run's print-out begins
    std::map<int, Connection> m_connections;
    int m_nextId = 1;
    int m_program = 0; // connection id of the program's dispatcher
    bool m_connected = false;
    ServiceStatus m_status;
    bool m_reportedStop = false;
    bool m_stopSent = false;  // a stop (or shutdown) went to the program
    bool m_everRan = false;   // a program of this supervisor reached its dispatcher
    bool m_waiting = false;   // for the restart
    bool m_cancelled = false; // a stop came while waiting
    bool m_gaveUp = false;
    Clock::time_point m_restartAt;
    std::vector<Clock::time_point> m_deaths; // within the restart window
    std::vector<std::string> m_argv;
    Clock::time_point m_startDeadline;
    std::map<int, Pending> m_pending; // by sequence number
    int m_nextSeq = 1;
    Clock::time_point m_acceptAgain;
    CFd m_output;               // the program's console file
    CFd m_outputWatch;          // inotify: the console file was written to
    bool m_outputDirty = false; // written to since the last check
    std::string m_olderOutput;
    Clock::time_point m_nextOutputCheck;
};

// The service's entry, when it may be started: neither marked for
// deletion nor disabled.
long CSupervisor::ReadStartable(ServiceConfig& config) const {
    bool marked = false;
    if (auto s = ReadConfig(m_name, config, marked); !s.ok())
        return s.code;
    if (marked)
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (config.startType == SERVICE_DISABLED)
        return ERROR_SERVICE_DISABLED;
    return ERROR_SUCCESS;
}

long CSupervisor::Prepare(std::vector<std::string>& argv) {
    std::string installed;
    if (auto s = FindService(m_name, installed); !s.ok())
        return s.code;
    m_name = installed;
    ServiceConfig config;
    if (const long error = ReadStartable(config); error != ERROR_SUCCESS)
        return error;
    if (IsRunning(m_name))
        return ERROR_SERVICE_ALREADY_RUNNING;
    if (auto s = ResolveImage(config.imagePath, argv); !s.ok())
        return s.code;
    if (!FolderIsSafe(ServicesFolder()))
        return ERROR_ACCESS_DENIED;
    m_channel = ServiceFile(m_name, "sock");
    m_listen = Listen(m_channel);
    struct stat bound {};
    if (!m_listen.Valid() || ::stat(m_channel.c_str(), &bound) != 0)
        return ERROR_ACCESS_DENIED;
    m_channelInode = bound.st_ino;
    return Launch(argv);
}

long CSupervisor::Launch(const std::vector<std::string>& argv) {
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0)
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    // The console of earlier runs is kept; an over-long one is moved aside
    // first.
    m_olderOutput = ServiceFile(m_name, "out.1");
    m_output = OpenOutput(ServiceFile(m_name, "out"));
    CutOutput(m_output.Get(), m_olderOutput);
    const int out = m_output.Get();
    struct stat printed {};
    m_outputStart = out >= 0 && ::fstat(out, &printed) == 0 ? printed.st_size : 0;
    if (!m_outputWatch.Valid())
        m_outputWatch.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (m_outputWatch.Valid() &&
        ::inotify_add_watch(m_outputWatch.Get(), ServiceFile(m_name, "out").c_str(), IN_MODIFY) < 0)
        m_outputWatch.Reset();
    m_startTimedOut = false;
    const std::string folder = std::filesystem::path(argv[0]).parent_path().string();
    const pid_t self = ::getpid();
    m_child = ::fork();
    if (m_child == 0) {
        // The program ends with its supervisor: nothing would answer for it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL); // the supervisor's own, until the exec
        if (::getppid() != self)
            ::_exit(127);
        ::setenv(kChannelVariable, m_channel.c_str(), 1);
        ::setenv("KAVREN_SERVICE_NAME", m_name.c_str(), 1);
        [[maybe_unused]] int ignored = ::chdir(folder.c_str());
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out >= 0 ? out : in, 1);
        ::dup2(out >= 0 ? out : in, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        const int err = errno;
        [[maybe_unused]] ssize_t n = ::write(execPipe[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(execPipe[1]);
    if (m_child < 0) {
        ::close(execPipe[0]);
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(execPipe[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(execPipe[0]);
    if (n == sizeof err) {
        ::waitpid(m_child, nullptr, 0);
        m_child = -1;
        return FromExecErrno(err);
    }
    m_pidfd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, m_child, 0)));
    m_status = ServiceStatus{};
    m_status.currentState = SERVICE_START_PENDING;
    m_status.waitHint = static_cast<std::uint32_t>(ControlTimeoutMs());
    m_startDeadline = Clock::now() + std::chrono::milliseconds(ControlTimeoutMs());
    return ERROR_SUCCESS;
}

int CSupervisor::Run() {
    const int code = Supervise();
    if (m_mode == SupervisorMode::Unit)
        UnitEnded(m_name, code);
    return code;
}

int CSupervisor::Supervise() {
    std::vector<std::string> argv;
    long error;
    {
        std::optional<CServiceLock> lock;
        if (std::string installed; m_notify < 0 && FindService(m_name, installed).ok()) {
            m_name = installed;
            lock.emplace(m_name);
        }
        if (std::size_t failures = 0; m_mode == SupervisorMode::Unit &&
                                      FolderIsSafe(ServicesFolder()) &&
                                      !UnitMayStart(m_name, failures)) {
            std::cerr << "KvService run " << m_name << ": the supervisor ended with a failure "
                      << failures << " times within 10 minutes - not started again\n";
            return 3;
        }
        error = Prepare(argv);
    }
    if (error != ERROR_SUCCESS) {
        Notify(m_notify, error);
        if (m_listen.Valid())
            UnlinkChannel();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST || error == ERROR_SERVICE_DISABLED ||
            error == ERROR_SERVICE_MARKED_FOR_DELETE) {
            // Nothing to run until an administrator changes the entry:
            // starting the unit again every few seconds would change nothing.
            if (m_mode == SupervisorMode::Unit) {
                std::cerr << "KvService run " << m_name << ": " << ErrorText(error)
                          << " - not started again; to end the unit: systemctl disable --now "
                          << UnitOf(m_name) << "\n";
                return 4;
            }
            return 2;
        }
        SayNotStarted(ErrorText(error));
        return 2;
    }
    { std::ofstream(ServiceFile(m_name, "pid")) << ::getpid() << "\n"; }
    m_argv = argv;
    do {
        do
            Loop();
        while (Restart());
    } while (Hold());
    Finish();
    // For the system unit: 0 after a stop, so that only a death makes it
    // start the supervisor again, and 3 (which the unit does not restart)
    // once the restarts here are used up.
    if (m_reportedStop || m_stopSent || m_cancelled || m_terminate)
        return 0;
    return m_gaveUp ? 3 : 1;
}

bool CSupervisor::StillWanted() const {
    ServiceConfig config;
    bool marked = false;
    return ReadConfig(m_name, config, marked).ok() && !marked &&
           config.startType != SERVICE_DISABLED;
}

void CSupervisor::ReportDeath(std::uint32_t id, std::size_t times) const {
    CEventSource source;
    if (source.Register(kEventSource, &kMessages).ok())
        source.Report(EVENTLOG_ERROR_TYPE, 0, id, {m_name, std::to_string(times)});
}

void CSupervisor::SayWhy(const std::string& text) const {
    if (m_mode == SupervisorMode::Unit)
        std::cerr << "KvService run " << m_name << ": " << text << std::endl;
}

void CSupervisor::SayNotStarted(const std::string& why) const {
    SayWhy(why);
    CEventSource source;
    if (source.Register(kEventSource, &kMessages).ok())
        source.Report(EVENTLOG_ERROR_TYPE, 0, kEventNotStarted, {m_name, why});
}

std::string CSupervisor::LastPrinted() const {
    // The end of what this run printed, on one line: a program that dies
    // before it connects usually says why there (a library not found, a
    // file it could not open).
    constexpr off_t kTail = 400;
    struct stat info {};
    const int fd = m_output.Get();
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return {};
    const off_t from =
        std::max(info.st_size < m_outputStart ? 0 : m_outputStart, info.st_size - kTail);
    std::string text(static_cast<std::size_t>(info.st_size - from), '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), from);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            if (!line.empty() && line.back() != ' ')
                line += " | ";
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            line += c;
        }
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '|'))
        line.pop_back();
    return line;
}

void CSupervisor::SayHowItEnded() {
    if (m_reportedStop || m_stopSent)
        return;
    const std::string program = m_argv.empty() ? m_name : m_argv.front();
    std::string how =
        "ended with " + (WIFSIGNALED(m_exitStatus)
                             ? "signal " + std::to_string(WTERMSIG(m_exitStatus))
                             : "exit code " + std::to_string(WEXITSTATUS(m_exitStatus)));
    if (m_startTimedOut)
        how = "did not connect within " + std::to_string(ControlTimeoutMs()) + " ms - ended";
    else
        how += m_connected ? " without reporting its stop" : " before it connected";
    const std::string printed = LastPrinted();
    const std::string text =
        program + " " + how + (printed.empty() ? "" : " - it printed: " + printed);
    if (m_connected || m_everRan)
        SayWhy(text);
    else
        SayNotStarted(text);
}

bool CSupervisor::Restart() {
    // A program that never ran as a service failed its start, which its
    // starter has been told.
    if (m_reportedStop || m_stopSent || m_terminate || !m_everRan || RestartLimit() == 0)
        return false;
    {
        CServiceLock lock(m_name);
        if (!StillWanted())
            return false;
    }
    const auto died = Clock::now();
    std::erase_if(m_deaths, [&](Clock::time_point at) { return died - at > kRestartWindow; });
    m_deaths.push_back(died);
    if (static_cast<long>(m_deaths.size()) > RestartLimit()) {
        ReportDeath(kEventGivenUp, m_deaths.size());
        m_gaveUp = true;
        return false;
    }
    ReportDeath(kEventRestarted, m_deaths.size());

    // Controls that were with the dead program are answered now; its
    // channel is gone with it.
    std::vector<int> waiting;
    for (auto& [seq, p] : m_pending)
        waiting.push_back(p.connection);
    m_pending.clear();
    if (m_program != 0)
        m_connections.erase(m_program);
    m_program = 0;
    m_connected = false;
    m_child = -1;
    m_pidfd.Reset();
    const auto delay = RestartDelay(m_deaths.size());
    m_status.currentState = SERVICE_START_PENDING;
    m_status.controlsAccepted = 0;
    m_status.win32ExitCode = ERROR_PROCESS_ABORTED;
    m_status.serviceSpecificExitCode = 0;
    m_status.checkPoint = 0;
    m_status.waitHint =
        static_cast<std::uint32_t>(delay.count()) + static_cast<std::uint32_t>(ControlTimeoutMs());
    for (int id : waiting)
        Reply(id, ERROR_SERVICE_NOT_ACTIVE);

    m_waiting = true;
    m_restartAt = died + delay;
    Loop();
    m_waiting = false;
    if (m_cancelled)
        return false;
    CServiceLock lock(m_name);
    if (!StillWanted())
        return false;
    m_childEnded = false;
    m_exitStatus = 0;
    if (const long error = Launch(m_argv); error != ERROR_SUCCESS) {
        SayNotStarted(ErrorText(error));
        return false;
    }
    return true;
}

bool CSupervisor::Hold() {
    if (m_mode != SupervisorMode::Unit || m_terminate || !m_holdAsked ||
        !(m_reportedStop || m_stopSent || m_cancelled))
        return false;
    // Without the lifecycle lock: the start that the hold waits for may
    // hold it already, waiting for this supervisor to say "held". A delete
    // meanwhile is seen by the start in place.
    if (!StillWanted())
        return false;
    SettleStatus();
    AnswerPending();
    if (m_program != 0)
        m_connections.erase(m_program);
    m_program = 0;
    m_connected = false;
    m_child = -1;
    m_pidfd.Reset();
    m_holdAsked = false;
    m_holdEnded = false;
    m_held = true;
    m_holdUntil = Clock::now() + HoldTime();
    Loop();
    // A start in place ends the hold with the program running again.
    const bool started = !m_held;
    m_held = false;
    return started;
}

long CSupervisor::StartInPlace() {
    ServiceConfig config;
    if (const long error = ReadStartable(config); error != ERROR_SUCCESS)
        return error;
    std::vector<std::string> argv;
    if (auto s = ResolveImage(config.imagePath, argv); !s.ok()) {
        SayNotStarted(ErrorText(s.code));
        return s.code;
    }
    if (const long error = Launch(argv); error != ERROR_SUCCESS) {
        SayNotStarted(ErrorText(error));
        return error;
    }
    // A new run, as after a start by a new supervisor.
    m_argv = std::move(argv);
    m_held = false;
    m_childEnded = false;
    m_exitStatus = 0;
    m_reportedStop = false;
    m_stopSent = false;
    m_cancelled = false;
    m_everRan = false;
    m_gaveUp = false;
    m_deaths.clear();
    return ERROR_SUCCESS;
}

void CSupervisor::StopForTerm() {
    if (!m_terminate || m_stopSent || m_childEnded || m_waiting || m_held)
        return;
    // A program still starting (or stopping already) is asked once it
    // reports its next state.
    if (!m_connected || m_program == 0 || m_status.currentState == SERVICE_START_PENDING ||
        m_status.currentState == SERVICE_STOP_PENDING)
        return;
    m_stopSent = true;
    if (!(m_status.controlsAccepted & SERVICE_ACCEPT_STOP)) {
        ::kill(m_child, SIGTERM); // a service that takes no stop ends as any program
        return;
    }
    const int seq = m_nextSeq++;
    if (WriteAll(m_connections.at(m_program).fd.Get(), "CONTROL " + std::to_string(seq) + " " +
                                                           std::to_string(SERVICE_CONTROL_STOP) +
                                                           "\n"))
        m_pending[seq] = {0, SERVICE_CONTROL_STOP,
                          Clock::now() + std::chrono::milliseconds(ControlTimeoutMs())};
}

void CSupervisor::AnswerStarter(long code) {
    Notify(m_notify, code);
    if (m_starter != 0) {
        const int id = m_starter;
        m_starter = 0;
        Reply(id, code);
    }
}

void CSupervisor::Loop() {
    const auto goOn = [this] {
        if (m_waiting)
            return !m_cancelled && Clock::now() < m_restartAt;
        if (m_held)
            return !m_holdEnded && !m_terminate && Clock::now() < m_holdUntil;
        return !m_childEnded;
    };
    // The listening socket, the program's pidfd, the SIGTERM pipe, the
    // console file's watch, then the connections.
    constexpr std::size_t kFixed = 4;
    while (goOn()) {
        std::vector<pollfd> fds;
        std::vector<int> ids;
        const bool accepting = Clock::now() >= m_acceptAgain;
        const bool childWatched = !m_waiting && !m_held;
        fds.push_back({accepting ? m_listen.Get() : -1, POLLIN, 0});
        fds.push_back({childWatched ? m_pidfd.Get() : -1, POLLIN, 0});
        fds.push_back({g_termPipe[0], POLLIN, 0});
        // Written to: the next check of its size is due at most a second
        // after the last, and further writes need not wake the loop.
        const bool watching = m_outputWatch.Valid() && !m_outputDirty;
        fds.push_back({watching ? m_outputWatch.Get() : -1, POLLIN, 0});
        // Wake for the nearest deadline: a start or a control not answered,
        // a request that did not come, accepting again, the console file's
        // check. Everything else that concerns the loop comes through one
        // of its descriptors, so an idle service's supervisor sleeps.
        auto next = Clock::now() + std::chrono::seconds(60);
        for (auto& [id, c] : m_connections) {
            fds.push_back({c.fd.Get(), POLLIN, 0});
            ids.push_back(id);
            if (id != m_program && !c.waiting)
                next = std::min(next, c.deadline);
        }
        if (!accepting)
            next = std::min(next, m_acceptAgain);
        if (m_waiting)
            next = std::min(next, m_restartAt);
        else if (m_held)
            next = std::min(next, m_holdUntil);
        else if (!m_connected)
            next = std::min(next, m_startDeadline);
        for (auto& [seq, p] : m_pending)
            next = std::min(next, p.deadline);
        if (m_outputDirty || !m_outputWatch.Valid())
            next = std::min(next, m_nextOutputCheck);
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(0, wait)));
        if (ready < 0 && errno != EINTR)
            break;

        if (fds[2].revents & POLLIN) {
            char drained[16];
            while (::read(g_termPipe[0], drained, sizeof drained) > 0) {
            }
            m_terminate = true;
            m_cancelled = m_cancelled || m_waiting;
            StopForTerm();
        }
        if (fds[3].revents & POLLIN) {
            char events[4096];
            while (::read(m_outputWatch.Get(), events, sizeof events) > 0) {
            }
            m_outputDirty = true;
        }
        // Without a pidfd (old kernels) the child is polled for.
        if (childWatched &&
            ((m_pidfd.Valid() && (fds[1].revents & POLLIN)) ||
             (!m_pidfd.Valid() && ::waitpid(m_child, &m_exitStatus, WNOHANG) == m_child))) {
            if (m_pidfd.Valid())
                ::waitpid(m_child, &m_exitStatus, 0);
            m_childEnded = true;
            TakeLastWords();
            SayHowItEnded();
            break;
        }
        if (ready > 0) {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (fds[i + kFixed].revents == 0)
                    continue;
                auto it = m_connections.find(ids[i]);
                if (it != m_connections.end() && !Serve(ids[i], it->second)) {
                    if (ids[i] == m_program)
                        m_program = 0;
                    m_connections.erase(ids[i]);
                }
            }
            if (fds[0].revents & POLLIN)
                Accept();
        }

        const auto now = Clock::now();
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (it->first != m_program && !it->second.waiting && now >= it->second.deadline)
                it = m_connections.erase(it); // idle: dropped without an answer
            else
                ++it;
        }
        if ((m_outputDirty || !m_outputWatch.Valid()) && now >= m_nextOutputCheck) {
            m_outputDirty = false;
            CheckOutput();
            m_nextOutputCheck = now + std::chrono::seconds(1);
        }
        if (childWatched && !m_connected && now >= m_startDeadline) {
            // Not a service program, or one that never reached its
            // dispatcher: the start fails and the program goes.
            AnswerStarter(ERROR_SERVICE_REQUEST_TIMEOUT);
            ::kill(m_child, SIGKILL);
            m_startTimedOut = true;
            m_startDeadline = now + std::chrono::hours(24);
        }
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (now >= it->second.deadline) {
                const int id = it->second.connection;
                it = m_pending.erase(it);
                Reply(id, ERROR_SERVICE_REQUEST_TIMEOUT);
            } else {
                ++it;
            }
        }
    }
}

void CSupervisor::Accept() {
    for (;;) {
        // Non-blocking: an answer never waits for a controller that does
        // not read (the program's channel is made blocking at its hello).
        CFd fd(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.Valid()) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                m_acceptAgain = Clock::now() + kAcceptPause;
            return;
        }
        Connection c;
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
            continue;
        std::size_t ofItsKind = 0;
        const std::size_t its = Open(peer.uid, ofItsKind);
        const bool own = Own(peer.uid);
        if (own ? ofItsKind >= kOwn : (its >= kPerAccount || ofItsKind >= kOthers)) {
            WriteAll(fd.Get(), std::to_string(ERROR_SERVICE_REQUEST_TIMEOUT) + " " +
                                   FormatStatus(m_status) + "\n");
            continue;
        }
        c.pid = peer.pid;
        c.uid = peer.uid;
        c.fd = std::move(fd);
        c.deadline = Clock::now() + kRequestMs;
        m_connections.emplace(m_nextId++, std::move(c));
    }
}

std::size_t CSupervisor::Open(uid_t uid, std::size_t& ofItsKind) const {
    std::size_t its = 0;
    ofItsKind = 0;
    for (const auto& [id, c] : m_connections) {
        if (id == m_program)
            continue;
        its += c.uid == uid;
        ofItsKind += Own(c.uid) == Own(uid);
    }
    return its;
}

void CSupervisor::CheckOutput() {
    CutOutput(m_output.Get(), m_olderOutput);
}

bool CSupervisor::Serve(int id, Connection& connection) {
    char chunk[512];
    const ssize_t n = ::recv(connection.fd.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n <= 0)
        return false;
    connection.buffer.append(chunk, static_cast<std::size_t>(n));
    if (connection.buffer.size() > 65536)
        return false;
    std::string line;
    while (TakeLine(connection.buffer, line)) {
        const bool keep =
            id == m_program ? FromProgram(line) : FromController(id, connection, line);
        if (!keep)
            return false;
    }
    return true;
}

void CSupervisor::TakeLastWords() {
    // The program's end and its last lines (the stop it reported, the answer
    // to a control) can wake the same poll: the lines are read first, or a
    // clean stop would count as a crash. Its channel is then at its end,
    // unless a child of the program still holds it open.
    for (int chunk = 0; m_program != 0 && chunk < 256; ++chunk) {
        auto it = m_connections.find(m_program);
        if (it == m_connections.end())
            break;
        pollfd p{it->second.fd.Get(), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            break;
        if (!Serve(m_program, it->second)) {
            m_connections.erase(it);
            m_program = 0;
        }
    }
}

void CSupervisor::AnswerTheRest() {
    // Requests that came with the program's end (already accepted, or still
    // in the listen queue) are answered as to a stopped service rather than
    // dropped unanswered.
    Accept();
    std::vector<int> ids;
    for (const auto& [id, c] : m_connections)
        if (id != m_program)
            ids.push_back(id);
    for (int id : ids)
        if (auto it = m_connections.find(id); it != m_connections.end() && !Serve(id, it->second))
            m_connections.erase(id);
}

bool CSupervisor::FromProgram(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "STATUS") {
        std::string rest;
        std::getline(in, rest);
        ServiceStatus reported;
        // A stop once reported is final, as on the original platform. A
        // handler thread that read the status before the main thread
        // reported the stop may still send the older state after it, which
        // would otherwise turn a clean stop into a crash.
        if (!m_reportedStop && ParseStatus(rest, reported)) {
            reported.serviceType = m_status.serviceType;
            m_status = reported;
            m_reportedStop = reported.currentState == SERVICE_STOPPED;
            StopForTerm();
        }
    } else if (word == "DONE") {
        int seq = 0;
        long error = 0;
        in >> seq >> error;
        if (auto it = m_pending.find(seq); it != m_pending.end()) {
            const int id = it->second.connection;
            m_pending.erase(it);
            Reply(id, error);
        }
    }
    return true;
}

long CSupervisor::Refusal(std::uint32_t code) const {
    if (code == 0 || code > SERVICE_USER_CONTROL_LAST)
        return ERROR_INVALID_PARAMETER;
    if (m_status.currentState == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    if (!m_connected || m_program == 0 || m_status.currentState == SERVICE_START_PENDING ||
        m_status.currentState == SERVICE_STOP_PENDING)
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    const std::uint32_t accepted = m_status.controlsAccepted;
    const bool refused =
        (code == SERVICE_CONTROL_STOP && !(accepted & SERVICE_ACCEPT_STOP)) ||
        ((code == SERVICE_CONTROL_PAUSE || code == SERVICE_CONTROL_CONTINUE) &&
         !(accepted & SERVICE_ACCEPT_PAUSE_CONTINUE)) ||
        (code == SERVICE_CONTROL_SHUTDOWN && !(accepted & SERVICE_ACCEPT_SHUTDOWN));
    return refused ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL : ERROR_SUCCESS;
}

bool CSupervisor::FromController(int id, Connection& connection, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "HELLO") {
        // Only the program this supervisor started may take its channel.
        if (connection.pid != m_child || m_program != 0)
            return false;
        m_program = id;
        m_connected = true;
        m_everRan = true;
        // The program's channel blocks: controls for it queue in order.
        ::fcntl(connection.fd.Get(), F_SETFL, ::fcntl(connection.fd.Get(), F_GETFL) & ~O_NONBLOCK);
        AnswerStarter(ERROR_SUCCESS);
        return true;
    }
    if (word == "START") {
        // Only a held supervisor starts its program again; any other
        // closes without an answer, and the starter looks again.
        if (!m_held)
            return false;
        if (!Own(connection.uid)) {
            Reply(id, ERROR_ACCESS_DENIED);
            return false;
        }
        if (const long error = StartInPlace(); error != ERROR_SUCCESS) {
            Reply(id, error);
            return false;
        }
        m_starter = id;
        connection.waiting = true;
        return true;
    }
    if (word == "QUERY") {
        Reply(id, ERROR_SUCCESS);
        return false;
    }
    if (word == "CONTROL") {
        long code = 0;
        std::string mark;
        in >> code >> mark;
        const bool stop = code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN;
        // Controls change what a service does: only its own account (or
        // the administrator) may send them; anyone may ask for the status.
        if (connection.uid != 0 && connection.uid != ::geteuid()) {
            Reply(id, ERROR_ACCESS_DENIED);
            return false;
        }
        if (m_held) {
            // Nothing runs to take it; a stop that no start follows ends
            // the hold, and with it the unit.
            m_holdEnded = m_holdEnded || (stop && mark != "HOLD");
            Reply(id, code <= 0 || code > static_cast<long>(SERVICE_USER_CONTROL_LAST)
                          ? ERROR_INVALID_PARAMETER
                          : ERROR_SERVICE_NOT_ACTIVE);
            return false;
        }
        if (stop)
            m_holdAsked = mark == "HOLD" && code == SERVICE_CONTROL_STOP;
        if (m_waiting && (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN)) {
            // A stop while the restart waits cancels it; the answer comes
            // with the final status, once the service has stopped.
            m_cancelled = true;
            m_pending[m_nextSeq++] = {id, SERVICE_CONTROL_STOP,
                                      Clock::now() + std::chrono::milliseconds(ControlTimeoutMs())};
            connection.waiting = true;
            return true;
        }
        const long refusal =
            code < 0 ? ERROR_INVALID_PARAMETER : Refusal(static_cast<std::uint32_t>(code));
        if (refusal != ERROR_SUCCESS) {
            Reply(id, refusal);
            return false;
        }
        const int seq = m_nextSeq++;
        const std::string message =
            "CONTROL " + std::to_string(seq) + " " + std::to_string(code) + "\n";
        if (!WriteAll(m_connections.at(m_program).fd.Get(), message)) {
            Reply(id, ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
            return false;
        }
        m_pending[seq] = {id, static_cast<std::uint32_t>(code),
                          Clock::now() + std::chrono::milliseconds(ControlTimeoutMs())};
        m_stopSent = m_stopSent || stop;
        connection.waiting = true;
        return true;
    }
    return false;
}

void CSupervisor::Reply(int id, long error) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    WriteAll(it->second.fd.Get(), std::to_string(error) + " " + FormatStatus(m_status) +
                                      (m_held ? std::string(" ") + kHeldMark : std::string()) +
                                      "\n");
    if (id != m_program)
        m_connections.erase(it);
}

void CSupervisor::SettleStatus() {
    CheckOutput();
    if (!m_reportedStop) {
        // The program ended without reporting its stop: it crashed or was
        // killed, or it never was a service.
        m_status.win32ExitCode = ERROR_PROCESS_ABORTED;
        m_status.serviceSpecificExitCode = 0;
    }
    m_status.currentState = SERVICE_STOPPED;
    m_status.controlsAccepted = 0;
    m_status.checkPoint = 0;
    m_status.waitHint = 0;
    // Whoever finds no channel reads how the service ended from this file:
    // it is there before the channel goes.
    WriteFinalStatus();
}

void CSupervisor::AnswerPending() {
    std::vector<std::pair<int, std::uint32_t>> pending;
    for (auto& [seq, p] : m_pending)
        pending.emplace_back(p.connection, p.code);
    m_pending.clear();
    for (auto& [id, code] : pending)
        Reply(id, code == SERVICE_CONTROL_STOP ? ERROR_SUCCESS : ERROR_SERVICE_NOT_ACTIVE);
}

void CSupervisor::Finish() {
    SettleStatus();

    // Nothing may reach this channel any more: a new start may already be
    // waiting to put its own in its place.
    UnlinkChannel();
    {
        // Likewise the pid file: a new supervisor may have written its own.
        const std::string pidFile = ServiceFile(m_name, "pid");
        pid_t written = 0;
        std::ifstream(pidFile) >> written;
        if (written == ::getpid())
            ::unlink(pidFile.c_str());
    }

    AnswerStarter(ERROR_SERVICE_REQUEST_TIMEOUT);
    AnswerPending();
    AnswerTheRest();
    m_listen.Reset();
    m_connections.clear();

    CServiceLock lock(m_name);
    ServiceConfig config;
    bool marked = false;
    if (ReadConfig(m_name, config, marked).ok() && marked)
        DeleteEntry(m_name);
}

void CSupervisor::WriteFinalStatus() {
    // Queries of a stopped service still tell how it ended.
    const std::string path = ServiceFile(m_name, "status");
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << FormatStatus(m_status) << "\n";
    }
    std::rename(temporary.c_str(), path.c_str());
}

} // namespace

int RunSupervisor(std::string_view name, int notifyFd, SupervisorMode mode) {
    std::signal(SIGPIPE, SIG_IGN);
    if (g_termPipe[0] < 0 && ::pipe2(g_termPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = OnTerm;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    CSupervisor supervisor{std::string(name), notifyFd, mode};
    return supervisor.Run();
}

} // namespace kv::service
