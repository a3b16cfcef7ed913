#include "platform/fs/Files.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/FileOps.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::fs {
namespace {

Result Ok() {
    return {};
}

Result LastErrno() {
    return FromErrno(errno);
}

bool StatHost(const std::string& host, struct stat& st) {
    return ::stat(host.c_str(), &st) == 0;
}

// Creation times that tests gave files, by the file's identity: the kernel
// sets a birth time from its own clock and nobody may change it.
struct BirthKey {
    dev_t device;
    ino_t inode;
    std::int64_t bornNs;
    auto operator<=>(const BirthKey&) const = default;
};
std::mutex g_testBirthsLock;
std::map<BirthKey, std::time_t> g_testBirths;
std::atomic<bool> g_haveTestBirths{false};

// Birth time in ns since the epoch where the file system keeps one, else
// the last status change: both are set by the kernel when the file is made
// here, and neither follows a modification time carried over by a copy
// (`cp -p`, an archive, `rsync -t`), which is what tells an old page copied
// in today from an old page.
std::int64_t BornNs(const std::string& host, const struct stat& st) {
    struct statx sx;
    if (::statx(AT_FDCWD, host.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

FileTimes TimesOf(const std::string& host, const struct stat& st) {
    FileTimes t;
    t.lastWrite = st.st_mtim.tv_sec;
    t.lastAccess = st.st_atim.tv_sec;
    const std::int64_t born = BornNs(host, st);
    t.creation = static_cast<std::time_t>(born / 1000000000);
    if (g_haveTestBirths.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> hold(g_testBirthsLock);
        const auto it = g_testBirths.find({st.st_dev, st.st_ino, born});
        if (it != g_testBirths.end())
            t.creation = it->second;
    }
    return t;
}

// A copy never reads through a link nor writes through one: a link at
// either name is refused (kLinkNotFollowed).
Result CopyHost(const std::string& from, const std::string& to, bool failIfExists) {
    // O_NONBLOCK: a pipe at the name does not hold the open up; only a
    // plain file is copied.
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return LastErrno();
    struct stat st;
    const int error = ::fstat(in, &st) != 0 ? errno
                      : S_ISDIR(st.st_mode) ? EISDIR
                      : S_ISREG(st.st_mode) ? 0
                                            : EACCES;
    if (error != 0) {
        ::close(in);
        return FromErrno(error);
    }
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
    // A copy is a new file: remove the old one first so that it gets a new
    // birth time rather than inheriting the one of the file it replaces.
    if (!failIfExists)
        ::unlink(to.c_str());
    int out = ::open(to.c_str(), flags, st.st_mode & 0777);
    if (out < 0) {
        Result r = LastErrno();
        ::close(in);
        return r;
    }
    Result r = detail::CopyContents(in, out);
    ::close(in);
    if (::close(out) != 0 && r)
        r = LastErrno();
    if (!r)
        ::unlink(to.c_str());
    return r;
}

} // namespace

namespace detail {

bool Matches(const std::string& pattern, const char* name) {
    if (pattern == "*.*" || pattern == "*")
        return true;
    return ::fnmatch(pattern.c_str(), name, FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

bool KeptAsReadOnly(const struct stat& st, ReadOnlyFiles readOnly) {
    return readOnly == ReadOnlyFiles::Keep && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

Result CopyContents(int in, int out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0)
            return Ok();
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return LastErrno();
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, n - done);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return LastErrno();
            }
            done += w;
        }
    }
}

} // namespace detail

Result FromErrno(int err) {
    Result r;
    switch (err) {
    case 0:
        return r;
    case ENOENT:
        r.error = kFileNotFound;
        break;
    case ENOTDIR:
        r.error = kPathNotFound;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        r.error = kAccessDenied;
        break;
    case EEXIST:
        r.error = kAlreadyExists;
        break;
    case ENOTEMPTY:
        r.error = kDirNotEmpty;
        break;
    case ENOSPC:
    case EDQUOT:
        r.error = kDiskFull;
        break;
    case ELOOP:
        // Under O_NOFOLLOW: a link at the last name. (A true loop of links
        // on the way cannot be resolved either.)
        r.error = kLinkNotFollowed;
        r.text = "a link, not followed";
        return r;
    case EBUSY:
    case ETXTBSY:
        r.error = kSharingViolation;
        break;
    default:
        r.error = kGeneralFailure;
        break;
    }
    r.text = std::strerror(err);
    return r;
}

bool Exists(std::string_view suitePath) {
    struct stat st;
    return StatHost(HostPath(suitePath), st);
}

bool IsDirectory(std::string_view suitePath) {
    struct stat st;
    return StatHost(HostPath(suitePath), st) && S_ISDIR(st.st_mode);
}

bool IsFile(std::string_view suitePath) {
    struct stat st;
    return StatHost(HostPath(suitePath), st) && S_ISREG(st.st_mode);
}

int64_t FileSize(std::string_view suitePath) {
    struct stat st;
    if (!StatHost(HostPath(suitePath), st))
        return -1;
    return st.st_size;
}

Result CreateDirectory(std::string_view suitePath) {
    const std::string host = HostPath(suitePath);
    if (::mkdir(host.c_str(), 0777) != 0)
        return errno == ENOENT ? Result{kPathNotFound, std::strerror(ENOENT)} : LastErrno();
    NoteAdded(host);
    return Ok();
}

Result CreateDirectories(std::string_view suitePath) {
    const std::string abs = AbsolutePath(suitePath);
    // A fresh tree may lack the drive folder, or even the drives root.
    std::string drive = DrivesRoot();
    for (size_t slash = drive.find('/', 1); slash != std::string::npos;
         slash = drive.find('/', slash + 1))
        ::mkdir(drive.substr(0, slash).c_str(), 0777);
    ::mkdir(drive.c_str(), 0777);
    drive += std::string("/") + abs[0];
    if (::mkdir(drive.c_str(), 0777) != 0 && errno != EEXIST)
        return LastErrno();
    // Walk down from the drive so that each level is matched without regard
    // to case before the next one is made.
    std::string sofar = abs.substr(0, 2);
    size_t pos = 3;
    while (pos <= abs.size()) {
        size_t next = abs.find('\\', pos);
        if (next == std::string::npos)
            next = abs.size();
        if (next > pos) {
            sofar += "\\" + abs.substr(pos, next - pos);
            if (!IsDirectory(sofar)) {
                Result r = CreateDirectory(sofar);
                if (!r && !(r.error == kAlreadyExists && IsDirectory(sofar)))
                    return r;
            }
        }
        pos = next + 1;
    }
    return Ok();
}

Result RemoveDirectory(std::string_view suitePath) {
    const std::string host = HostPath(suitePath);
    if (::rmdir(host.c_str()) != 0)
        return LastErrno();
    NoteRemoved(host);
    return Ok();
}

Result DeleteFile(std::string_view suitePath, ReadOnlyFiles readOnly) {
    const std::string host = HostPath(suitePath);
    // A read-only file is refused as the other platform refuses it: the
    // purges rely on it to keep what someone marked as not to be touched.
    struct stat st;
    if (::lstat(host.c_str(), &st) == 0 && detail::KeptAsReadOnly(st, readOnly))
        return FromErrno(EACCES);
    if (::unlink(host.c_str()) != 0)
        // A folder is refused as the other platform refuses it.
        return errno == EISDIR ? FromErrno(EACCES) : LastErrno();
    NoteRemoved(host);
    return Ok();
}

Result CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
    const std::string target = HostPath(to);
    Result r = CopyHost(HostPath(from), target, failIfExists);
    if (r)
        NoteAdded(target);
    if (r.error == kAlreadyExists)
        r.error = kFileExists;
    return r;
}

