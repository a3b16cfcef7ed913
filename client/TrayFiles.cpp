#include "client/TrayFiles.h"

#include "common/InstallRoot.h"
#include "common/LogFormat.h"
#include "common/ProgramLog.h"

#include "platform/fs/Folder.h"

namespace {

// Opens a tray by its descriptor; a link in the tray's place is refused
// with an error line.
bool OpenTray(kv::fs::Folder& tray, const std::string& path) {
    const kv::fs::Result r = tray.Open(path);
    if (r.error == kv::fs::kLinkNotFollowed)
        ProgramLog().WriteError(LinkNotFollowed(path));
    return static_cast<bool>(r);
}

} // namespace

void MoveTrayFiles(const std::string& from, const std::string& to, const char* pattern,
                   const std::function<void(const std::string& name, int index)>& before) {
    CProgramLog& log = ProgramLog();
    const std::string source = GetDataPath(from);
    const std::string target = GetDataPath(to);
    // The trays are written by the practice system's account: nothing is
    // moved through a link, neither one in a tray's place nor one among its
    // files (a link is not the practice system's file to hand on).
    kv::fs::Folder sourceTray, targetTray;
    if (!OpenTray(sourceTray, source) || !OpenTray(targetTray, target))
        return;
    int index = 0;
    for (const kv::fs::FolderEntry& entry : sourceTray.Entries(pattern)) {
        const std::string path = source + "\\" + entry.name;
        if (entry.kind == kv::fs::FolderEntry::Kind::Link) {
            log.WriteError(LinkNotFollowed(path));
            continue;
        }
        if (entry.kind != kv::fs::FolderEntry::Kind::File)
            continue;
        if (before)
            before(entry.name, index);
        ++index;
        if (sourceTray.Move(entry.name, targetTray, entry.name, true))
            log.WriteVinfo("Moved File [%s]", path);
        else
            log.WriteVinfo("File move failed [%s]", path);
    }
    if (index > 0)
        log.WriteVinfo("Last file processed.");
}
