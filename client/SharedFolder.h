#pragma once
// Folders that other accounts of the suite's group write: the command
// folder and its underway and aside folders, the exchange trays, the
// practice system's upload folders. Each is held by its descriptor; a link
// in a folder's place, or among its files, is never followed: it is
// refused with the error text "[<path>] is a link - not followed", given to
// the caller's `report` (the log's error level, and the console where the
// caller's other lines go there too: ReportError).

#include "platform/fs/Folder.h"

#include <functional>
#include <string>
#include <vector>

using SharedFolderReport = std::function<void(const std::string& line)>;

// Opens `folder` on the suite path `path`; a link there is reported.
kv::fs::Result OpenSharedFolder(kv::fs::Folder& folder, const std::string& path,
                                const SharedFolderReport& report);

// The plain files of the open `folder` (at `path`) whose names match
// `pattern`, sorted by name; folders are passed over and links reported.
std::vector<std::string> SharedFolderFiles(const kv::fs::Folder& folder, const std::string& path,
                                           const char* pattern, const SharedFolderReport& report);
