#include "platform/fs/DriveTree.h"

#include "platform/fs/NameIndex.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace kv::fs {
namespace {

constexpr const char* kDefaultDrives = "/var/lib/kavren/drives";

// The other platform keeps one current drive per process and one current
// folder per drive; so do we. The watchdog thread logs while the main thread
// works, hence the lock.
struct CurrentFolders {
    std::mutex lock;
    char drive = 'c';
    std::array<std::string, 26> folder; // "\" when empty
};

CurrentFolders& Current() {
    static CurrentFolders current;
    return current;
}

bool HasDrive(std::string_view p) {
    return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

bool IsFolder(const std::string& host, struct stat& st) {
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of host folder `folder` (stat `st`) that `name` means: the name
// as written when it exists, else the entry equal without regard to case
// that comes first in byte order. Nothing when there is none.
std::optional<std::string> Resolve(const std::string& folder, const struct stat& st, const std::string& name) {
    auto& index = detail::NameIndex::Instance();
    if (!index.Knows(folder)) {
        // A folder we have not read yet: one lookup of the name as written
        // is cheaper than reading the folder, and usually enough.
        struct stat entry;
        if (::lstat((folder + "/" + name).c_str(), &entry) == 0)
            return name;
    }
    return index.Find(folder, st, name);
}

void SplitHost(const std::string& host, std::string& folder, std::string& name) {
    const auto slash = host.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : host.substr(0, slash);
    name = slash == std::string::npos ? host : host.substr(slash + 1);
}

} // namespace

std::string DrivesRoot() {
    const char* env = std::getenv("KAVREN_DRIVES");
    std::string root = (env && *env) ? env : kDefaultDrives;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

std::string AbsolutePath(std::string_view suitePath) {
    char drive;
    std::string_view rest = suitePath;
    std::string base;
    {
        auto& cur = Current();
        std::lock_guard<std::mutex> guard(cur.lock);
        drive = cur.drive;
        if (HasDrive(suitePath)) {
            drive = static_cast<char>(std::tolower(static_cast<unsigned char>(suitePath[0])));
            rest = suitePath.substr(2);
        }
        if (rest.empty() || (rest[0] != '\\' && rest[0] != '/'))
            base = cur.folder[drive - 'a'];
    }
    std::vector<std::string> parts;
    for (auto& part : PathComponents(base + "\\" + std::string(rest), "\\/")) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::string out{drive, ':', '\\'};
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += '\\';
        out += parts[i];
    }
    return out;
}

std::string HostPath(std::string_view suitePath) {
    const std::string abs = AbsolutePath(suitePath);
    const std::string root = DrivesRoot() + "/" + abs[0];
    std::vector<std::string> parts = PathComponents(std::string_view(abs).substr(3), "\\/");
    if (parts.empty())
        return root;
    const std::string leaf = std::move(parts.back());
    parts.pop_back();

    // The folder part: resolved once and remembered while it stands.
    auto& index = detail::NameIndex::Instance();
    const std::string key = root + "|" + abs.substr(0, abs.size() - leaf.size());
    struct stat st;
    std::string folder;
    bool exists = false;
    if (auto known = index.KnownFolder(key)) {
        folder = std::move(*known);
        exists = IsFolder(folder, st);
        if (!exists)
            index.ForgetFolder(key);
    }
    if (!exists) {
        folder = root;
        exists = IsFolder(folder, st);
        bool asWritten = true;
        for (const std::string& part : parts) {
            std::optional<std::string> found;
            if (exists)
                found = Resolve(folder, st, part);
            // Once a component is missing, the rest cannot exist.
            folder += "/" + (found ? *found : part);
            asWritten = asWritten && found && *found == part;
            exists = found && IsFolder(folder, st);
        }
        // A folder reached through a name of another case is not kept: a
        // name as written may appear later and would then be the one meant.
        if (exists && asWritten)
            index.RememberFolder(key, folder);
    }
    if (!exists)
        return folder + "/" + leaf;
    std::optional<std::string> found = Resolve(folder, st, leaf);
    return folder + "/" + (found ? *found : leaf);
}

void NoteAdded(const std::string& hostPath) {
    std::string folder, name;
    SplitHost(hostPath, folder, name);
    detail::NameIndex::Instance().Added(folder, name);
}

void NoteRemoved(const std::string& hostPath) {
    std::string folder, name;
    SplitHost(hostPath, folder, name);
    detail::NameIndex::Instance().Removed(folder, name);
}

std::string CurrentDirectory() {
    auto& cur = Current();
    std::lock_guard<std::mutex> guard(cur.lock);
    const std::string& folder = cur.folder[cur.drive - 'a'];
    return std::string{cur.drive, ':'} + (folder.empty() ? "\\" : folder);
}

bool SetCurrentDirectory(std::string_view suitePath) {
    const std::string abs = AbsolutePath(suitePath);
    struct stat st;
    if (::stat(HostPath(abs).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    auto& cur = Current();
    std::lock_guard<std::mutex> guard(cur.lock);
    cur.drive = abs[0];
    cur.folder[abs[0] - 'a'] = abs.substr(2);
    return true;
}

std::string ParentOf(std::string_view suitePath) {
    const auto cut = suitePath.find_last_of("\\/");
    if (cut == std::string_view::npos)
        return HasDrive(suitePath) ? std::string(suitePath.substr(0, 2)) : std::string();
    if (cut == 0 || (cut == 2 && HasDrive(suitePath)))
        return std::string(suitePath.substr(0, cut + 1));
    return std::string(suitePath.substr(0, cut));
}

std::string NameOf(std::string_view suitePath) {
    const auto cut = suitePath.find_last_of("\\/");
    if (cut == std::string_view::npos)
        return std::string(HasDrive(suitePath) ? suitePath.substr(2) : suitePath);
    return std::string(suitePath.substr(cut + 1));
}

std::vector<std::string> PathComponents(std::string_view path, std::string_view separators) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (separators.find(c) != std::string_view::npos) {
            if (!part.empty())
                parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

} // namespace kv::fs
