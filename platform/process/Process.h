#pragma once
// Starting the suite's programs the way the suite names them.
//
//   kv::process::StartInfo info;
//   info.commandLine = "c:\\xav\\bin\\RunNow.bat";    // or "c:\\xav\\bin\\Kavren -site X"
//   info.workingFolder = "c:\\xav\\bin";
//   info.window = kv::process::WindowMode::Minimised; // accepted and logged
//   kv::process::CProcess child;
//   if (auto r = child.Start(info); !r)
//       log("ERROR - Process startup failed! " + r.text);
//   else
//       child.Wait();                                   // without limit
//
//   info.suspended = true; child.Start(info); ...; child.Resume(); child.Wait();
//
// The program is a suite path resolved through the drive tree without regard
// to case ("c:\xav\bin\kvconfigure.exe" finds KvConfigure.exe); a name
// without extension also tries ".exe"; a path starting with "/" is a host
// path. A name without any folder is looked for in the working folder given,
// the caller's current folder and the caller's own program folder, in that
// order. A ".bat" or ".cmd" file is run by the batch runner KvBatch, found
// as $KAVREN_BATCH, else beside the calling program, else c:\xav\bin\KvBatch.
// Every file started (program, batch file, runner) must be the installing
// account's own and changeable by nobody else (ProgramFile.h); one that is
// there but is not is refused with an error line to the log sink, and the
// search does not go on to the next extension or folder.
//
// Nothing here throws; failures come back as a Result with the other
// platform's error number (2 program not found, 5 not executable or
// refused, 267 working folder missing, ...) and a text for the log.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kv::process {

struct Result {
    long error = 0;
    std::string text;
    explicit operator bool() const { return error == 0; }
};

// The other platform's show states. They mean nothing here: the start
// accepts them and logs which one was asked for.
enum class WindowMode { Default, Normal, Minimised, Hidden };

// An account a root process starts a program as: its ids and
// supplementary groups, its name and home folder.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string name;
    std::string home;
};

struct StartInfo {
    // The program and its arguments as one command line (see CommandLine.h).
    std::string commandLine;
    // The child's current folder (suite path); empty: the caller's.
    std::string workingFolder;
    // Added to the caller's environment, replacing a variable of the same
    // name; an empty value removes the variable.
    std::vector<std::pair<std::string, std::string>> environment;
    // Only `environment`, nothing of the caller's (a program started into
    // another account's session).
    bool ownEnvironmentOnly = false;
    // The account the program runs as (groups, group, then user are
    // changed before the working folder is entered); none: the caller's.
    std::optional<Account> account;
    WindowMode window = WindowMode::Default;
    // Held before the program runs until Resume().
    bool suspended = false;
    // What the child creates is shared with the suite's group and no one
    // else (umask 007) instead of following the caller's umask.
    bool shareWithSuiteGroup = false;
    // The child leads a process group of its own, which what it starts
    // joins: TerminateGroup then ends all of them at once (a batch file
    // and the client it runs).
    bool ownProcessGroup = false;
};

class CProcess {
public:
    CProcess() = default;
    // A child nobody waited for keeps running (it is reaped in the
    // background); one still held suspended is ended.
    ~CProcess();
    CProcess(CProcess&& other) noexcept;
    CProcess& operator=(CProcess&& other) noexcept;
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;

    Result Start(const StartInfo& info);
    // Lets a suspended child run. Fails when the program could not be run
    // after all (the child has then ended).
    Result Resume();
    // Waits without limit; the exit code (128 + the signal for a child
    // ended by a signal). -1 when nothing was started.
    int Wait();
    // Waits at most `limit`; false when the child still runs.
    bool Wait(std::chrono::milliseconds limit, int& exitCode);
    // Ends the child at once (SIGKILL) and reaps it.
    void Terminate();
    // The same for every process of the child's group, when it was started
    // with a group of its own; else as Terminate.
    void TerminateGroup();

    bool IsStarted() const { return m_pid > 0; }
    int Id() const { return m_pid; }

private:
    void Release();

    int m_pid = -1;
    int m_resumeFd = -1; // write end that a suspended child waits on
    int m_execFd = -1;   // read end: errno of a failed exec, EOF on success
    bool m_waited = false;
    int m_exitCode = -1;
    bool m_ownGroup = false; // the child leads a process group
};

// Starts the program, waits without limit and gives its exit code.
Result RunAndWait(const StartInfo& info, int& exitCode);

// Runs a batch file through the batch runner and waits for it.
Result RunBatchFile(std::string_view batchPath, int& exitCode,
                    std::string_view workingFolder = {});

// Where the layer writes what it was asked and cannot do (window modes).
// The default writes to syslog at debug level.
void SetLogSink(std::function<void(const std::string&)> sink);

// A program of the suite started by another gets the host folder it was
// started in; this makes that folder its current suite folder when it lies
// in the drive tree (the batch runner does so, as `cd` and relative names
// in a batch refer to it).
void AdoptWorkingFolder();

// The host path of a helper program of the suite: $<variable> when set,
// else `name` beside the running program, else c:\xav\bin\<name>.
std::string SuiteToolPath(std::string_view name, const char* variable);

} // namespace kv::process
