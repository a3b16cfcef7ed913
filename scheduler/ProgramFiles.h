#pragma once
// Program files that arrive as plain data (the client's file upgrade task
// writes what the server sends) and become programs of the suite when the
// upgrade step puts them in place. Only the suite's own programs become
// runnable: anything else a distribution queue delivers is moved as it
// always was, but stays data.

#include <string>

// The names the suite starts its programs by in c:\xav\bin (without regard
// to case, as the program search finds them).
bool IsSuiteProgram(const std::string& fileName);

// Lets whoever may read the file also run it, and lets nobody but its
// owner change it (the process layer starts no program that its group or
// other accounts may write). False when the file is missing or its mode
// cannot be changed.
bool MakeRunnable(const std::string& suitePath);

// Takes every execute bit away. False when the file is missing or its mode
// cannot be changed.
bool MakeNotRunnable(const std::string& suitePath);
