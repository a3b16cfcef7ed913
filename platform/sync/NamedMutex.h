#pragma once
// Named mutexes shared between the suite's processes, with the semantics the
// suite's programs were written for:
// - a mutex exists while any process holds a handle to it; creating one that
//   exists opens it and reports so (and does not give initial ownership);
// - a mutex is owned by a thread; the owning thread may wait again and must
//   release as often as it acquired;
// - ownership ends with the owner's process: the next wait then succeeds and
//   reports the mutex abandoned. So does closing the process's last handle
//   while owning it.
// Handles are per process: a child made by fork() cannot use its parent's
// handles (they fail) and opens its own.

#include "platform/fs/WinError.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kv::sync {

// Error numbers (ERROR_*).
using namespace kv::win;

// Wait results and time-out.
inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_ABANDONED = 0x80;
inline constexpr std::uint32_t WAIT_TIMEOUT = 0x102;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFF;
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

struct Status {
    long code = ERROR_SUCCESS;
    std::string text;
    bool ok() const { return code == ERROR_SUCCESS; }
};

class CNamedMutex {
public:
    CNamedMutex() = default;
    ~CNamedMutex() = default;
    CNamedMutex(CNamedMutex&&) noexcept = default;
    CNamedMutex& operator=(CNamedMutex&&) noexcept = default;
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // Creates the mutex, or opens it when it exists. `alreadyExisted` (when
    // given) says which; the original platform reports that as error 183
    // with a valid handle. Initial ownership is given only to a new mutex.
    Status Create(std::string_view name, bool initialOwner, bool* alreadyExisted = nullptr);
    // Opens an existing mutex; ERROR_FILE_NOT_FOUND when there is none.
    Status Open(std::string_view name);
    void Close();
    bool IsOpen() const { return m_object != nullptr; }

    // WAIT_OBJECT_0, WAIT_ABANDONED (acquired from an owner that ended without
    // releasing), WAIT_TIMEOUT, or WAIT_FAILED (closed or inherited handle).
    // Milliseconds; 0 tests, INFINITE waits for good.
    std::uint32_t Wait(std::uint32_t timeoutMs);
    // ERROR_NOT_OWNER when the calling thread does not own the mutex.
    Status Release();

    // The lock file's name for a mutex name: characters other than letters,
    // digits, '_', '-' and '.' become '_' ("Global\SYS_TRAY_TOOL" ->
    // "Global_SYS_TRAY_TOOL"), and so does a leading '.'.
    static std::string FileName(std::string_view name);

    struct Object; // the process's state of one named mutex

private:
    Status Attach(std::string_view name, bool create, bool initialOwner, bool* alreadyExisted);

    std::shared_ptr<Object> m_object;
};

} // namespace kv::sync
