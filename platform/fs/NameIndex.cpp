#include "platform/fs/NameIndex.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace kv::fs::detail {
namespace {

// Folders whose names are kept at once; each costs its names' memory.
constexpr std::size_t kMaxFolders = 64;
// Resolved folders kept; a run touches a few dozen.
constexpr std::size_t kMaxResolved = 4096;
// How long names read from a folder are trusted on its time alone.
constexpr auto kMaxAge = std::chrono::seconds(2);

std::string Fold(const std::string& name) {
    std::string folded = name;
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

NameIndex& NameIndex::Instance() {
    // Never destroyed: freeing the names of folders of tens of thousands of
    // files one by one would only lengthen every program's exit.
    static NameIndex* const index = new NameIndex;
    return *index;
}

bool NameIndex::Current(const Folder& f, const struct stat& st) const {
    return f.dev == st.st_dev && f.ino == st.st_ino && SameTime(f.mtime, st.st_mtim) &&
           std::chrono::steady_clock::now() - f.readAt < kMaxAge;
}

bool NameIndex::Read(const std::string& folder, const struct stat& st, Folder& f) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    f.names.clear();
    // Room for every name at once (a folder entry takes some 30 to 50
    // bytes): a folder of 20,000 names would otherwise be rehashed a dozen
    // times on the way. A folder's size never shrinks on ext4, so one that
    // once held far more names is not taken at its word.
    constexpr std::size_t kMostReserved = std::size_t{1} << 18;
    f.names.reserve(std::min(kMostReserved, static_cast<std::size_t>(st.st_size) / 32));
    while (const dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        f.names.emplace(Fold(name), std::move(name));
    }
    ::closedir(dir);
    if (f.handle.Get() < 0 || f.dev != st.st_dev || f.ino != st.st_ino) {
        // Kept only when it is the folder that was read: one put in its
        // place meanwhile is left to the path.
        f.handle = Descriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat held;
        if (f.handle.Get() >= 0 && (::fstat(f.handle.Get(), &held) != 0 ||
                                    held.st_dev != st.st_dev || held.st_ino != st.st_ino))
            f.handle = Descriptor();
    }
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.mtime = st.st_mtim;
    f.readAt = std::chrono::steady_clock::now();
    return true;
}

void NameIndex::Touch(const std::string& folder, Folder& f) {
    byAge_.erase(f.age);
    byAge_.push_front(folder);
    f.age = byAge_.begin();
}

std::optional<std::string> NameIndex::Find(const std::string& folder, const struct stat& st,
                                           const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
        if (folders_.size() >= kMaxFolders) {
            folders_.erase(byAge_.back());
            byAge_.pop_back();
        }
        byAge_.push_front(folder);
        it = folders_.emplace(folder, Folder{}).first;
        it->second.age = byAge_.begin();
        if (!Read(folder, st, it->second)) {
            byAge_.erase(it->second.age);
            folders_.erase(it);
            return std::nullopt;
        }
    } else {
        Touch(folder, it->second);
        if (!Current(it->second, st) && !Read(folder, st, it->second))
            return std::nullopt;
    }
    std::optional<std::string> found;
    auto [from, to] = it->second.names.equal_range(Fold(name));
    for (auto m = from; m != to; ++m) {
        if (m->second == name)
            return name;
        if (!found || m->second < *found)
            found = m->second;
    }
    return found;
}

bool NameIndex::Knows(const std::string& folder) {
    std::lock_guard<std::mutex> guard(lock_);
    return folders_.count(folder) != 0;
}

bool NameIndex::Restamp(const std::string& folder, Folder& f) {
    struct stat st;
    const int found =
        f.handle.Get() >= 0 ? ::fstat(f.handle.Get(), &st) : ::stat(folder.c_str(), &st);
    if (found != 0 || st.st_dev != f.dev || st.st_ino != f.ino)
        return false;
    f.mtime = st.st_mtim;
    return true;
}

void NameIndex::Added(const std::string& folder, const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = folders_.find(folder);
    if (it == folders_.end())
        return;
    Folder& f = it->second;
    const std::string folded = Fold(name);
    auto [from, to] = f.names.equal_range(folded);
    const bool known = std::any_of(from, to, [&](const auto& m) { return m.second == name; });
    if (!known)
        f.names.emplace(folded, name);
    if (!Restamp(folder, f)) {
        byAge_.erase(f.age);
        folders_.erase(it);
    }
}

void NameIndex::Removed(const std::string& folder, const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = folders_.find(folder);
    if (it == folders_.end())
        return;
    Folder& f = it->second;
    auto [from, to] = f.names.equal_range(Fold(name));
    for (auto m = from; m != to; ++m) {
        if (m->second == name) {
            f.names.erase(m);
            break;
        }
    }
    if (!Restamp(folder, f)) {
        byAge_.erase(f.age);
        folders_.erase(it);
    }
}

std::optional<std::string> NameIndex::KnownFolder(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = resolved_.find(key);
    if (it == resolved_.end())
        return std::nullopt;
    return it->second;
}

void NameIndex::RememberFolder(const std::string& key, const std::string& host) {
    std::lock_guard<std::mutex> guard(lock_);
    if (resolved_.size() >= kMaxResolved)
        resolved_.clear();
    resolved_[key] = host;
}

void NameIndex::ForgetFolder(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    resolved_.erase(key);
}

} // namespace kv::fs::detail
