#include "platform/fs/SafeFile.h"

#include "platform/fs/Descriptor.h"
#include "platform/fs/DriveTree.h"
#include "platform/fs/FaultHooks.h"
#include "platform/fs/SuiteGroup.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::fs {
namespace {

std::string RandomSuffix() {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string suffix(8, '0');
    for (char& c : suffix)
        c = digits[generator() % (sizeof digits - 1)];
    return suffix;
}

std::string HostParent(const std::string& host) {
    auto slash = host.rfind('/');
    return slash == std::string::npos ? std::string(".")
                                      : (slash == 0 ? std::string("/") : host.substr(0, slash));
}

std::string HostName(const std::string& host) {
    auto slash = host.rfind('/');
    return slash == std::string::npos ? host : host.substr(slash + 1);
}

// Whether a file without a name can be given one later: that needs the
// file's link under /proc (linking it by descriptor alone takes a privilege
// the suite does not have).
bool CanNameUnnamedFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

int SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Writes all of `data` at `offset`; 0 or the errno.
int WriteAllAt(int fd, std::string_view data, off_t offset) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return 0;
}

// Makes the file hold exactly `data`, on disk; 0 or the errno.
int Overwrite(int fd, std::string_view data, bool mayFail) {
    if (::ftruncate(fd, 0) != 0)
        return errno;
    if (mayFail && InjectedDiskFull())
        return ENOSPC;
    if (int error = WriteAllAt(fd, data, 0); error != 0)
        return error;
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Reads the rest of a file whole; 0 or the errno.
int ReadAll(int fd, std::string& data) {
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        data.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

// The new text, whole and synced, under a name of its own beside the
// target: the writer's own file, readable by it alone.
Result KeepNewText(const std::string& host, std::string_view data, std::string& kept) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        kept = HostParent(host) + "/." + HostName(host) + "." + RandomSuffix() + ".tmp";
        const Descriptor file(
            ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.Valid() && errno == EEXIST)
            continue;
        int error = !file.Valid() ? errno : WriteAllAt(file.Get(), data, 0);
        if (error == 0 && ::fsync(file.Get()) != 0)
            error = errno;
        if (error == 0)
            error = SyncFolder(HostParent(host));
        if (error != 0) {
            if (file.Valid())
                ::unlink(kept.c_str());
            return FromErrno(error);
        }
        return {};
    }
    return FromErrno(EEXIST);
}

