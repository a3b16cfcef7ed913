#pragma once
// A file that appears under its name complete or not at all: the drive
// tree's SafeFile (temporary file created exclusively beside the target,
// never through a link, synced, renamed over the target on commit), with
// the results of the PGP layer. Until the commit the target keeps its old
// content, and a writer that fails or is destroyed leaves nothing behind.
// Key rings and decrypted results are written this way, so that a crash or
// a bad message never leaves a half-written ring or a partial plain text.

#include "platform/pgp/Result.h"

#include "platform/fs/SafeFile.h"

#include <cstddef>
#include <filesystem>
#include <sys/types.h>

namespace kv::pgp {

class AtomicFile {
public:
    // Creates the temporary file next to the target with the mode of a new
    // file (limited by the umask and the folder's inherited access list);
    // the file keeps it when it replaces the target.
    Result Create(const std::filesystem::path& target, mode_t mode);
    Result Write(const void* data, std::size_t size);
    // Flushes the data to disk and renames the file over the target.
    Result Commit();
    // Removes the temporary file; the target is left as it was.
    void Discard() { file_.Discard(); }

private:
    Result Converted(const kv::fs::Result& result) const;

    kv::fs::SafeFile file_;
    std::filesystem::path target_;
};

} // namespace kv::pgp