Result MoveFile(std::string_view from, std::string_view to, bool replace) {
    const std::string src = HostPath(from);
    const std::string dst = HostPath(to);
    // A rename moves a link as the link; one waiting at the target, even
    // one that leads nowhere, is an existing file.
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0)
        return LastErrno();
    if (!replace && src != dst && ::lstat(dst.c_str(), &st) == 0)
        return FromErrno(EEXIST);
    if (::rename(src.c_str(), dst.c_str()) == 0) {
        NoteRemoved(src);
        NoteAdded(dst);
        return Ok();
    }
    if (errno != EXDEV)
        return LastErrno();
    Result r = CopyHost(src, dst, !replace);
    if (!r)
        return r;
    NoteAdded(dst);
    if (::unlink(src.c_str()) != 0)
        return LastErrno();
    NoteRemoved(src);
    return Ok();
}

bool GetFileTimes(std::string_view suitePath, FileTimes& times) {
    const std::string host = HostPath(suitePath);
    struct stat st;
    if (!StatHost(host, st))
        return false;
    times = TimesOf(host, st);
    return true;
}

bool CanWriteIn(std::string_view suiteFolder, std::string_view probeName) {
    static constexpr char kProbe[] = "TEST";
    const std::string folder = HostPath(suiteFolder);
    int fd = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const bool written = ::write(fd, kProbe, 4) == 4;
        return ::close(fd) == 0 && written;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return false;
    std::string base(suiteFolder);
    while (!base.empty() && base.back() == '\\')
        base.pop_back();
    const std::string probe = HostPath(base + "\\" + std::string(probeName));
    fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool written = ::write(fd, kProbe, 4) == 4;
    written = ::close(fd) == 0 && written;
    ::unlink(probe.c_str());
    NoteRemoved(probe);
    return written;
}

