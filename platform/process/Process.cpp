/*
 * Starts and supervises child programs from suite-style command lines. CProcess::Start splits the
 * line, resolves the program (a batch file goes to the KvBatch runner), builds argv and the
 * environment, and forks. It leaves one pipe on which the child reports a failed exec by errno
 * and, for a suspended start, another on which the child waits for Resume's go byte. Resume
 * releases the child and reads the exec result. The two Wait calls, Terminate and TerminateGroup
 * reap the child, and Release kills a child still held or reaps a running one in the background.
 */
#include "platform/process/Process.h"

#include "platform/process/CommandLine.h"
#include "platform/process/ProgramFile.h"
#include "platform/process/ProgramSearch.h"
#include "platform/process/SuiteAccount.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/WinError.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

namespace kv::process {

namespace {

// The other platform's "directory name is invalid", for a working folder
// that does not exist.
constexpr long kErrorDirectory = 267;

Result Error(long code, std::string text) { return Result{code, std::move(text)}; }

// One lock covers both SetLogSink replacing the sink and LogLine calling it, so a line never
// reaches a sink while it is being swapped.
std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}

std::function<void(const std::string&)>& Sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

void Log(const std::string& line) {
    detail::LogLine(line);
}

const char* WindowName(WindowMode mode) {
    switch (mode) {
    case WindowMode::Normal:
        return "normal";
    case WindowMode::Minimised:
        return "minimised";
    case WindowMode::Hidden:
        return "hidden";
    default:
        return "default";
    }
}

std::string OwnFolder() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Empty when /proc/self/exe cannot be read; SuiteToolPath then skips its own-folder step.
    return ec ? std::string() : self.parent_path().string();
}

bool IsExecutable(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The child's environment: the caller's with the additions applied.
std::vector<std::string> ChildEnvironment(const StartInfo& info) {
    // The map holds the values and order holds the names as first seen, so the child's variables
    // keep the caller's order, with new names appended.
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    if (!info.ownEnvironmentOnly) {
        for (auto& [name, value] : detail::ProcessEnvironment()) {
            if (!vars.count(name))
                order.push_back(name);
            vars[name] = std::move(value);
        }
    }
    for (const auto& [name, value] : info.environment) {
        if (name.empty() || name.find('=') != std::string::npos)
            continue;
        // An empty value removes the variable rather than setting it empty; names missing from
        // vars are skipped when the output is built.
        if (value.empty()) {
            vars.erase(name);
            continue;
        }
        if (!vars.count(name))
            order.push_back(name);
        vars[name] = value;
    }
    std::vector<std::string> out;
    for (const std::string& name : order)
        if (auto it = vars.find(name); it != vars.end())
            out.push_back(name + "=" + it->second);
    return out;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A death by signal reads as 128 plus the signal number, the way shells report it: SIGKILL (9)
    // gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Reads the errno a failed exec left in the pipe; 0 when the exec worked
// (the pipe closed on exec).
int ExecError(int fd) {
    int err = 0;
    ssize_t n;
    while ((n = ::read(fd, &err, sizeof err)) < 0 && errno == EINTR) {
    }
    // A read of 0 bytes is end of file: the exec succeeded and O_CLOEXEC closed the child's write
    // end. A short read also gives 0.
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

Result ExecFailure(int err, const std::string& program) {
    // ENOEXEC and ENOENT get codes of their own; every other errno reads as access denied.
    const long code = err == ENOEXEC ? kv::win::ERROR_BAD_EXE_FORMAT
                      : err == ENOENT ? kv::win::ERROR_FILE_NOT_FOUND
                                      : kv::win::ERROR_ACCESS_DENIED;
    return Error(code, program + ": " + std::strerror(err));
}

} // namespace

void detail::LogLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(SinkLock());
    // Without a sink, lines starting with ERROR go to syslog at error priority and all others at
    // debug priority.
    if (Sink())
        Sink()(line);
    else
        ::syslog(line.starts_with("ERROR") ? LOG_ERR : LOG_DEBUG, "%s", line.c_str());
}

void SetLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> guard(SinkLock());
    Sink() = std::move(sink);
}

