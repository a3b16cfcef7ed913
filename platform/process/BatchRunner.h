#pragma once
// The batch runner: a small command processor for the batch files the suite
// writes (RunNow.bat, UpgradeNow.bat, UpgradeSS.bat). It knows exactly these
// statements, with the other platform's command processor's behaviour and
// texts:
//   rem ...            a remark
//   @                  before a statement: not echoed
//   echo on|off|text   echo switch and messages
//   set NAME=value     %NAME% expansion in later lines; exported to what
//                      the batch starts; "set NAME=" removes it
//   c:                 a drive change
//   cd [/d] folder     a folder change
//   del file...        deletes files (wildcards allowed)
//   move from to       moves a file, replacing the target
//   sleep N            waits N seconds
//   net start|stop NAME  through the service tool KvService
//   <program> [args]   runs a program by path or by name (current folder,
//                      then PATH), waits for it; its exit code is the
//                      batch's error level
// Anything else prints the usual "is not recognized" lines and the batch
// goes on. The runner uses the process's current suite folder, so it is
// meant to run in a process of its own (KvBatch).

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::process {

class CBatchRunner {
public:
    // Starts from the process's environment.
    CBatchRunner(std::ostream& out, std::ostream& err);

    // Runs a batch file (suite or host path) with its arguments (%1 ...).
    // The error level at the end; 1 when the file cannot be read or its
    // name does not end in ".bat" or ".cmd" (nothing of it is then run).
    int RunFile(std::string_view path, const std::vector<std::string>& args = {});
    // Runs the statements of a batch text (CR LF or LF line ends).
    int RunText(std::string_view text);
    // Runs one statement.
    void RunLine(std::string_view line);

    int ErrorLevel() const { return m_errorLevel; }
    // A variable as the batch sees it; empty when it is not set.
    std::string Variable(std::string_view name) const;

private:
    std::string Expand(std::string_view line) const;
    std::string Prompt() const;
    void SetVariable(const std::string& name, const std::string& value);
    // What a started program gets: every variable, PATH in host form.
    std::vector<std::pair<std::string, std::string>> ChildEnvironment() const;

    void Echo(std::string_view rest);
    void Set(std::string_view rest);
    void ChangeDirectory(std::string_view rest);
    void ChangeDrive(char drive);
    void Delete(const std::vector<std::string>& words);
    void Move(const std::vector<std::string>& words);
    void Sleep(const std::vector<std::string>& words);
    void Net(const std::vector<std::string>& words);
    // Whether a later statement of the batch starts `service`.
    bool StartFollows(const std::string& service) const;
    void RunProgram(const std::string& name, std::string_view rest);
    void NotRecognized(const std::string& name);

    std::ostream& m_out;
    std::ostream& m_err;
    bool m_echo = true;
    int m_errorLevel = 0;
    std::vector<std::string> m_args; // %0 ... %9
    std::vector<std::pair<std::string, std::string>> m_vars;
    std::vector<std::string> m_removed; // names a child must not inherit
    std::string_view m_following;       // the statements after the running one
};

} // namespace kv::process
