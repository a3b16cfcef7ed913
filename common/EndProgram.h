#pragma once

// Every deliberate early end of a program goes through here, so that what
// the console and the log streams hold reaches them before the process
// leaves with the code. The log is closed only where the caller says so.
[[noreturn]] void EndProgram(int exitCode);
