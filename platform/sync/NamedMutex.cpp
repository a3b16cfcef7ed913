#include "platform/sync/NamedMutex.h"

#include "platform/sync/LockFile.h"

#include "platform/fs/SuiteGroup.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kv::sync {

// One per mutex name and process, shared by all handles of the process: the
// lock file (whose locks stand for this process towards the others) and which
// of the process's threads owns the mutex.
struct CNamedMutex::Object {
    CLockFile file;
    std::mutex mutex;
    std::condition_variable freed;
    std::thread::id owner;
    std::uint32_t recursion = 0;
    bool claiming = false;  // a thread is taking the file lock
    bool inherited = false; // copied into a forked child: unusable there
};

namespace {

constexpr std::size_t kMaxFileName = 255;

Status Error(long code, std::string text) {
    return {code, std::move(text)};
}

Status FromErrno(int error, const std::string& path) {
    long code = ERROR_INVALID_HANDLE;
    switch (error) {
    case EACCES:
    case EPERM:
    case ELOOP:
    case EROFS:
        code = ERROR_ACCESS_DENIED;
        break;
    case ENOMEM:
        code = ERROR_NOT_ENOUGH_MEMORY;
        break;
    case ENAMETOOLONG:
        code = ERROR_INVALID_NAME;
        break;
    default:
        break;
    }
    return Error(code, path + ": " + std::strerror(error));
}

// The process's open mutexes by lock-file path, so that a second create or
// open in the same process finds the same object, as it would find the same
// kernel object on the original platform.
class Registry {
public:
    static Registry& Instance() {
        static Registry registry;
        return registry;
    }
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<CNamedMutex::Object>> objects;

private:
    Registry() {
        pthread_atfork([] { Instance().mutex.lock(); }, [] { Instance().mutex.unlock(); },
                       [] { Instance().ForgetAfterFork(); });
    }
    // In a forked child the parent's open files are still open; closing them
    // keeps the child from holding the parent's mutexes alive or owned.
    void ForgetAfterFork() {
        for (auto& [path, weak] : objects) {
            if (auto object = weak.lock()) {
                object->file.Close();
                object->inherited = true;
            }
        }
        objects.clear();
        mutex.unlock();
    }
};

// $KAVREN_RUNTIME/mutex, made on first use. The folder is shared by the
// programs of the suite's account and its group (the tray program runs as
// the desktop user, the services as root), and by nobody else: another
// account could otherwise hold the client's run mutex. The sticky bit keeps
// members from removing each other's lock files.
constexpr mode_t kMutexFolderMode = 03770;

Status MutexFolder(std::string& folder) {
    const char* runtime = std::getenv("KAVREN_RUNTIME");
    const std::filesystem::path base = runtime && *runtime ? runtime : "/run/kavren";
    folder = (base / "mutex").string();
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return FromErrno(errno, folder);
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0)
        return FromErrno(errno, folder);
    if (!S_ISDIR(st.st_mode))
        return FromErrno(ENOTDIR, folder);
    // A folder of ours is put right, also one that an earlier version left
    // open to every account.
    if (st.st_uid == geteuid()) {
        kv::fs::GiveToSuiteGroup(folder);
        if ((st.st_mode & 07777) != kMutexFolderMode)
            chmod(folder.c_str(), kMutexFolderMode);
    }
    return {};
}

} // namespace

std::string CNamedMutex::FileName(std::string_view name) {
    std::string file(name);
    for (char& c : file) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!safe)
            c = '_';
    }
    if (!file.empty() && file[0] == '.')
        file[0] = '_'; // no ".", "..", or hidden files
    return file;
}

Status CNamedMutex::Create(std::string_view name, bool initialOwner, bool* alreadyExisted) {
    return Attach(name, true, initialOwner, alreadyExisted);
}

Status CNamedMutex::Open(std::string_view name) {
    return Attach(name, false, false, nullptr);
}

void CNamedMutex::Close() {
    m_object.reset();
}

