#include "platform/fs/Folder.h"

#include "platform/fs/Descriptor.h"
#include "platform/fs/DriveTree.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/NameIndex.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::fs {
namespace {

FolderEntry::Kind KindOf(mode_t mode) {
    if (S_ISREG(mode))
        return FolderEntry::Kind::File;
    if (S_ISDIR(mode))
        return FolderEntry::Kind::Folder;
    if (S_ISLNK(mode))
        return FolderEntry::Kind::Link;
    return FolderEntry::Kind::Other;
}

FolderEntry::Kind KindOf(int folder, const dirent& e) {
    switch (e.d_type) {
    case DT_REG:
        return FolderEntry::Kind::File;
    case DT_DIR:
        return FolderEntry::Kind::Folder;
    case DT_LNK:
        return FolderEntry::Kind::Link;
    case DT_UNKNOWN:
        break;
    default:
        return FolderEntry::Kind::Other;
    }
    // A file system that keeps no types in its folders costs a look-up.
    struct stat st;
    if (::fstatat(folder, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return FolderEntry::Kind::Other;
    return KindOf(st.st_mode);
}

} // namespace

Folder::~Folder() {
    Close();
}

void Folder::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    host_.clear();
}

Result Folder::Open(std::string_view suiteFolder) {
    Close();
    std::string host = HostPath(suiteFolder);
    // Without O_DIRECTORY, which would turn the refused link into "not a
    // folder"; O_NONBLOCK: a pipe at the name does not hold the open up.
    const int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FromErrno(errno);
    struct stat st;
    const int error = ::fstat(fd, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? 0 : ENOTDIR);
    if (error != 0) {
        ::close(fd);
        return FromErrno(error);
    }
    fd_ = fd;
    host_ = std::move(host);
    return {};
}

std::string Folder::HostOf(std::string_view name) const {
    return host_ + "/" + std::string(name);
}

std::vector<FolderEntry> Folder::Entries(std::string_view pattern) const {
    std::vector<FolderEntry> found;
    if (fd_ < 0)
        return found;
    // A description of its own: reading moves its position, not ours.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return found;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return found;
    }
    const std::string wanted(pattern);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || !detail::Matches(wanted, e->d_name))
            continue;
        found.push_back({std::string(name), KindOf(fd, *e)});
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return found;
}

Result Folder::Move(std::string_view name, const Folder& to, std::string_view toName,
                    bool replace) const {
    if (fd_ < 0 || to.fd_ < 0)
        return FromErrno(EBADF);
    const std::string from(name);
    // Names are case-blind in the suite, as every path: an entry that
    // differs only in case is the one replaced, or the one in the way.
    std::string target(toName);
    struct stat folder;
    if (::fstat(to.fd_, &folder) == 0)
        if (auto found = detail::NameIndex::Instance().Find(to.host_, folder, target))
            target = std::move(*found);
    if (::renameat2(fd_, from.c_str(), to.fd_, target.c_str(), replace ? 0 : RENAME_NOREPLACE) !=
        0) {
        if (errno != EXDEV)
            return FromErrno(errno);
        if (Result r = CopyAcross(from, to, target, replace); !r)
            return r;
    }
    NoteRemoved(HostOf(from));
    NoteAdded(to.HostOf(target));
    return {};
}

Result Folder::CopyAcross(const std::string& name, const Folder& to, const std::string& toName,
                          bool replace) const {
    Descriptor in(::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0)
        return FromErrno(errno);
    if (!S_ISREG(st.st_mode))
        return FromErrno(EACCES);
    // A new file, never one written through whatever stands at the name.
    if (replace)
        ::unlinkat(to.fd_, toName.c_str(), 0);
    Descriptor out(::openat(to.fd_, toName.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            st.st_mode & 0777));
    if (out.Get() < 0)
        return FromErrno(errno);
    Result r = detail::CopyContents(in.Get(), out.Get());
    if (out.Close() != 0 && r)
        r = FromErrno(errno);
    if (r && ::unlinkat(fd_, name.c_str(), 0) != 0)
        r = FromErrno(errno);
    if (!r)
        ::unlinkat(to.fd_, toName.c_str(), 0);
    return r;
}

Result Folder::Delete(std::string_view name, ReadOnlyFiles readOnly) const {
    if (fd_ < 0)
        return FromErrno(EBADF);
    const std::string entry(name);
    struct stat st;
    if (::fstatat(fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        detail::KeptAsReadOnly(st, readOnly))
        return FromErrno(EACCES);
    if (::unlinkat(fd_, entry.c_str(), 0) != 0)
        // A folder is refused as the other platform refuses it.
        return FromErrno(errno == EISDIR ? EACCES : errno);
    NoteRemoved(HostOf(entry));
    return {};
}

} // namespace kv::fs
