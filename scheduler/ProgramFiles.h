#pragma once
// Program files that arrive as plain data (the client's file upgrade task
// writes what the server sends) and become programs of the suite when the
// upgrade step puts them in place.

#include <string>

// Lets whoever may read the file also run it. False when the file is
// missing or its mode cannot be changed.
bool MakeRunnable(const std::string& suitePath);
