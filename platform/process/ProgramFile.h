#pragma once
// Which files the suite starts as programs. Whoever can change a program
// file that a root process starts owns that process, so a program (or a
// batch file, which is a program too) is started only when it belongs to
// an account that could run anything anyway:
//   - root,
//   - the installing account: the owner of the install root c:\xav (the
//     account that laid out the suite and owns c:\xav\bin),
//   - for a process that is not root, its own account (running its own
//     file gives it nothing it did not have),
// and nobody else can change it: no write bit for its group or for other
// accounts (with an access list the group bits are its mask, so a named
// entry that may write shows there too), and no second name (a hard link)
// unless root owns it. A program needs an execute bit for the caller, a
// batch file a read bit; a folder or a device is no program.
//
// A file that is there but fails this is refused, never passed over for
// the next extension or folder of a search: that would run whatever was
// planted next to a spoiled program.

#include "platform/process/Process.h"

#include <string>
#include <sys/types.h>

namespace kv::process {

// The mode a starter writes its batch files with (RunNow.bat and the
// upgrade batches): the owner writes, the group may read, and the file
// passes the check below.
inline constexpr mode_t kBatchFileMode = 0640;

// The mode of a program in c:\xav\bin, as the install leaves the suite's
// and as programs the laboratory delivers are put there: the owner (the
// suite's account) runs and changes it, the group runs it, nobody else
// anything. It passes the check below.
inline constexpr mode_t kProgramFileMode = 0750;

// The owner of the install root; false when it does not exist.
bool InstallingAccount(uid_t& account);

// True when this process runs as root or as the installing account, the
// accounts that may write the suite's program folder.
bool IsInstallingAccount();

// 0 when `hostPath` may be started (as a batch file when `batch`); 2 when
// there is nothing at the path; else 5 with the reason in the text
// ("owned by account 65534", "writable by its group", ...).
Result CheckProgramFile(const std::string& hostPath, bool batch);

} // namespace kv::process
