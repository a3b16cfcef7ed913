#pragma once
// The client program from its first console line to its exit code: one
// start does one collection run and ends.

// The version this build reports, "9.0.18".
const char* ClientVersion();

// The whole program; returns the exit code (0 for every ordinary end).
int KavrenMain(int argc, char** argv);
