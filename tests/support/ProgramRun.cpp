/*
 * Runs a built or given program in a child process, sends its standard output and error to one
 * temporary file, and polls for its end until a time limit. It then reads the file back into the
 * outcome. BuiltProgram takes the folder from the environment first and from the compiled-in build
 * folder otherwise.
 */
#include "tests/support/ProgramRun.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kv::test {

std::string BuiltProgram(const std::string& program) {
    const char* buildDir = std::getenv("KAVREN_BUILD_DIR");
    // An unset or empty KAVREN_BUILD_DIR falls back to the compiled-in KAVREN_BUILD_DIR.
    return std::string(buildDir && *buildDir ? buildDir : KAVREN_BUILD_DIR) + "/bin/" + program;
}

ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          std::chrono::seconds limit) {
    // Any slash marks a path; a bare name such as "KvService" is looked up under bin/ of the build
    // folder.
    const std::string path =
        program.find('/') != std::string::npos ? program : BuiltProgram(program);
    char outName[] = "/tmp/kavren-run-XXXXXX";
    const int out = ::mkstemp(outName);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        for (const auto& [name, value] : env)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        std::perror("execv");
        ::_exit(127);
    }
    ProgramOutcome outcome;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // A signal end maps to 128 plus the signal number, as a shell reports it; SIGKILL (9),
            // for example, gives 137.
            outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() - start > limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // On a timeout exitCode stays -1; the blocking waitpid collects the killed child so it
            // does not linger.
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    ::close(out);
    std::ifstream in(outName, std::ios::binary);
    outcome.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ::unlink(outName);
    return outcome;
}

} // namespace kv::test