std::string SuiteToolPath(std::string_view name, const char* variable) {
    // Lookup order: the variable when it is set and not empty, then a file of that name beside
    // this executable, then the suite's c:\xav\bin folder in host form.
    if (const char* path = variable ? std::getenv(variable) : nullptr; path && *path)
        return path;
    const std::string folder = OwnFolder();
    if (!folder.empty() && IsExecutable(folder + "/" + std::string(name)))
        return folder + "/" + std::string(name);
    return kv::fs::HostPath("c:\\xav\\bin\\" + std::string(name));
}

void AdoptWorkingFolder() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    const std::filesystem::path root = std::filesystem::weakly_canonical(kv::fs::DrivesRoot(), ec);
    if (ec)
        return;
    // Example: with the drives root at R and the current folder at R/c/xav/data, rel is c/xav/data
    // and the suite folder becomes c:\xav\data, while R/c alone gives c:\. A folder outside R,
    // whose rel starts with .., leaves the current directory as it is.
    const auto rel = std::filesystem::weakly_canonical(cwd, ec).lexically_relative(root);
    if (ec || rel.empty() || *rel.begin() == "..")
        return;
    auto part = rel.begin();
    const std::string drive = part->string();
    if (drive.size() != 1 || !std::isalpha(static_cast<unsigned char>(drive[0])))
        return;
    std::string suite = drive + ":";
    for (++part; part != rel.end(); ++part)
        if (!part->empty() && *part != ".")
            suite += "\\" + part->string();
    if (suite.size() == 2)
        suite += "\\";
    kv::fs::SetCurrentDirectory(suite);
}

CProcess::~CProcess() { Release(); }

CProcess::CProcess(CProcess&& other) noexcept { *this = std::move(other); }

CProcess& CProcess::operator=(CProcess&& other) noexcept {
    if (this != &other) {
        // Release runs first so that this object's own child is dealt with before it takes over
        // the other's; the other is left with pid -1 and no descriptors.
        Release();
        m_pid = std::exchange(other.m_pid, -1);
        m_resumeFd = std::exchange(other.m_resumeFd, -1);
        m_execFd = std::exchange(other.m_execFd, -1);
        m_waited = std::exchange(other.m_waited, false);
        m_exitCode = std::exchange(other.m_exitCode, -1);
        m_ownGroup = std::exchange(other.m_ownGroup, false);
    }
    return *this;
}

