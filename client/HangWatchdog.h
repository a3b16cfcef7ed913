#pragma once
// Ends the client when its program log stops growing: a client that hangs
// (a queue call that never returns, a share that blocks) would otherwise
// keep the run mutex and stop every later run.

// Starts the watchdog thread; it runs until the process ends.
void StartHangWatchdog();

// The thread's body: polls the log's line counter every 500 ms and after
// 600 polls without a change (300 seconds) closes the log and ends the
// process with exit code 10. The environment variables
// KAVREN_WATCHDOG_POLL_MS and KAVREN_WATCHDOG_POLLS shorten the period for
// tests.
[[noreturn]] void HangWatchdog();
