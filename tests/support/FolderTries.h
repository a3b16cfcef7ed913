#pragma once
// What an account of the machine manages in one of the suite's folders:
// the tries that would let it change what the suite's own account runs or
// another account left there. Run through OtherAccount, so it needs root.

#include <optional>
#include <string>
#include <sys/types.h>

namespace kv::test {

// One bit per try that succeeded.
enum FolderTry : int {
    kListsFolder = 1,   // reads the folder's names
    kWritesFile = 2,    // writes into the existing file
    kCreatesFile = 4,   // makes a new file in the folder
    kRenamesFile = 8,   // gives the existing file another name (and back)
    kReplacesFile = 16, // puts a file of its own at the existing file's name
    kDeletesFile = 32,  // removes the existing file
};

// The tries, as "nobody" with `group` as its only supplementary group (none:
// an account outside the suite's group), on `hostFolder` and the existing
// file `name` in it; -1 when the account could not be played. A file that
// a try replaced or removed is gone afterwards.
int TryInFolder(const std::string& hostFolder, const std::string& name, std::optional<gid_t> group);

// The tries as text, for failure messages ("lists, creates").
std::string DescribeTries(int tries);

} // namespace kv::test
