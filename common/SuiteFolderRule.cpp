#include "common/SuiteFolderRule.h"

#include "common/InstallRoot.h"

#include "platform/fs/DriveTree.h"

#include <cctype>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// More links than this in one path is a loop; the system gives up there too.
constexpr int kMaxLinks = 40;

std::string Parent(const std::string& hostPath) {
    const auto slash = hostPath.rfind('/');
    return slash == std::string::npos ? std::string() : hostPath.substr(0, slash);
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// At or below `root`, both texts written the same way with `separator`.
bool AtOrBelow(const std::string& path, const std::string& root, char separator) {
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0)
        return false;
    return path.size() == root.size() || path[root.size()] == separator ||
           (!root.empty() && root.back() == separator);
}

} // namespace

CSuiteFolderRule::CSuiteFolderRule() : CSuiteFolderRule(GetInstallRoot()) {}

CSuiteFolderRule::CSuiteFolderRule(std::string root) : m_root(kv::fs::AbsolutePath(root)) {}

std::string CSuiteFolderRule::RealHostPath(const std::string& suitePath) {
    // Walked one name at a time, as the system walks it: a link, even one
    // that leads nowhere yet, is followed to where it points; from the
    // first name that does not exist on, the rest is taken as written.
    const std::vector<std::string> parts = kv::fs::PathComponents(kv::fs::HostPath(suitePath), "/");
    std::vector<std::string> pending(parts.rbegin(), parts.rend());
    std::string current; // "" is "/"
    bool missing = false;
    int links = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".")
            continue;
        if (part == "..") {
            current = Parent(current);
            continue;
        }
        const std::string next = current + "/" + part;
        struct stat st {};
        if (missing || ::lstat(next.c_str(), &st) != 0) {
            missing = true;
            current = next;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            current = next;
            continue;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(next.c_str(), target, sizeof target - 1);
        if (length <= 0 || ++links > kMaxLinks) {
            // Nothing can be reached through it; it stays what it is.
            current = next;
            missing = true;
            continue;
        }
        const std::string text(target, static_cast<size_t>(length));
        if (text[0] == '/')
            current.clear();
        const std::vector<std::string> more = kv::fs::PathComponents(text, "/");
        pending.insert(pending.end(), more.rbegin(), more.rend());
    }
    return current.empty() ? "/" : current;
}

bool CSuiteFolderRule::IsSuiteFolder(const std::string& folder) {
    if (folder.empty())
        return false;
    const std::string absolute = kv::fs::AbsolutePath(folder);
    const auto known = m_answers.find(absolute);
    if (known != m_answers.end())
        return known->second;
    if (m_realRoot.empty())
        m_realRoot = RealHostPath(m_root);
    const bool suite = (AtOrBelow(Lower(absolute), Lower(m_root), '\\') ||
                        AtOrBelow(RealHostPath(absolute), m_realRoot, '/')) &&
                       !IsLetThrough(absolute);
    m_answers.emplace(absolute, suite);
    return suite;
}

void CSuiteFolderRule::LetThrough(const std::string& suiteFolder) {
    m_letThrough.push_back(Lower(kv::fs::AbsolutePath(suiteFolder)));
    m_answers.clear();
}

bool CSuiteFolderRule::IsLetThrough(const std::string& absolute) const {
    const std::string lower = Lower(absolute);
    for (const std::string& open : m_letThrough)
        if (lower == open && AtOrBelow(lower, Lower(m_root), '\\'))
            return NoLinkBelowRoot(absolute);
    return false;
}

bool CSuiteFolderRule::NoLinkBelowRoot(const std::string& absolute) const {
    // The root itself may be a link (an installation moved elsewhere by
    // its administrator); below it every name is looked at as it is, so
    // that a link planted in a folder the group writes is never taken for
    // the folder it replaced.
    const size_t skip = kv::fs::PathComponents(m_root, "\\").size();
    const std::vector<std::string> parts = kv::fs::PathComponents(absolute, "\\");
    std::string path = m_root;
    for (size_t i = skip; i < parts.size(); ++i) {
        path += "\\" + parts[i];
        struct stat st {};
        if (::lstat(kv::fs::HostPath(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}
