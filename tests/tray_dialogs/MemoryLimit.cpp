/*
 * Runs a test body in a forked child and watches it from the parent, so a body that eats memory or
 * never ends fails the test instead of the machine. Resident reads a process's VmRSS from /proc.
 * RunWithMemoryLimit takes the parent's own resident size just before the fork as the baseline,
 * since the child starts as a copy of it. It then polls the child every 20 ms until the child
 * exits, grows past the baseline plus the allowance, or outlives the patience.
 */
#include "MemoryLimit.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kv::test {

namespace {

// Resident size of a process in bytes; 0 when it cannot be read.
std::size_t Resident(pid_t pid) {
    // The status file gives VmRSS in kilobytes, so the value is multiplied by 1024. If the process
    // is gone or the line is missing, the result is 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            std::size_t kilobytes = 0;
            fields >> kilobytes;
            return kilobytes * 1024;
        }
    return 0;
}

} // namespace

LimitedRun RunWithMemoryLimit(const std::function<bool()>& body, std::size_t extraBytes,
                              std::chrono::seconds patience) {
    // Flushing before the fork keeps output buffered in the parent from being written a second
    // time by the child.
    std::fflush(nullptr);
    const std::size_t before = Resident(::getpid());
    const pid_t child = ::fork();
    if (child < 0)
        return {false, "fork failed"};
    if (child == 0)
        ::_exit(body() ? 0 : 1);

    const auto until = std::chrono::steady_clock::now() + patience;
    std::size_t peak = 0;
    for (;;) {
        int status = 0;
        // WNOHANG lets the loop check the child's size between polls instead of blocking until it
        // ends.
        if (::waitpid(child, &status, WNOHANG) == child) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return {true, {}};
            return {false, WIFEXITED(status)
                               ? "the checks in the child failed"
                               : "the child died of signal " + std::to_string(WTERMSIG(status))};
        }
        const std::size_t now = Resident(child);
        peak = std::max(peak, now);
        // For example, a baseline of 50 MB and an allowance of 100 MB kill the child once it is
        // above 150 MB.
        const bool tooBig = now > before + extraBytes;
        if (tooBig || std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            // Shifting right by 20 turns bytes into whole megabytes for the message.
            return {false, tooBig ? "grew from " + std::to_string(before >> 20) + " MB to " +
                                        std::to_string(peak >> 20) + " MB"
                                  : "still running after the patience ran out"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace kv::test
