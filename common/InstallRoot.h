#pragma once
// The install root and its sub-folders. Every file the suite keeps under
// c:\xav is found through these.

#include <string>

// The install root, c:\xav, after making sure the folder exists.
std::string GetInstallRoot();

// The install root followed by `subFolder` (given with its leading
// backslash, e.g. "\log"). Built once per key; the returned text stays valid
// for the life of the process.
const char* GetDataPath(const std::string& subFolder);

// Shows the installation error box of the suite's console programs.
void ShowInstallationError();
