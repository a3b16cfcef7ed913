#pragma once
// Folders that every user of the practice machine may change. The suite's
// original platform gave Everyone and the Administrators group full-modify
// rights, inherited by all that is created inside; here the same is the
// "other" and "group" entries of a POSIX access-control list with matching
// default entries, so new files inherit them. On a file system without
// access-control lists the folder gets plain mode bits instead.

#include "platform/fs/Files.h"

#include <string_view>

namespace kv::fs {

// Creates one folder (parent must exist, as CreateDirectory) with the
// shared access list. An existing folder is reported as kAlreadyExists and
// keeps the access it has.
Result CreateSharedDirectory(std::string_view suitePath);

// True when the folder's access list lets others read, write and enter it,
// and hands the same on to new entries (where the file system can).
bool HasSharedAccess(std::string_view suitePath);

} // namespace kv::fs
