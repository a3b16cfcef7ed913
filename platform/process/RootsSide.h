#pragma once
// Root's side of a program that root started and that becomes the suite's
// account. Root's standard descriptors are root's: its terminal (which the
// account could read after the program ended, catching root's next command
// lines and passwords, or write escape sequences to), a file root
// redirected into or out of, a pipe of root's shell. None of them is handed
// to the account. The process splits in two while it is still root:
//
//   - the child goes on to become the account, in a session of its own
//     with no controlling terminal, its standard descriptors replaced: a
//     pseudo-terminal of its own where root's were a terminal (so the
//     program still writes line by line and asks its questions there), a
//     pipe where they were a file or a pipe, /dev/null stays /dev/null;
//   - root's process stays root's side. It copies what the program prints
//     to root's descriptors (with control characters escaped where they
//     reach a terminal, see CTerminalText), passes what root types (or its
//     input file holds) to the program while the program runs, passes the
//     interrupt and quit keys, a hang-up and a termination on to the
//     program's process group, and once the program has ended, takes what
//     it printed before its end, closes its ends and ends the same way (its
//     exit code, or the same signal).
//
// So nothing the account started can read or write root's terminal or
// files after root's command returned: a program that stays (a service's
// supervisor, a program a batch started on its own) finds its terminal
// hung up and its pipes closed. Root's terminal keeps its own modes: it
// echoes and edits the lines root types as usual.

#include "platform/process/Process.h"

namespace kv::process {

// Splits the process as above when any of its standard descriptors is open
// on something other than /dev/null, and returns in the child with `split`
// true. Root's side never returns. With nothing to pass, nothing is split:
// `split` false. An error (no pipe, no process) before anything was split.
// Only for a process with one thread, before it reads anything.
Result SplitOffRootsSide(bool& split);

} // namespace kv::process
