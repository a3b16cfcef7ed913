#pragma once
// A file that appears under its name whole or not at all. The data goes to
// a file without a name in the target's own folder (or, where the file
// system has no such files, a temporary one created exclusively and never
// through a link, so another account cannot plant a link there and have us
// write through it), is flushed to disk and then given the target's name.
// A crash, a full disk or a failed write leaves the target as it was and no
// half-written file where the practice system or the laboratory reads.
//
// Every file that somebody else reads at a known name is written this way.

#include "platform/fs/Files.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kv::fs {

// Modes for new files, which belong to the suite's group (SuiteGroup.h).
// The group (the practice system's account is in it) may read and write
// what the suite shares with it; other accounts get nothing. A file holding
// a secret (the configuration and its copies, key files) is readable by the
// group, never writable by it.
inline constexpr mode_t kSharedFileMode = 0660;
inline constexpr mode_t kSecretFileMode = 0640;

class SafeFile {
public:
    SafeFile() = default;
    ~SafeFile(); // discards what was not committed
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // Starts a new file for `suitePath`; its folder must exist.
    Result Create(std::string_view suitePath, mode_t mode = kSharedFileMode);
    // The same for a host path (the layers that work on host paths).
    Result CreateHost(const std::string& hostTarget, mode_t mode = kSharedFileMode);
    Result Write(const void* data, std::size_t size);
    Result Write(std::string_view text) { return Write(text.data(), text.size()); }
    // Gives the new file exactly `mode`, whatever the umask took away.
    Result SetMode(mode_t mode);
    // Flushes the data and gives the file the target's name. With replace
    // false an existing target is kept and the result is kAlreadyExists
    // (the new file is then removed). The folder is synced too, so the
    // new name survives a power cut.
    Result Commit(bool replace = true);
    // Removes the temporary file; the target is left as it was.
    void Discard();

    // The host path of the target, once created.
    const std::string& HostTarget() const { return target_; }

private:
    std::string TempName() const;
    // Links the unnamed file under `name`; 0 or the errno.
    int LinkUnnamed(const std::string& name) const;
    Result NameUnnamed(bool replace, bool& named);
    // Renames the temporary file onto the target; 0 or the errno.
    int MoveOnto(bool replace);

    std::string target_;
    std::string temp_; // a temporary name, while the data has one
    int fd_ = -1;
    bool unnamed_ = false; // fd_ is a file without a name yet
};

// A batch of commits synced together. While one lives on a thread, that
// thread's commits still name a file only once it is written (a killed
// process never leaves a half-written file under the target's name), but
// leave the syncing to Flush(): one sync of each file system for the whole
// batch instead of one for every file and folder. Whoever promises somebody
// that the files are kept (a queue commit, say) flushes first. Batches do
// not nest; the outermost one counts.
class SyncBatch {
public:
    SyncBatch();
    ~SyncBatch(); // flushes what is left
    SyncBatch(const SyncBatch&) = delete;
    SyncBatch& operator=(const SyncBatch&) = delete;

    // Syncs every file system that a commit of the batch wrote to since the
    // last flush; the first failure is the result.
    Result Flush();
    // Called by SafeFile::Commit; false when no batch is active.
    static bool Note(const std::string& hostFolder);

private:
    bool active_ = false;
};

// A file that is to appear under `name` only once something else is sure
// (its batch's note is on disk, say) is written under a work name in the
// same folder first: a dot name in the form of this layer's temporary
// names, which folder scans that pick up every file pass over and which a
// start that finds it unclaimed removes as half-written.
std::string WorkName(std::string_view name);
// Gives a file written under a work name (in the same folder, which both
// paths must name alike) its final name, replacing a file of that name (a plain rename: a swap
// would leave the old file at the work name, where finishing the placing again would bring it
// back). Within a batch the folder is synced at the next flush, otherwise at once.
Result Place(std::string_view suiteWork, std::string_view suiteFinal);

// The whole of one write through SafeFile.
Result WriteFileSafely(std::string_view suitePath, std::string_view data, bool replace = true,
                       mode_t mode = kSharedFileMode);

// How a rewrite treats a file at the name that belongs to another account.
enum class OtherOwner {
    Keep, // it stays that account's: it is rewritten in place
    Take, // it is replaced by a file of this process's account
};

// Writes a whole file that several accounts rewrite in turn (the
// configuration, which the suite's account and the desktop user's editor
// both save) with exactly `mode` and the suite's group. A missing file, a
// file of this process's own account, or with `other` Take any file, is
// replaced whole as WriteFileSafely does; with Keep the file's own
// permissions decide whether it may be changed. A plain file of another
// account is, with Keep, rewritten in place, so that its owner, group and
// mode stay: the data first goes whole into a new file of its own beside
// it (synced, so that it survives if the copy is cut short), then the file
// is opened without creating it or following a link, and must be a plain
// file with no other name; it is emptied, written and synced. A copy that
// fails on the way puts the old text back; only when that fails too is the
// new file kept, and the error names it. Readers may meet a partly written
// file while the copy runs.
Result RewriteSharedFile(std::string_view suitePath, std::string_view data, mode_t mode,
                         OtherOwner other);

// Reads a whole file without following a link at its last component (a
// backup copy must never copy whatever a planted link points at). Only a
// plain file is read (a FIFO at the name does not hold the caller up); one
// larger than `limit` bytes is an error and nothing of it is read.
Result ReadFileNoFollow(std::string_view suitePath, std::string& data,
                        std::size_t limit = SIZE_MAX);

} // namespace kv::fs
