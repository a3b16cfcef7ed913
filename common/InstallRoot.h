#pragma once
// The install root and its sub-folders. Every file the suite keeps under
// c:\xav is found through these.

#include "platform/fs/AccessList.h"

#include <string>

// What the suite's group may do in the log folder, whoever makes it: every
// program writes its log there (the tray program and the editor as the
// desktop user), and nobody puts a file or a link of its own in place of
// another's log.
inline constexpr kv::fs::FolderAccess kLogFolderAccess = kv::fs::FolderAccess::GroupAddsOwn;

// The install root, c:\xav, after making sure the folder exists.
std::string GetInstallRoot();

// The install root followed by `subFolder` (given with its leading
// backslash, e.g. "\log"). Built once per key; the returned text stays valid
// for the life of the process.
const char* GetDataPath(const std::string& subFolder);

// Shows the installation error box of the suite's console programs.
void ShowInstallationError();