Status CNamedMutex::Attach(std::string_view name, bool create, bool initialOwner,
                           bool* alreadyExisted) {
    Close();
    const std::string fileName = FileName(name);
    if (fileName.empty() || fileName.size() > kMaxFileName)
        return Error(ERROR_INVALID_NAME, "invalid mutex name '" + std::string(name) + "'");
    std::string folder;
    if (auto status = MutexFolder(folder); !status.ok())
        return status;
    const std::string path = folder + "/" + fileName;

    auto& registry = Registry::Instance();
    std::lock_guard lock(registry.mutex);
    if (auto object = registry.objects[path].lock()) {
        m_object = std::move(object);
        if (alreadyExisted)
            *alreadyExisted = true;
        return {};
    }

    auto object = std::make_shared<Object>();
    if (int rc = object->file.Open(path); rc != 0)
        return FromErrno(rc, path);
    if (int rc = object->file.LockGate(); rc != 0)
        return FromErrno(rc, path);
    int rc = object->file.HoldShared();
    const bool existed = rc == 0 && object->file.OthersHold();
    if (rc == 0 && !existed && !create)
        rc = ENOENT;
    if (rc == 0 && !existed) {
        // A new mutex: whatever mark a dead owner of an earlier one left is
        // history, not an abandonment of this one.
        object->file.ClearMark();
        if (initialOwner && object->file.TryOwn() == 0) {
            object->file.WriteMark();
            object->owner = std::this_thread::get_id();
            object->recursion = 1;
        }
    }
    object->file.UnlockGate();
    if (rc == ENOENT)
        return Error(ERROR_FILE_NOT_FOUND, "no mutex '" + std::string(name) + "'");
    if (rc != 0)
        return FromErrno(rc, path);

    // Drop entries of mutexes closed meanwhile.
    std::erase_if(registry.objects, [](const auto& entry) { return entry.second.expired(); });
    registry.objects[path] = object;
    m_object = std::move(object);
    if (alreadyExisted)
        *alreadyExisted = existed;
    return {};
}

std::uint32_t CNamedMutex::Wait(std::uint32_t timeoutMs) {
    if (!m_object || m_object->inherited)
        return WAIT_FAILED;
    Object& object = *m_object;
    const auto me = std::this_thread::get_id();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

    std::unique_lock lock(object.mutex);
    if (object.owner == me) {
        ++object.recursion;
        return WAIT_OBJECT_0;
    }
    // First among the process's own threads, then against other processes.
    auto free = [&] { return object.owner == std::thread::id() && !object.claiming; };
    if (timeoutMs == INFINITE)
        object.freed.wait(lock, free);
    else if (!object.freed.wait_until(lock, deadline, free))
        return WAIT_TIMEOUT;
    object.claiming = true;
    lock.unlock();

    int rc;
    if (timeoutMs == 0)
        rc = object.file.TryOwn();
    else if (timeoutMs == INFINITE)
        rc = object.file.OwnWaiting();
    else
        rc = object.file.OwnBefore(deadline);

    lock.lock();
    object.claiming = false;
    std::uint32_t result = rc == EAGAIN ? WAIT_TIMEOUT : WAIT_FAILED;
    if (rc == 0) {
        result = object.file.HasMark() ? WAIT_ABANDONED : WAIT_OBJECT_0;
        object.file.WriteMark();
        object.owner = me;
        object.recursion = 1;
    }
    object.freed.notify_all();
    return result;
}

Status CNamedMutex::Release() {
    if (!m_object || m_object->inherited)
        return Error(ERROR_INVALID_HANDLE, "the mutex handle is not open");
    Object& object = *m_object;
    std::lock_guard lock(object.mutex);
    if (object.owner != std::this_thread::get_id())
        return Error(ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller.");
    if (--object.recursion == 0) {
        object.file.ClearMark();
        object.file.Disown();
        object.owner = std::thread::id();
        object.freed.notify_all();
    }
    return {};
}

} // namespace kv::sync
