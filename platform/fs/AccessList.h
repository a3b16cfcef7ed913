#pragma once
// Folders that the suite shares with the accounts of its group. The suite's
// original platform gave Everyone and the Administrators group full-modify
// rights, inherited by all that is created inside; here "Everyone" is the
// suite's group (SuiteGroup.h) and "Administrators" the owner: the owner
// and group entries of a POSIX access-control list, with matching default
// entries so new entries inherit them, and nothing for other accounts. The
// folder belongs to the suite's group and has the set-group-id bit, so what
// is made inside belongs to the group too. On a file system without
// access-control lists the mode bits (2770) do the same, less the
// inheritance of the group's write right.

#include "platform/fs/Files.h"

#include <string>
#include <string_view>

namespace kv::fs {

// Creates one folder (parent must exist, as CreateDirectory) with the
// shared access list. An existing folder is reported as kAlreadyExists and
// keeps the access it has.
Result CreateSharedDirectory(std::string_view suitePath);

// Gives an existing host folder the shared access list and group.
Result ShareWithSuiteGroup(const std::string& hostFolder);

// True when the folder's owner and the suite's group may read, write and
// enter it, other accounts nothing, and it hands the same on to new entries
// (where the file system can).
bool HasSharedAccess(std::string_view suitePath);

} // namespace kv::fs
