#pragma once
// Faults a test can bring about in a program it starts, through the
// environment (they do nothing when the variables are not set):
//
//   KAVREN_TEST_KILL_AT=N      the N-th fault point the process passes ends
//                              it at once with SIGKILL, as a power cut or an
//                              administrator's kill would;
//   KAVREN_TEST_KILL_POINT=name[:N]  the N-th pass (default the first) of
//                              the named fault point ends it the same way;
//   KAVREN_TEST_FAIL_WRITES=N  after N whole-file writes, every further one
//                              fails as on a full disk.
//
// Fault points sit where an ended process must lose nothing: between
// writing a file and naming it, between filing a result and taking it off
// its queue, and so on.

namespace kv::fs {

void FaultPoint();
// A fault point a test can also aim at by its name; it counts as one of
// the numbered ones too.
void FaultPoint(const char* name);
// True when this write is to fail as on a full disk.
bool InjectedDiskFull();

} // namespace kv::fs
