#include "scheduler/ProgramFiles.h"

#include "platform/fs/DriveTree.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What scripts/install.sh puts into c:\xav\bin under an .exe name. The
// administration tools it puts there have no extension, so the upgrade
// step (which moves *.exe and *.dll) never meets them.
constexpr const char* kSuitePrograms[] = {"Kavren.exe",      "KvSysTray.exe",  "KvScheduler.exe",
                                          "KvConfigure.exe", "KvExecProg.exe", "KvRegSetup.exe",
                                          "KvCleanup.exe"};

bool SameNoCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Changes the mode of the file that lies at the path itself: opened
// without following a link, so that a link planted in the upgrade folder
// changes nothing elsewhere.
bool ChangeMode(const std::string& suitePath, const std::function<mode_t(mode_t)>& change) {
    const int fd = ::open(kv::fs::HostPath(suitePath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok)
        ok = ::fchmod(fd, change(info.st_mode & 07777)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool IsSuiteProgram(const std::string& fileName) {
    return std::any_of(std::begin(kSuitePrograms), std::end(kSuitePrograms),
                       [&](const char* program) { return SameNoCase(fileName, program); });
}

bool MakeRunnable(const std::string& suitePath) {
    return ChangeMode(suitePath, [](mode_t mode) {
        if (mode & S_IRUSR)
            mode |= S_IXUSR;
        if (mode & S_IRGRP)
            mode |= S_IXGRP;
        if (mode & S_IROTH)
            mode |= S_IXOTH;
        return static_cast<mode_t>(mode & ~(S_IWGRP | S_IWOTH | S_ISUID | S_ISGID));
    });
}

bool MakeNotRunnable(const std::string& suitePath) {
    return ChangeMode(suitePath, [](mode_t mode) {
        return static_cast<mode_t>(mode & ~(S_IXUSR | S_IXGRP | S_IXOTH | S_ISUID | S_ISGID));
    });
}
