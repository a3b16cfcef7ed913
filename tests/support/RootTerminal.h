#pragma once
// Root at its terminal, as the tests play it: a pseudo-terminal whose
// session a stand-in for root's shell leads, a program started as the
// terminal's foreground job (a process group of its own, the terminal as
// its standard input, output and error), and the test at the keyboard and
// the screen (the terminal's other end). The shell stays, as an
// interactive shell does, until the object goes, so that whatever the job
// left behind meets the terminal as it would be at root's next prompt.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kv::test {

class RootTerminal {
public:
    RootTerminal();
    ~RootTerminal(); // ends the shell (and a job still running)
    RootTerminal(const RootTerminal&) = delete;
    RootTerminal& operator=(const RootTerminal&) = delete;

    // Starts `program` with `args` as the foreground job; false when there
    // is no terminal or no process.
    bool Start(const std::string& program, const std::vector<std::string>& args);
    // The job's wait status once it has ended, waiting up to `seconds`;
    // none when it is still running then.
    std::optional<int> WaitJob(int seconds = 60);
    // The job's process: the one root's shell started.
    pid_t Job() const { return m_job; }

    // Keys typed at the terminal ("\x03" is the interrupt key).
    void Type(const std::string& keys) const;
    // Everything the terminal has shown so far.
    const std::string& Shown();
    // Waits up to `seconds` until the terminal has shown `text`.
    bool WaitShown(const std::string& text, int seconds = 60);

private:
    int m_terminal = -1; // the keyboard and screen end
    pid_t m_shell = -1;
    pid_t m_job = -1;
    int m_status = -1; // the shell tells the job's end here
    int m_hold = -1;   // the shell stays while this is open
    std::optional<int> m_ended;
    std::string m_shown;
};

} // namespace kv::test