// Rewrites another account's file in place; see RewriteSharedFile.
Result RewriteInPlace(const std::string& host, std::string_view data) {
    std::string kept;
    if (Result r = KeepNewText(host, data, kept); !r)
        return r;
    const Descriptor target(
        ::open(host.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    int error = !target.Valid() ? errno : (::fstat(target.Get(), &st) == 0 ? 0 : errno);
    // Another name of the file (a hard link a member made) would have
    // the data written wherever that name stands.
    if (error == 0 && !S_ISREG(st.st_mode))
        error = EINVAL;
    else if (error == 0 && st.st_nlink != 1)
        error = EMLINK;
    std::string old;
    if (error == 0)
        error = ReadAll(target.Get(), old);
    if (error != 0) {
        ::unlink(kept.c_str());
        return FromErrno(error);
    }
    error = Overwrite(target.Get(), data, true);
    if (error == 0 || Overwrite(target.Get(), old, false) == 0) {
        ::unlink(kept.c_str());
        return error == 0 ? Result{} : FromErrno(error);
    }
    Result r = FromErrno(error);
    r.text += "; the new text is kept in [" + kept + "]";
    return r;
}

// The folders written by the active batch of this thread.
thread_local std::set<std::string>* batchFolders = nullptr;

} // namespace

SyncBatch::SyncBatch() {
    if (batchFolders == nullptr) {
        batchFolders = new std::set<std::string>;
        active_ = true;
    }
}

SyncBatch::~SyncBatch() {
    if (!active_)
        return;
    Flush();
    delete batchFolders;
    batchFolders = nullptr;
}

bool SyncBatch::Note(const std::string& hostFolder) {
    if (batchFolders == nullptr)
        return false;
    batchFolders->insert(hostFolder);
    return true;
}

Result SyncBatch::Flush() {
    if (batchFolders == nullptr)
        return {};
    std::set<std::string> folders;
    folders.swap(*batchFolders);
    std::set<dev_t> synced;
    int error = 0;
    for (const std::string& folder : folders) {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            error = error != 0 ? error : errno;
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        // One sync of a file system writes every file, name and folder of it.
        if (synced.insert(st.st_dev).second && ::syncfs(fd) != 0 && error == 0)
            error = errno;
        ::close(fd);
    }
    return error == 0 ? Result{} : FromErrno(error);
}

SafeFile::~SafeFile() {
    Discard();
}

Result SafeFile::Create(std::string_view suitePath, mode_t mode) {
    return CreateHost(HostPath(suitePath), mode);
}

Result SafeFile::CreateHost(const std::string& hostTarget, mode_t mode) {
    Discard();
    target_ = hostTarget;
    // Where the file system can, the data goes to a file that has no name
    // at all until Commit links it in: no temporary name is made, renamed
    // and looked up, and a killed process leaves nothing behind to clean up.
    if (CanNameUnnamedFiles()) {
        int fd = ::open(HostParent(target_).c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
        if (fd >= 0) {
            GiveToSuiteGroup(fd);
            fd_ = fd;
            unnamed_ = true;
            return {};
        }
        // Only a file system without such files falls back to a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return FromErrno(errno);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = TempName();
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            // Shared with the suite's group whatever folder it lands in.
            GiveToSuiteGroup(fd);
            fd_ = fd;
            temp_ = std::move(temp);
            return {};
        }
        if (errno != EEXIST)
            return FromErrno(errno);
    }
    return FromErrno(EEXIST);
}

std::string SafeFile::TempName() const {
    // A dot name keeps the temporary file out of folder scans that pick up
    // every file of a folder ("*.*" in the practice system, for one).
    return HostParent(target_) + "/." + HostName(target_) + "." + RandomSuffix() + ".tmp";
}

int SafeFile::LinkUnnamed(const std::string& name) const {
    // A kernel of 6.10 or later links a file by its descriptor for the
    // process that opened it; an older one only for a privileged process
    // (ENOENT or EPERM otherwise), and then the file's link under /proc
    // does it, at the cost of a longer look-up.
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != EPERM && errno != ENOENT)
            return errno;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    // Only /proc could: a missing folder would have failed both ways.
    byDescriptor.store(false, std::memory_order_relaxed);
    return 0;
}

// An unnamed file gets the target's name at once when the name is free.
// When it is taken and may be replaced, the file gets a temporary name and
// is renamed onto the target like a named one, so a reader sees the old
// file or the new one and never neither.
Result SafeFile::NameUnnamed(bool replace, bool& named) {
    named = false;
    int error = LinkUnnamed(target_);
    if (error == 0) {
        named = true;
        return {};
    }
    if (error != EEXIST || !replace)
        return FromErrno(error);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = TempName();
        error = LinkUnnamed(temp);
        if (error == 0) {
            temp_ = std::move(temp);
            return {};
        }
        if (error != EEXIST)
            return FromErrno(error);
    }
    return FromErrno(EEXIST);
}