std::string FolderStamp(std::string_view suiteFolder, long settleMs) {
    struct stat st;
    if (!StatHost(HostPath(suiteFolder), st) || !S_ISDIR(st.st_mode))
        return {};
    // A name made, removed or renamed changes the folder's status time;
    // the modification time is kept beside it for file systems that only
    // keep that one up to date.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto ms = [](const struct timespec& t) {
        return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    if (ms(now) - ms(st.st_ctim) < settleMs || ms(now) - ms(st.st_mtim) < settleMs)
        return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

bool SetCreationTimeForTests(std::string_view suitePath, std::time_t creation) {
    const std::string host = HostPath(suitePath);
    struct stat st;
    if (!StatHost(host, st))
        return false;
    std::lock_guard<std::mutex> hold(g_testBirthsLock);
    g_testBirths[{st.st_dev, st.st_ino, BornNs(host, st)}] = creation;
    g_haveTestBirths.store(true, std::memory_order_relaxed);
    return true;
}

Result SetFileTimes(std::string_view suitePath, std::time_t lastWrite, std::time_t lastAccess) {
    struct timespec ts[2] = {{lastAccess, 0}, {lastWrite, 0}};
    if (::utimensat(AT_FDCWD, HostPath(suitePath).c_str(), ts, 0) != 0)
        return LastErrno();
    return Ok();
}

std::vector<DirEntry> FindFiles(std::string_view suitePattern) {
    std::vector<DirEntry> found;
    const std::string folder = ParentOf(suitePattern);
    const std::string pattern = NameOf(suitePattern);
    const std::string host = HostPath(folder.empty() ? std::string(".") : folder);
    DIR* dir = ::opendir(host.c_str());
    if (!dir)
        return found;
    while (const dirent* e = ::readdir(dir)) {
        if (!detail::Matches(pattern, e->d_name))
            continue;
        DirEntry entry;
        entry.name = e->d_name;
        const std::string path = host + "/" + entry.name;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            entry.directory = S_ISDIR(st.st_mode);
            entry.readOnly = !(st.st_mode & S_IWUSR);
            entry.size = st.st_size;
            entry.times = TimesOf(path, st);
        }
        found.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return found;
}

std::vector<DirName> ListNames(std::string_view suiteFolder,
                               const std::function<bool(std::string_view)>& keep) {
    std::vector<DirName> found;
    const std::string host = HostPath(suiteFolder.empty() ? std::string_view(".") : suiteFolder);
    DIR* dir = ::opendir(host.c_str());
    if (!dir)
        return found;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        if (keep && !keep(e->d_name))
            continue;
        DirName entry;
        entry.name = e->d_name;
        if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) {
            entry.directory = e->d_type == DT_DIR;
        } else {
            // Only a link, or a file system that keeps no types in its
            // folders, costs a look-up; a link is what it points at, as in
            // FindFiles.
            struct stat st;
            entry.directory =
                ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        found.push_back(std::move(entry));
    }
    ::closedir(dir);
    return found;
}

std::optional<ReadRefusal> ReadRefused(std::string_view suitePath) {
    const std::string path = HostPath(suitePath);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    const int error = errno;
    struct stat st {};
    if ((error != EACCES && error != EPERM) || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    ReadRefusal refusal{std::strerror(error), std::to_string(st.st_uid)};
    if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        refusal.owner = entry.pw_name;
    return refusal;
}

} // namespace kv::fs
