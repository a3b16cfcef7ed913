#pragma once
// What the drive tree knows of the folders it has looked into, so that a
// case-insensitive lookup does not read a whole folder each time: a folder
// of the practice's old backups holds tens of thousands of names, and
// every new result filed there would otherwise be one full scan.
//
// A folder's names are kept with the folder's identity and last-change time
// as they were when the names were read; whenever the folder has changed
// since (another process filed or deleted something), the names are read
// again. The layer's own creates, renames and deletes update the names and
// the time they stand for, so our own filing never forces a new read.
// A folder's time moves in clock ticks of a few milliseconds, so a change
// by another process in the same tick as our own read or change would not
// show; names are therefore read again when they are older than a second
// or two, whatever the time says.
//
// Internal to platform/fs.

#include "platform/fs/Descriptor.h"

#include <chrono>
#include <ctime>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

namespace kv::fs::detail {

class NameIndex {
public:
    static NameIndex& Instance();

    // The name in host folder `folder` (whose stat is `st`, just taken) that
    // equals `name` without regard to case: `name` itself when it exists as
    // written, else the first in byte order. Nothing when no entry matches.
    // Reads the folder only when its names are not known or it changed.
    std::optional<std::string> Find(const std::string& folder, const struct stat& st,
                                    const std::string& name);

    // Whether the names of `folder` are kept (current or not).
    bool Knows(const std::string& folder);

    // The layer made or removed `name` in `folder`: keep a known index
    // current instead of reading the folder again.
    void Added(const std::string& folder, const std::string& name);
    void Removed(const std::string& folder, const std::string& name);

    // A resolved folder: a suite folder (with the drives root it was
    // resolved under) and the host folder it is. Only folders whose every
    // component matched as written are kept.
    std::optional<std::string> KnownFolder(const std::string& key);
    void RememberFolder(const std::string& key, const std::string& host);
    void ForgetFolder(const std::string& key);

private:
    struct Folder {
        dev_t dev = 0;
        ino_t ino = 0;
        struct timespec mtime = {};
        std::chrono::steady_clock::time_point readAt;
        // folded name -> every name of that fold, smallest first
        std::unordered_multimap<std::string, std::string> names;
        std::list<std::string>::iterator age;
        // An open handle on the folder (of dev and ino), when one could be
        // had: after one of our own changes its new time is read through it
        // instead of walking the folder's whole path again. The next
        // look-up still checks the path.
        Descriptor handle;
    };

    bool Current(const Folder& f, const struct stat& st) const;
    bool Read(const std::string& folder, const struct stat& st, Folder& f);
    void Touch(const std::string& folder, Folder& f);
    // After our own change: the folder's new time, when it is still the
    // folder we indexed; false drops the index.
    bool Restamp(const std::string& folder, Folder& f);

    std::mutex lock_;
    std::unordered_map<std::string, Folder> folders_;
    std::list<std::string> byAge_; // most recently used first
    std::unordered_map<std::string, std::string> resolved_;
};

} // namespace kv::fs::detail
