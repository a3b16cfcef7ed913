/*
 * Builds, places and removes the batch file that starts the client. Write gets its place from Path
 * (the fixed kPath for the installing account, else a file in the folder OwnFolder finds or makes
 * for this account), refuses any host that is not a plain name, and writes the text from Compose
 * with a randomly drawn port through SafeFile. Write and Remove both turn the path into a host
 * path through HostOf, which leaves absolute paths from OwnFolder as they are.
 */
#include "tray/RunNowBatch.h"

#include "common/KavrenConfig.h"
#include "common/RandomPort.h"
#include "common/SuiteSettings.h"
#include "tray/Log.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/SafeFile.h"
#include "platform/process/ProgramFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// For host "db1" and port 1507 this gives "set MQSERVER=remote.access/TCP/db1(1507)" and a CRLF
// line end.
std::string ConnectionLine(const std::string& host, int port) {
    return "set MQSERVER=remote.access/TCP/" + host + "(" + std::to_string(port) + ")\r\n";
}

} // namespace

std::string CRunNowBatch::Compose(const std::string& primaryHost, const std::string& secondaryHost,
                                  int port) {
    std::string text = "@echo off\r\nset PATH=c:\\xav\\bin;%PATH%\r\n";
    // With both hosts empty the file sets one connection, to DefaultServerHost, and runs the
    // client once.
    text += ConnectionLine(primaryHost.empty() ? DefaultServerHost() : primaryHost, port);
    text += "c:\\xav\\bin\\Kavren\r\n";
    if (!secondaryHost.empty()) {
        text += ConnectionLine(secondaryHost, port);
        text += "c:\\xav\\bin\\Kavren\r\n";
    }
    return text;
}

bool CRunNowBatch::IsPlainHost(const std::string& host) {
    // An empty host passes (all_of over nothing is true); Compose then treats it as the default or
    // as no second host.
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
               c == ':';
    });
}

std::string CRunNowBatch::OwnFolder() {
    return OwnFolder(*CLog::GetInstance());
}

std::string CRunNowBatch::OwnFolder(CLog& log) {
    const uid_t self = ::geteuid();
    // A folder of this account's own that nobody else can enter.
    const auto usable = [self](const std::string& folder) {
        // lstat, not stat, so a link at the folder's name fails the check instead of its target
        // being judged.
        struct stat st {};
        return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == self &&
               (st.st_mode & 077) == 0;
    };
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // The runtime folder counts only when it is absolute, a directory and owned by this account;
    // otherwise uid 1000 with no TMPDIR gives /tmp/kavren-1000.
    if (runtime && *runtime == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == self) {
        folder = std::string(runtime) + "/kavren";
    } else {
        const char* temp = std::getenv("TMPDIR");
        folder =
            std::string(temp && *temp == '/' ? temp : "/tmp") + "/kavren-" + std::to_string(self);
    }
    ::mkdir(folder.c_str(), 0700);
    // The mkdir result is ignored: a folder that already existed is accepted only if this check
    // passes.
    if (usable(folder))
        return folder;
    log.Error("[%s] is not a folder of this account only, no batch file", folder);
    return {};
}

std::string CRunNowBatch::Path() {
    return Path(*CLog::GetInstance());
}

std::string CRunNowBatch::Path(CLog& log) {
    if (kv::process::IsInstallingAccount())
        return kPath;
    const std::string folder = OwnFolder(log);
    return folder.empty() ? std::string() : folder + "/RunNow.bat";
}

namespace {

std::string HostOf(const std::string& path) {
    // Paths starting with '/' are already host paths; suite paths such as kPath go through
    // HostPath.
    return !path.empty() && path.front() == '/' ? path : kv::fs::HostPath(path);
}

} // namespace

void CRunNowBatch::Remove() {
    if (const std::string path = Path(); !path.empty())
        ::unlink(HostOf(path).c_str());
}

bool CRunNowBatch::Write(const CKavrenConfig& config) {
    return Write(config, *CLog::GetInstance());
}

bool CRunNowBatch::Write(const CKavrenConfig& config, CLog& log) {
    const std::string path = Path(log);
    if (path.empty())
        return false;
    // The old file is unlinked first, so a refused host or a failed write below leaves no file
    // rather than an outdated one.
    const std::string host = HostOf(path);
    ::unlink(host.c_str());
    const std::string primary = config.getIP(), secondary = config.getIP2();
    for (const std::string* name : {&primary, &secondary})
        if (!IsPlainHost(*name)) {
            // Not quoted back: the text itself may hold line breaks.
            log.Error("A configured host is not a host name, no batch file");
            return false;
        }
    const std::string text = Compose(primary, secondary, RandomPort(kLowPort, kHighPort));
    // Whole or not at all: half a batch file must not run.
    kv::fs::SafeFile file;
    // Each step runs only when the one before succeeded, and the file appears at its name only on
    // Commit.
    kv::fs::Result r = file.CreateHost(host, kv::process::kBatchFileMode);
    if (r)
        r = file.Write(text);
    if (r)
        r = file.Commit();
    return static_cast<bool>(r);
}

std::string CRunNowBatch::DefaultServerHost() {
    return SuiteSetting("DefaultServerHost", "localhost");
}

// An empty `errors` writes nothing.
void CRunNowBatch::LogRunnerErrors(CLog& log, const std::string& errors) {
    if (!errors.empty())
        log.Error("RunNow.bat could not run the client: %s", errors);
}
