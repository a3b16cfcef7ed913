#pragma once
// C streams on suite paths. Text mode behaves as on the suite's original
// platform: every LF written becomes CR LF on disk and CR LF reads back as
// LF. Logs, batch files and every other "text" file depend on that, and the
// practice software on the other end expects CR LF.

#include <cstdio>
#include <memory>
#include <string_view>

namespace kv::fs {

// fopen with the suite's modes ("r", "w", "a", "r+", "w+", "a+", each with or
// without "b"). Without "b" the stream is a text stream as described above.
// Only a plain file is opened, and never through a link at its last name:
// a link there gives ELOOP (see kLinkNotFollowed), a pipe or a device
// EACCES. Returns null with errno set when the file cannot be opened.
std::FILE* OpenFile(std::string_view suitePath, const char* mode);

// open(2) of a host path whose flags hold O_CREAT, for a file that several
// accounts of the suite's group open in a sticky folder they share (logs,
// lock files). A file that is there is opened without O_CREAT: the kernel
// (fs.protected_regular = 2, Debian's default) refuses an O_CREAT open of
// another account's file in such a folder, even to root, where an open
// without it is let through. Only a name that is not there is made, with
// O_EXCL and `mode`; one that appears meanwhile is opened as it is.
int OpenOrMake(const char* host, int flags, unsigned mode);

struct FileCloser {
    void operator()(std::FILE* f) const noexcept {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

} // namespace kv::fs