void CProcess::Release() {
    if (m_pid > 0 && !m_waited) {
        if (m_resumeFd >= 0) {
            // Held before its program ever ran: nobody will let it go.
            Terminate();
        } else {
            // Running on its own, as the caller wanted; only its end is
            // collected, so that no zombie is left behind.
            std::thread([pid = m_pid] {
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }
    CloseFd(m_resumeFd);
    CloseFd(m_execFd);
    m_pid = -1;
    m_waited = false;
    m_exitCode = -1;
    m_ownGroup = false;
}

Result CProcess::Start(const StartInfo& info) {
    Release();
    std::vector<std::string> args = SplitCommandLine(info.commandLine);
    if (args.empty() || args[0].empty())
        return Error(kv::win::ERROR_FILE_NOT_FOUND, "no program in the command line");

    std::string workingHost;
    if (!info.workingFolder.empty()) {
        workingHost = detail::IsHostPath(info.workingFolder) ? info.workingFolder
                                                            : kv::fs::HostPath(info.workingFolder);
        struct stat st;
        if (::stat(workingHost.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Error(kErrorDirectory,
                         "The directory name is invalid. (" + info.workingFolder + ")");
    }

    detail::Program program;
    // The folders handed to the program search are the requested working folder, the suite's
    // current directory and this executable's folder, with .exe as the only extension offered.
    const std::vector<std::string> folders{info.workingFolder, kv::fs::CurrentDirectory(),
                                           OwnFolder()};
    // A refusal reads as the batch runner's does: the reason, then the
    // system's error text.
    if (long r = detail::FindProgram(args[0], folders, {".exe"}, program); r != 0)
        return Error(r, program.refused.empty()
                            ? kv::win::ErrorText(r) + " (" + args[0] + ")"
                            : program.refused + " - " + kv::win::ErrorText(r));

    std::vector<std::string> argv;
    if (program.batch) {
        // The runner is as much the started program as the batch it reads.
        const std::string runner = SuiteToolPath("KvBatch", "KAVREN_BATCH");
        const Result usable = CheckProgramFile(runner, false);
        if (usable.error == kv::win::ERROR_FILE_NOT_FOUND)
            return Error(kv::win::ERROR_FILE_NOT_FOUND, "the batch runner is missing (" + runner + ")");
        if (!usable) {
            detail::LogRefusal(runner, usable.text);
            return Error(usable.error,
                         "the batch runner may not be run (" + runner + "): " + usable.text);
        }
        // The runner gets the batch's suite path as its first argument, and the command line's
        // remaining words follow it.
        argv = {runner, program.suite};
    } else {
        argv = {program.host};
    }
    argv.insert(argv.end(), args.begin() + 1, args.end());
    const std::vector<std::string> env = ChildEnvironment(info);

    Log("start " + info.commandLine + (info.workingFolder.empty() ? "" : " in " + info.workingFolder) +
        ", window " + WindowName(info.window) + (info.suspended ? ", suspended" : ""));

    // Everything the child needs is made here: between fork and exec only
    // async-signal-safe calls, as the caller may have threads.
    std::vector<char*> argp, envp;
    for (const std::string& a : argv)
        argp.push_back(const_cast<char*>(a.c_str()));
    argp.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int execPipe[2];
    int resumePipe[2] = {-1, -1};
    // Both pipes are close-on-exec, so a successful exec closes the child's ends, which is how
    // ExecError tells success from failure.
    if (::pipe2(execPipe, O_CLOEXEC) != 0)
        return Error(kv::win::ERROR_NOT_ENOUGH_MEMORY, std::string("pipe: ") + std::strerror(errno));
    if (info.suspended && ::pipe2(resumePipe, O_CLOEXEC) != 0) {
        ::close(execPipe[0]);
        ::close(execPipe[1]);
        return Error(kv::win::ERROR_NOT_ENOUGH_MEMORY, std::string("pipe: ") + std::strerror(errno));
    }
    const bool share = info.shareWithSuiteGroup;
    const bool ownGroup = info.ownProcessGroup;
    const std::optional<Account> account = info.account;
    const char* folder = workingHost.empty() ? nullptr : workingHost.c_str();

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child inherits the caller's signal mask and handlers, so it starts with nothing
        // blocked and SIGPIPE at its default.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        // When shared with the suite group, files the program creates are open to owner and group
        // but not to others.
        if (share)
            ::umask(007);
        if (ownGroup)
            ::setpgid(0, 0);
        int err = 0;
        if (account && !BecomeAccount(*account))
            err = errno;
        if (err == 0 && folder && ::chdir(folder) != 0)
            err = errno;
        // A suspended child blocks here, after changing account and folder, until Resume writes
        // one byte; end of file instead means the parent released it.
        if (err == 0 && resumePipe[0] >= 0) {
            char go;
            ssize_t n;
            while ((n = ::read(resumePipe[0], &go, 1)) < 0 && errno == EINTR) {
            }
            if (n != 1)
                ::_exit(127); // released without resume: the caller gave up on us
        }
        if (err == 0) {
            ::execve(argp[0], argp.data(), envp.data());
            err = errno;
        }
        // Reached only when a step or the exec failed: the errno goes to the parent and the exit
        // code is 127.
        [[maybe_unused]] ssize_t n = ::write(execPipe[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(execPipe[1]);
    // The parent keeps only the exec pipe's read end and the resume pipe's write end; if its copy
    // of the exec write end stayed open, ExecError would never see end of file.
    if (resumePipe[0] >= 0)
        ::close(resumePipe[0]);
    if (pid < 0) {
        ::close(execPipe[0]);
        if (resumePipe[1] >= 0)
            ::close(resumePipe[1]);
        return Error(kv::win::ERROR_NOT_ENOUGH_MEMORY, std::string("fork: ") + std::strerror(errno));
    }
    // Also here, so that the group stands before Start returns whichever
    // of the two runs first.
    if (ownGroup)
        ::setpgid(pid, pid);
    m_pid = pid;
    m_ownGroup = ownGroup;
    m_execFd = execPipe[0];
    m_resumeFd = resumePipe[1];
    // A suspended start returns success now, and any exec error surfaces later from Resume.
    if (info.suspended)
        return {};
    // Otherwise Resume is called at once, so Start blocks until the child has exec'd or failed.
    return Resume();
}

Result CProcess::Resume() {
    if (m_pid <= 0)
        return Error(kv::win::ERROR_INVALID_HANDLE, "no process");
    if (m_resumeFd >= 0) {
        const char go = 1;
        ssize_t n;
        while ((n = ::write(m_resumeFd, &go, 1)) < 0 && errno == EINTR) {
        }
        CloseFd(m_resumeFd);
    }
    if (m_execFd >= 0) {
        // Blocks until the child has exec'd or reported its errno. On failure the child has
        // already exited with 127, and Wait reaps it.
        const int err = ExecError(m_execFd);
        CloseFd(m_execFd);
        if (err != 0) {
            Wait();
            return ExecFailure(err, "the program could not be run");
        }
    }
    return {};
}

int CProcess::Wait() {
    if (m_pid <= 0)
        return -1;
    // The exit code is cached, so repeated calls return it without waiting again; it is -1 when
    // waitpid failed.
    if (m_waited)
        return m_exitCode;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    m_waited = true;
    m_exitCode = r == m_pid ? ExitCodeOf(status) : -1;
    CloseFd(m_resumeFd);
    return m_exitCode;
}

bool CProcess::Wait(std::chrono::milliseconds limit, int& exitCode) {
    // exitCode stays -1 unless the child's end was seen; with no child the call returns true at
    // once.
    exitCode = -1;
    if (m_pid <= 0)
        return true;
    const auto end = std::chrono::steady_clock::now() + limit;
    // Polls with WNOHANG, doubling the pause from 1 ms up to 20 ms: 1, 2, 4, 8, 16, 20, 20 and so
    // on.
    auto pause = std::chrono::milliseconds(1);
    while (!m_waited) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        // A waitpid error other than EINTR counts as the end, with exit code -1, so the loop
        // cannot spin on a pid that is gone.
        if (r == m_pid || (r < 0 && errno != EINTR)) {
            m_waited = true;
            m_exitCode = r == m_pid ? ExitCodeOf(status) : -1;
            CloseFd(m_resumeFd);
            break;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    exitCode = m_exitCode;
    return true;
}

void CProcess::Terminate() {
    if (m_pid <= 0 || m_waited)
        return;
    ::kill(m_pid, SIGKILL);
    Wait();
}

void CProcess::TerminateGroup() {
    if (m_pid <= 0 || m_waited)
        return;
    // Before the leader is reaped: until then its group id cannot be
    // taken by another process.
    if (m_ownGroup)
        ::kill(-m_pid, SIGKILL);
    Terminate();
}

Result RunAndWait(const StartInfo& info, int& exitCode) {
    exitCode = -1;
    CProcess child;
    Result r = child.Start(info);
    if (r)
        exitCode = child.Wait();
    return r;
}

Result RunBatchFile(std::string_view batchPath, int& exitCode, std::string_view workingFolder) {
    StartInfo info;
    // Quoted so that a path with blanks reaches Start's SplitCommandLine as one word.
    info.commandLine = QuoteWord(batchPath);
    info.workingFolder = std::string(workingFolder);
    return RunAndWait(info, exitCode);
}

} // namespace kv::process
