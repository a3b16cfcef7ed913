#include "tests/tray/program/VirtualDisplay.h"

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {

VirtualDisplay::VirtualDisplay(const std::string& screen) {
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        // A group of its own: the test's signals to its programs never reach it.
        ::setpgid(0, 0);
        const std::string fd = std::to_string(ready[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                 "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    // The server writes its number once it takes clients.
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    for (char c; ::poll(&wait, 1, 10000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n';)
        number += c;
    ::close(ready[0]);
    if (!number.empty())
        m_name = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, m_name.empty() ? SIGKILL : SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}

} // namespace kv::test
