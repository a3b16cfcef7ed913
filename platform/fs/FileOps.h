#pragma once
// Pieces that the path operations (Files.cpp) and the folder held by its
// descriptor (Folder.cpp) share. Internal to platform/fs.

#include "platform/fs/Files.h"

#include <string>
#include <sys/stat.h>

namespace kv::fs::detail {

// The other platform's wildcard rules: "*.*" and "*" match every name; "?"
// one character; case does not count.
bool Matches(const std::string& pattern, const char* name);

// Whether a delete keeps the file `st` describes (taken without following
// a link): a read-only plain file, unless the caller deletes those too.
bool KeptAsReadOnly(const struct stat& st, ReadOnlyFiles readOnly);

// Copies what is left to read of `in` to `out`.
Result CopyContents(int in, int out);

} // namespace kv::fs::detail
