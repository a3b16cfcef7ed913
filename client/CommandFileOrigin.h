#pragma once
// Which files of the command folder <root>\xfer\xml the client carries
// out: only those the suite wrote there itself (collected commands, result
// content); the outbox's notes are judged alike. Members of the suite's group may add files to the folder (each
// its own, the folder is sticky), and a member may give a file of the
// suite's account a second name there: a hard link to a file the group may
// write (a log, a result backup) that the member filled with commands. So a
// file counts as the suite's only when
//   - it is a plain file (no link, pipe or device),
//   - it belongs to this process's account, to root or to the suite's
//     account (the owner of the install root),
//   - it has no other name, and
//   - nobody but its owner may write it: the client writes its command
//     files with kMode, so a file the group may write (a file of the
//     suite's that was linked there and had its first name removed, say)
//     is not one it wrote there.

#include <string>
#include <sys/types.h>

class CCommandFileOrigin {
public:
    // The mode the client gives the command files it writes: its account
    // writes them, the group reads them.
    static constexpr mode_t kMode = 0640;

    enum class Origin {
        Suite,   // written there by the suite: carried out
        Foreign, // another account's, or no plain file: refused and removed
        Altered, // the suite's, with another name or open to other writers:
                 // refused and left for an administrator
    };

    // The origin of the file at the suite path. `ownerOnlyWrites` false
    // leaves out the last test, for files the suite wrote open to the group
    // before (the outbox's notes of an earlier version).
    static Origin Of(const std::string& suitePath, bool ownerOnlyWrites = true);
};
