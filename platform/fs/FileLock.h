#pragma once
// The test that a file is no longer being written before the suite takes
// it: the other platform opened such a file without sharing, which fails
// while any other handle to it is open, and then asked for a byte-range
// lock. Linux has no sharing modes, so the open here fails while some
// process (this one included) holds the file open for writing, as far as
// /proc shows it; the range test asks whether another open file holds a
// POSIX or open-file-description lock over the range.

#include "platform/fs/Files.h"

#include <cstdint>
#include <string_view>

namespace kv::fs {

// The other platform's error number of a range that another holder locks.
inline constexpr int kLockViolation = 33;

class CUnsharedFile {
public:
    CUnsharedFile() = default;
    ~CUnsharedFile();
    CUnsharedFile(const CUnsharedFile&) = delete;
    CUnsharedFile& operator=(const CUnsharedFile&) = delete;

    // Opens the file for reading. kSharingViolation when a process holds it
    // open for writing; kFileNotFound, kAccessDenied and the like when it
    // cannot be opened at all.
    Result Open(std::string_view suitePath);
    // Whether the range could be locked exclusively now, without locking
    // it. kLockViolation when another open file holds a lock that overlaps
    // it. An empty range locks nothing and always passes.
    Result TestLock(int64_t offset, int64_t length) const;
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace kv::fs
