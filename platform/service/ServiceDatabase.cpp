/*
 * Keeps each service as one registry key below kServicesKey with its settings as values, and
 * reads, writes, lists and removes those keys through CRegKey. FindService turns a name given in
 * any case into the installed key name, which the other functions take as is. A registry not-found
 * code comes back as ERROR_SERVICE_DOES_NOT_EXIST. ResolveImage turns a stored ImagePath into an
 * argument vector whose first entry is a host file. CServiceLock holds an flock on the service's
 * lock file for as long as it lives.
 */
#include "platform/service/ServiceDatabase.h"

#include "platform/service/Channel.h"

#include "platform/fs/DriveTree.h"
#include "platform/registry/RegKey.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::service::detail {

namespace reg = kv::registry;

namespace {

std::string KeyOf(std::string_view name) {
    // "KvScheduler" gives SYSTEM\CurrentControlSet\Services\KvScheduler.
    return std::string(kServicesKey) + "\\" + std::string(name);
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // Bytes go to tolower as unsigned char, since a negative char is not a valid argument;
    // "KVSCHEDULER" thus matches "KvScheduler".
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

Status FromRegistry(const reg::Status& status, std::string_view what) {
    // Only a missing key becomes ERROR_SERVICE_DOES_NOT_EXIST; any other registry code passes
    // through with the registry's text.
    if (status.code == reg::ERROR_FILE_NOT_FOUND)
        return Status::Error(ERROR_SERVICE_DOES_NOT_EXIST, what);
    return Status::Error(status.code, status.text);
}

bool IsService(const reg::CRegKey& key) {
    std::uint32_t type = 0;
    // Any readable DWORD named Type marks a service, whatever its value.
    return key.QueryDword("Type", type).ok();
}

bool Executable(const std::string& hostPath) {
    struct stat info {};
    // A regular file is enough here; the execute bit is not looked at.
    return ::stat(hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

Status FindService(std::string_view name, std::string& installedName) {
    // Empty names, names over 256 characters and names with a slash or backslash are refused, so a
    // name cannot reach a key beside or below a service's own.
    if (name.empty() || name.size() > 256 || name.find_first_of("\\/") != std::string_view::npos)
        return Status::Error(ERROR_INVALID_NAME, name);
    reg::CRegKey services;
    if (auto s = services.Open(reg::RootKey::LocalMachine, kServicesKey, reg::KEY_READ); !s.ok())
        return FromRegistry(s, name);
    std::vector<std::string> names;
    if (auto s = services.SubKeys(names); !s.ok())
        return FromRegistry(s, name);
    // The first subkey that matches without regard to case and has a Type value wins. A matching
    // key that fails to open or lacks Type is passed over, and the search goes on.
    for (const auto& candidate : names) {
        if (!SameText(candidate, name))
            continue;
        reg::CRegKey key;
        if (key.Open(services, candidate, reg::KEY_READ).ok() && IsService(key)) {
            installedName = candidate;
            return Status::Success();
        }
    }
    return Status::Error(ERROR_SERVICE_DOES_NOT_EXIST, name);
}

Status ReadConfig(std::string_view installedName, ServiceConfig& config, bool& markedForDelete) {
    reg::CRegKey key;
    if (auto s = key.Open(reg::RootKey::LocalMachine, KeyOf(installedName), reg::KEY_READ); !s.ok())
        return FromRegistry(s, installedName);
    // Values that fail to read are ignored and keep ServiceConfig's defaults; `config` is assigned
    // only once the key has opened.
    ServiceConfig read;
    read.name = std::string(installedName);
    key.QueryDword("Type", read.serviceType);
    key.QueryDword("Start", read.startType);
    key.QueryDword("ErrorControl", read.errorControl);
    key.QueryString("ImagePath", read.imagePath);
    if (!key.QueryString("DisplayName", read.displayName).ok())
        read.displayName = read.name;
    key.QueryString("Description", read.description);
    key.QueryString("ObjectName", read.account);
    std::uint32_t flag = 0;
    // Any nonzero DeleteFlag, as MarkForDelete writes it, marks the service; a missing value does
    // not.
    markedForDelete = key.QueryDword("DeleteFlag", flag).ok() && flag != 0;
    config = read;
    return Status::Success();
}

Status WriteConfig(const ServiceConfig& config) {
    reg::CRegKey key;
    if (auto s = key.Create(reg::RootKey::LocalMachine, KeyOf(config.name)); !s.ok())
        return Status::Error(s.code, s.text);
    // Each value is written only while every earlier one succeeded; on a failure, values already
    // set stay in the key.
    reg::Status s = key.SetDword("Type", config.serviceType);
    if (s.ok())
        s = key.SetDword("Start", config.startType);
    if (s.ok())
        s = key.SetDword("ErrorControl", config.errorControl);
    if (s.ok())
        s = key.SetString("ImagePath", config.imagePath, reg::REG_EXPAND_SZ);
    if (s.ok())
        s = key.SetString("DisplayName",
                          config.displayName.empty() ? config.name : config.displayName);
    // An empty description writes nothing, so one already stored stays.
    if (s.ok() && !config.description.empty())
        s = key.SetString("Description", config.description);
    if (s.ok())
        s = key.SetString("ObjectName", config.account);
    if (!s.ok())
        return Status::Error(s.code, s.text);
    return Status::Success();
}

Status SetDescription(std::string_view installedName, std::string_view description) {
    reg::CRegKey key;
    reg::Status s = key.Open(reg::RootKey::LocalMachine, KeyOf(installedName));
    if (s.ok())
        s = description.empty() ? key.DeleteValue("Description")
                                : key.SetString("Description", description);
    // ERROR_FILE_NOT_FOUND counts as success, whether it comes from a missing service key or from
    // deleting a Description that was never set.
    if (!s.ok() && s.code != reg::ERROR_FILE_NOT_FOUND)
        return Status::Error(s.code, s.text);
    return Status::Success();
}

Status MarkForDelete(std::string_view installedName) {
    reg::CRegKey key;
    reg::Status s = key.Open(reg::RootKey::LocalMachine, KeyOf(installedName));
    if (s.ok())
        s = key.SetDword("DeleteFlag", 1);
    return s.ok() ? Status::Success() : FromRegistry(s, installedName);
}

Status DeleteEntry(std::string_view installedName) {
    reg::CRegKey services;
    reg::Status s = services.Open(reg::RootKey::LocalMachine, kServicesKey);
    // The parent is opened so the service's key can be removed together with all its subkeys.
    if (s.ok())
        s = services.DeleteTree(installedName);
    return s.ok() ? Status::Success() : FromRegistry(s, installedName);
}

Status ListServices(std::vector<std::string>& names) {
    names.clear();
    reg::CRegKey services;
    reg::Status s = services.Open(reg::RootKey::LocalMachine, kServicesKey, reg::KEY_READ);
    // A database that has no Services key yet gives an empty list, not an error.
    if (s.code == reg::ERROR_FILE_NOT_FOUND)
        return Status::Success();
    std::vector<std::string> keys;
    if (s.ok())
        s = services.SubKeys(keys);
    if (!s.ok())
        return Status::Error(s.code, s.text);
    for (const auto& name : keys) {
        reg::CRegKey key;
        if (key.Open(services, name, reg::KEY_READ).ok() && IsService(key))
            names.push_back(name);
    }
    return Status::Success();
}

Status ResolveImage(std::string_view imagePath, std::vector<std::string>& argv) {
    argv.clear();
    std::string_view rest = imagePath;
    auto trimBlanks = [&] {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
            rest.remove_suffix(1);
    };
    // Blanks and tabs are trimmed at both ends before the first character decides quoted or not.
    trimBlanks();
    if (rest.empty() || rest.front() != '"') {
        // Not quoted: the whole text is the program, blanks and all. The
        // original platform would try the text up to each blank as a
        // program with the rest as its arguments, so a name from outside
        // with a blank in it ("c:\xav\bin\KvBatch evil.bat.exe") ran
        // another program than the one named; here it names one file.
        argv.emplace_back(rest);
    } else {
        // A quoted program, then its arguments, each a word or quoted.
        while (!rest.empty()) {
            // Example: "c:\xav\bin\KvBatch" -q "two words" gives c:\xav\bin\KvBatch, -q and two
            // words; a quote left open takes the rest of the text.
            std::string word;
            if (rest.front() == '"') {
                rest.remove_prefix(1);
                const auto end = rest.find('"');
                word = std::string(rest.substr(0, end));
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            } else {
                const auto end = rest.find_first_of(" \t");
                word = std::string(rest.substr(0, end));
                // An unquoted word leaves the blank after it in `rest` for trimBlanks to remove.
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
            }
            argv.push_back(word);
            trimBlanks();
        }
    }
    // A blank image path, or an empty quoted program (""), fails as not found.
    if (argv.empty() || argv[0].empty())
        return Status::Error(ERROR_FILE_NOT_FOUND, imagePath);

    const std::string& program = argv[0];
    // A colon as second character marks a suite path such as c:\xav\bin\KvService, which is mapped
    // to a host file through the drive tree; any other program is taken as a host path already.
    const bool suitePath = program.size() >= 2 && program[1] == ':';
    std::string host = suitePath ? kv::fs::HostPath(program) : program;
    // Only a suite path whose file name has no dot gets a second try: c:\xav\bin\KvService, if not
    // found, is looked up as c:\xav\bin\KvService.exe.
    if (!Executable(host) && suitePath && kv::fs::NameOf(program).find('.') == std::string::npos)
        host = kv::fs::HostPath(program + ".exe");
    if (!Executable(host))
        return Status::Error(ERROR_FILE_NOT_FOUND, program);
    // argv[0] becomes the host path; the arguments stay as parsed.
    argv[0] = host;
    return Status::Success();
}

CServiceLock::CServiceLock(std::string_view installedName) {
    // Whoever can open the lock file can hold it and so hold up every start
    // and delete of the service: it is the service account's alone (one
    // that an earlier version left readable by everyone is closed).
    constexpr mode_t kLockMode = 0600;
    // O_NOFOLLOW makes the open fail when the lock path is a symbolic link; the mode applies only
    // when the file is created.
    m_fd = ::open(ServiceFile(installedName, "lock").c_str(),
                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockMode);
    struct stat info {};
    // An existing file is narrowed to 0600 only when this effective user owns it.
    if (m_fd >= 0 && ::fstat(m_fd, &info) == 0 && info.st_uid == ::geteuid() &&
        (info.st_mode & 07777) != kLockMode)
        ::fchmod(m_fd, kLockMode);
    // flock is retried while interrupted; after a failed open, m_fd stays -1 and no lock is held.
    if (m_fd >= 0)
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
}

CServiceLock::~CServiceLock() {
    // Closing the descriptor also releases the flock.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace kv::service::detail
