#pragma once
// Folders that the suite shares with the accounts of its group. The suite's
// original platform gave Everyone and the Administrators group full-modify
// rights, inherited by all that is created inside; here "Everyone" is the
// suite's group (SuiteGroup.h) and "Administrators" the owner: the owner
// and group entries of a POSIX access-control list, with matching default
// entries so new entries inherit them, and nothing for other accounts. The
// folder belongs to the suite's group and has the set-group-id bit, so what
// is made inside belongs to the group too. On a file system without
// access-control lists the mode bits do the same, less the inheritance of
// the group's rights.

#include "platform/fs/Files.h"

#include <string>
#include <string_view>

namespace kv::fs {

// What the suite's group may do in a folder; the owner may do everything,
// other accounts nothing.
enum class FolderAccess {
    // Read, write and enter (2770), and replace or remove what another
    // account made: the configuration, which the editor and the tray's
    // schedule dialog rewrite as the desktop user, and the folders where
    // one account takes up what another left (uploads, replies, work
    // files, backups).
    GroupWrites,
    // Read and enter only (2750): the programs, libraries and upgrades that
    // the suite's own account runs. A member who could change them would
    // run code as that account.
    OwnerWrites,
    // Read, write and enter, but an entry can be renamed or removed only by
    // the account that made it or the folder's owner (3770, the sticky
    // bit): a member cannot put a link, or a file of its own, in place of
    // what the suite or another member made (the logs, the key rings, the
    // command folder, the parents of the exchange and work folders, temp).
    GroupAddsOwn,
};

// Creates one folder (parent must exist, as CreateDirectory) with the
// access list of `access`. An existing folder is reported as
// kAlreadyExists and keeps the access it has.
Result CreateSharedDirectory(std::string_view suitePath,
                             FolderAccess access = FolderAccess::GroupWrites);

// Gives an existing host folder the access list of `access` (replacing the
// list it had, named entries too) and the suite's group.
Result ShareWithSuiteGroup(const std::string& hostFolder,
                           FolderAccess access = FolderAccess::GroupWrites);

// True when the folder grants exactly what `access` says (owner everything,
// the suite's group its part, other accounts nothing) and hands the same on
// to new entries (where the file system can).
bool HasSharedAccess(std::string_view suitePath, FolderAccess access = FolderAccess::GroupWrites);

} // namespace kv::fs
