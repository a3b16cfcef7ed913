/*
 * Each line is written by opening the current month's file for append, prefixing a time and
 * process stamp and the level tag. The level mask lives in one process-wide atomic, so whichever
 * CInstallLog object sets it governs what every other object writes; Write and VInfo bypass the
 * mask.
 */
#include "tools/regsetup/InstallLog.h"

#include "common/InstallRoot.h"
#include "common/ProgramLog.h"

#include "platform/fs/AccessList.h"
#include "platform/fs/DriveTree.h"
#include "platform/fs/File.h"
#include "platform/fs/Files.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Shared by every CInstallLog object; SetDebugOptions stores into it and AtLevel reads it.
std::atomic<std::uint32_t> g_options{0};

constexpr const char* kRule = "=============================";

} // namespace

// The month index from localtime_r, 0 to 11, picks the name, so the file changes at each month's
// turn.
std::string CInstallLog::FileName() {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return std::string(kFolder) + "\\InstallationLog." + months[local.tm_mon] + ".txt";
}

void CInstallLog::CreateFolder() {
    // The parent is made first so that the shared folder has somewhere to be created.
    kv::fs::CreateDirectories(kv::fs::ParentOf(kFolder));
    kv::fs::CreateSharedDirectory(kFolder, kLogFolderAccess);
}

void CInstallLog::Open() {
    Write("INFO  |", kRule);
    Write("INFO  |", "          LOG OPEN           ");
}

void CInstallLog::Close() {
    Write("INFO  |", kRule);
    Write("INFO  |", "         LOG CLOSED          ");
}

void CInstallLog::SetDebugOptions(std::uint32_t options) {
    g_options = options;
    VInfo("Set Debug Options: %x", options);
}

// A line is written only when its bit is in the mask: with 0xFF the object, function and debug
// bits (0x01, 0x02, 0x04) all pass; with 0 none of them do.
void CInstallLog::AtLevel(std::uint32_t bit, const char* tag, const std::string& text) {
    if (g_options.load() & bit)
        Write(tag, text);
}

void CInstallLog::Write(const char* tag, const std::string& text) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    char stamp[64];
    // The process id is padded to five digits, so process 812 is stamped "00812|", and the tag
    // follows straight after the last bar.
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d|%02d:%02d:%02d|%05d|", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(::getpid()));
    kv::fs::FilePtr file = OpenLogFile(FileName(), "a");
    // The folder is created and the file opened once more only when the first open failed and the
    // folder is missing; any other failure goes straight to the console message.
    if (!file && !kv::fs::IsDirectory(kFolder)) {
        // On a fresh machine the first lines come before the folder is
        // made; they are not lost for that.
        CreateFolder();
        file = OpenLogFile(FileName(), "a");
    }
    if (!file) {
        std::printf("ERROR - Log file cannot be created\n");
        return;
    }
    std::fprintf(file.get(), "%s%s%s\n", stamp, tag, text.c_str());
}
