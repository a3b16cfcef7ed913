#include "platform/fs/DriveTree.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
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

std::vector<std::string> SplitComponents(std::string_view p) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : p) {
        if (c == '\\' || c == '/') {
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

bool Exists(const std::string& host) {
    struct stat st;
    return ::lstat(host.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` without regard to case;
// the first in name order when several do, so the choice is stable.
bool FindFolded(const std::string& folder, const std::string& name, std::string& found) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool any = false;
    while (const dirent* e = ::readdir(dir)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0 && (!any || found > e->d_name)) {
            found = e->d_name;
            any = true;
        }
    }
    ::closedir(dir);
    return any;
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
    for (auto& part : SplitComponents(base + "\\" + std::string(rest))) {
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
    std::string host = DrivesRoot() + "/" + abs[0];
    bool matching = true; // once a component is missing, the rest cannot exist
    for (auto& part : SplitComponents(std::string_view(abs).substr(3))) {
        std::string next = host + "/" + part;
        if (matching && !Exists(next)) {
            std::string folded;
            if (FindFolded(host, part, folded))
                next = host + "/" + folded;
            else
                matching = false;
        }
        host = std::move(next);
    }
    return host;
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

} // namespace kv::fs
