#pragma once
// Program files that arrive as plain data (the client's file upgrade task
// writes what the server sends) and become programs of the suite when the
// upgrade step puts them in place. Whatever the laboratory delivers for
// c:\xav\bin runs as the suite's account, like the suite's own programs.

#include <string>

// True when a plain file (no link, folder or device) with no other name
// lies at the path. Only such a file is moved over a program: anything else
// that waits under a program's name in the upgrade folder would put the
// program out of action for good, and a file with a second name elsewhere
// (a hard link) may be changed through that name after the move.
bool IsRegularFile(const std::string& suitePath);

// Gives the file the suite's group and the mode of an installed program
// (kProgramFileMode): its owner runs and changes it, the suite's group runs
// it, nobody else anything.
// False when no plain file lies at the path or its mode cannot be changed.
bool MakeRunnable(const std::string& suitePath);
