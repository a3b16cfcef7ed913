/*
 * Opens the suite's shared folders and lists their plain files; every link met, whether in the
 * folder's own place or among its entries, goes to the caller's report and is not followed.
 */
#include "client/SharedFolder.h"

#include "common/LogFormat.h"

kv::fs::Result OpenSharedFolder(kv::fs::Folder& folder, const std::string& path,
                                const SharedFolderReport& report) {
    const kv::fs::Result r = folder.Open(path);
    // Only a refused link is reported here; any other failure to open comes back to the caller
    // unreported.
    if (r.error == kv::fs::kLinkNotFollowed)
        report(LinkNotFollowed(path));
    return r;
}

std::vector<std::string> SharedFolderFiles(const kv::fs::Folder& folder, const std::string& path,
                                           const char* pattern, const SharedFolderReport& report) {
    std::vector<std::string> names;
    for (const kv::fs::FolderEntry& entry : folder.Entries(pattern)) {
        // Entries that are neither links nor files, such as folders, are passed over without a
        // report.
        if (entry.kind == kv::fs::FolderEntry::Kind::Link)
            report(LinkNotFollowed(path + "\\" + entry.name));
        else if (entry.kind == kv::fs::FolderEntry::Kind::File)
            names.push_back(entry.name);
    }
    return names;
}
