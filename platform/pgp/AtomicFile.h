#pragma once
// A file that appears under its name complete or not at all: it is written
// to a temporary name in the same folder and renamed over the target when
// the writer commits. Until then the target keeps its old content, and a
// writer that fails or is destroyed leaves nothing behind. Key rings and
// decrypted results are written this way, so that a crash or a bad message
// never leaves a half-written ring or a partial plain text.

#include "platform/pgp/Result.h"

#include <cstddef>
#include <filesystem>
#include <sys/types.h>

namespace kv::pgp {

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file next to the target. The mode is that of a
    // new file (the process's umask applies) and the file keeps it when it
    // replaces the target.
    Result Create(const std::filesystem::path& target, mode_t mode);
    Result Write(const void* data, std::size_t size);
    // Flushes the data to disk and renames the file over the target.
    Result Commit();
    // Removes the temporary file; the target is left as it was.
    void Discard();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
};

} // namespace kv::pgp