Result SafeFile::Write(const void* data, std::size_t size) {
    if (fd_ < 0)
        return FromErrno(EBADF);
    if (InjectedDiskFull())
        return FromErrno(ENOSPC);
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd_, next, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return FromErrno(errno);
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

Result SafeFile::SetMode(mode_t mode) {
    if (fd_ < 0)
        return FromErrno(EBADF);
    return ::fchmod(fd_, mode) == 0 ? Result{} : FromErrno(errno);
}

Result SafeFile::Commit(bool replace) {
    if (fd_ < 0)
        return FromErrno(EBADF);
    const bool batched = SyncBatch::Note(HostParent(target_));
    // The data must be on disk before the name points at it (in a batch,
    // before anybody is told that it is kept); a close can still report a
    // failed write on some file systems.
    if (!batched && ::fsync(fd_) != 0) {
        int error = errno;
        Discard();
        return FromErrno(error);
    }
    bool named = false;
    if (unnamed_) {
        FaultPoint(); // written, not yet named
        if (Result r = NameUnnamed(replace, named); !r) {
            Discard();
            return r;
        }
    }
    int fd = fd_;
    fd_ = -1;
    unnamed_ = false;
    if (::close(fd) != 0) {
        int error = errno;
        // What a failed close may have lost must not stand under the name.
        if (named)
            ::unlink(target_.c_str());
        Discard();
        return FromErrno(error);
    }
    if (!named) {
        FaultPoint(); // written, not yet named
        if (int error = MoveOnto(replace); error != 0) {
            Discard();
            return FromErrno(error);
        }
    }
    NoteAdded(target_);
    FaultPoint(); // named, not yet synced
    if (!batched) {
        if (int error = SyncFolder(HostParent(target_)); error != 0)
            return FromErrno(error);
    }
    return {};
}

// Gives the named temporary file the target's name. An existing target is
// swapped with it and then removed under the temporary name: a plain rename
// over a file makes ext4 start writing the new file out there and then
// (its guard for programs that never sync), which costs every replacement
// a disk write of its own; the batch's sync writes it out with the rest.
// Where the file system cannot swap, the rename does it.
int SafeFile::MoveOnto(bool replace) {
    if (!replace) {
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0)
            return errno;
        temp_.clear();
        return 0;
    }
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
        // What stood at the target now stands at the temporary name. A
        // folder there is put back: a rename would not have replaced it.
        struct stat old;
        if (::lstat(temp_.c_str(), &old) == 0 && S_ISDIR(old.st_mode)) {
            ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
            return EISDIR;
        }
        FaultPoint(); // swapped, the old file not yet removed
        ::unlink(temp_.c_str());
        temp_.clear();
        return 0;
    }
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return errno;
    temp_.clear();
    return 0;
}

void SafeFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    unnamed_ = false;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

namespace {

// The whole of one write through SafeFile; with `exactMode` the umask
// takes nothing away.
Result WriteWhole(const std::string& host, std::string_view data, bool replace, mode_t mode,
                  bool exactMode) {
    SafeFile file;
    Result r = file.CreateHost(host, mode);
    if (r)
        r = file.Write(data);
    if (r && exactMode)
        r = file.SetMode(mode);
    if (r)
        r = file.Commit(replace);
    return r;
}

} // namespace

std::string WorkName(std::string_view name) {
    return "." + std::string(name) + "." + RandomSuffix() + ".tmp";
}

Result Place(std::string_view suiteWork, std::string_view suiteFinal) {
    const std::string target = HostPath(suiteFinal);
    // The work file was made in the same folder under a name that did not
    // exist, as written: no second look-up finds anything else.
    const std::string work = HostParent(target) + "/" + NameOf(suiteWork);
    if (::rename(work.c_str(), target.c_str()) != 0)
        return FromErrno(errno);
    NoteRemoved(work);
    NoteAdded(target);
    if (!SyncBatch::Note(HostParent(target))) {
        if (const int error = SyncFolder(HostParent(target)); error != 0)
            return FromErrno(error);
    }
    return {};
}

Result WriteFileSafely(std::string_view suitePath, std::string_view data, bool replace,
                       mode_t mode) {
    return WriteWhole(HostPath(suitePath), data, replace, mode, false);
}

Result RewriteSharedFile(std::string_view suitePath, std::string_view data, mode_t mode,
                         OtherOwner other) {
    const std::string host = HostPath(suitePath);
    struct stat st {};
    if (other == OtherOwner::Keep && ::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // A replace would only ask the folder.
        if (::access(host.c_str(), W_OK) != 0)
            return FromErrno(errno);
        if (st.st_uid != ::geteuid())
            return RewriteInPlace(host, data);
    }
    return WriteWhole(host, data, true, mode, true);
}

Result ReadFileNoFollow(std::string_view suitePath, std::string& data, std::size_t limit) {
    data.clear();
    int fd = ::open(HostPath(suitePath).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FromErrno(errno);
    struct stat st;
    int error = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
    if (error == 0 && static_cast<std::uint64_t>(st.st_size) > limit)
        error = EFBIG;
    if (error != 0) {
        ::close(fd);
        return FromErrno(error);
    }
    // Room for the whole file at once: a large file grown into by doubling
    // would cost nearly twice its size on the way.
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            return FromErrno(error);
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > limit) { // it grew meanwhile
            ::close(fd);
            data.clear();
            return FromErrno(EFBIG);
        }
    }
    ::close(fd);
    return {};
}

} // namespace kv::fs
