#pragma once
// A folder held by its descriptor, for work in folders that other accounts
// of the suite's group may write (the command folders, the exchange trays).
// A member could put a link where the suite expects a folder or a file, and
// have the suite move, read or remove what the link points at: a folder
// whose own name is a link is never opened, and every entry is named
// relative to the descriptor, so it stays the folder that was checked
// whatever is renamed above it, and no link among its entries is followed.

#include "platform/fs/Files.h"

#include <string>
#include <string_view>
#include <vector>

namespace kv::fs {

struct FolderEntry {
    enum class Kind { File, Folder, Link, Other };
    std::string name;
    Kind kind = Kind::Other; // of the entry itself, never of what a link points at
};

class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens an existing folder. A link at its own name is refused with
    // kLinkNotFollowed and nothing is opened; the folders above it are
    // looked up as every suite path is.
    Result Open(std::string_view suiteFolder);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // The entries whose names match `pattern` ("*.ack"; "*.*" and "*" match
    // every name) without regard to case, sorted by name, "." and ".."
    // left out. Empty when the folder is not open or cannot be read.
    std::vector<FolderEntry> Entries(std::string_view pattern) const;

    // Moves the entry `name` to `toName` in the folder `to` (which may be
    // this one). A link is moved as the link. Without `replace` an existing
    // entry there (a link included) gives kAlreadyExists and stays. Across
    // file systems a plain file is copied and removed; anything else is
    // refused there.
    Result Move(std::string_view name, const Folder& to, std::string_view toName,
                bool replace) const;

    // Removes the entry `name`, as DeleteFile does: a link is removed itself,
    // a folder is refused, and so is a read-only file unless `readOnly`
    // says Delete.
    Result Delete(std::string_view name, ReadOnlyFiles readOnly = ReadOnlyFiles::Keep) const;

private:
    std::string HostOf(std::string_view name) const;
    Result CopyAcross(const std::string& name, const Folder& to, const std::string& toName,
                      bool replace) const;

    int fd_ = -1;
    std::string host_; // what the drive tree knows the folder by
};

} // namespace kv::fs
