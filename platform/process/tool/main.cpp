// KvBatch: runs a batch file of the suite (RunNow.bat, UpgradeNow.bat, ...)
// as the other platform's command processor would. Every start of a .bat
// file goes through it; it can also be run by hand:
//   KvBatch c:\xav\bin\RunNow.bat
#include "platform/process/BatchErrors.h"
#include "platform/process/BatchRunner.h"
#include "platform/process/Process.h"
#include "platform/process/SuiteAccount.h"

#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <syslog.h>
#include <unistd.h>

namespace {

// Standard error, and a copy of every byte for the starter that asked for
// one (CBatchErrors), so that it can log why the batch did not do its work.
class TeeErrors : public std::streambuf {
public:
    TeeErrors() {
        const char* path = std::getenv(kv::process::CBatchErrors::kVariable);
        if (path && *path)
            m_copy = ::open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        // The programs the batch starts must not inherit the request.
        ::unsetenv(kv::process::CBatchErrors::kVariable);
    }
    ~TeeErrors() override {
        if (m_copy >= 0)
            ::close(m_copy);
    }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof())
            return 0;
        const char byte = static_cast<char>(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::cerr.write(s, n);
        if (m_copy >= 0)
            [[maybe_unused]] const ssize_t written = ::write(m_copy, s, static_cast<size_t>(n));
        return n;
    }
    int sync() override {
        std::cerr.flush();
        return 0;
    }

private:
    int m_copy = -1;
};

} // namespace

int main(int argc, char** argv) {
    // Not a line of the batch is read, nor a program of it started, as root.
    kv::process::EnterAsSuiteAccount();
    kv::process::RefuseOtherAccounts();
    if (argc < 2) {
        std::cerr << "Usage: KvBatch <batch file> [arguments]\n";
        return 1;
    }
    // Relative names and "cd" in the batch start from the folder it was
    // started in.
    kv::process::AdoptWorkingFolder();
    TeeErrors tee;
    std::ostream errors(&tee);
    // A program the batch may not run is refused with an error line; it
    // goes where the batch's own errors go as well as to the system log.
    kv::process::SetLogSink([&errors](const std::string& line) {
        if (line.starts_with("ERROR"))
            errors << line << std::endl;
        ::syslog(line.starts_with("ERROR") ? LOG_ERR : LOG_DEBUG, "%s", line.c_str());
    });
    kv::process::CBatchRunner runner(std::cout, errors);
    return runner.RunFile(argv[1], std::vector<std::string>(argv + 2, argv + argc));
}
