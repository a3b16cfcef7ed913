#pragma once
// One open lock file of a named mutex and the byte-range locks on it. The
// locks are open-file-description locks: they belong to this open file, not
// to the process, so two opens in one process do not share them, and the
// kernel drops them when the file is closed or the process dies.
//
// Byte 0: held shared by every open handle, so "exists" means that someone
// else holds it. Byte 1: held exclusively by the owner. Byte 2: a short
// exclusive gate around create and open, so that of two processes creating
// the same mutex at once exactly one creates it.

#include <chrono>
#include <string>

namespace kv::sync {

class CLockFile {
public:
    CLockFile() = default;
    ~CLockFile();
    CLockFile(const CLockFile&) = delete;
    CLockFile& operator=(const CLockFile&) = delete;

    // Opens (creating) the file; errno-style code, 0 on success.
    int Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    int LockGate();
    void UnlockGate();
    int HoldShared();
    // Whether another open file holds a lock on byte 0.
    bool OthersHold() const;

    // Takes ownership (byte 1): once, waiting forever, or polling until the
    // deadline. 0 on success, EAGAIN when held elsewhere, else an errno code.
    int TryOwn();
    int OwnWaiting();
    int OwnBefore(std::chrono::steady_clock::time_point deadline);
    void Disown();

    // The owner's mark: written when ownership is taken, cleared when it is
    // given back, so a mark found by the next owner means that the last one
    // died (or closed its last handle) without releasing.
    bool HasMark() const;
    void WriteMark();
    void ClearMark();

private:
    int m_fd = -1;
};

} // namespace kv::sync
