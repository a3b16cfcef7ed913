#include "client/TrayFiles.h"

#include "client/SharedFolder.h"

#include "common/InstallRoot.h"
#include "common/ProgramLog.h"

void MoveTrayFiles(const std::string& from, const std::string& to, const char* pattern,
                   const std::function<void(const std::string& name, int index)>& before) {
    CProgramLog& log = ProgramLog();
    const std::string source = GetDataPath(from);
    const std::string target = GetDataPath(to);
    // The trays are written by the practice system's account: nothing is
    // moved through a link, neither one in a tray's place nor one among its
    // files (a link is not the practice system's file to hand on).
    const SharedFolderReport report = [&log](const std::string& line) { log.WriteError(line); };
    kv::fs::Folder sourceTray, targetTray;
    if (!OpenSharedFolder(sourceTray, source, report))
        return;
    // A target tray that cannot be opened fails each move, as a move into
    // it would.
    OpenSharedFolder(targetTray, target, report);
    int index = 0;
    for (const std::string& name : SharedFolderFiles(sourceTray, source, pattern, report)) {
        if (before)
            before(name, index);
        ++index;
        const std::string path = source + "\\" + name;
        if (targetTray.IsOpen() && sourceTray.Move(name, targetTray, name, true))
            log.WriteVinfo("Moved File [%s]", path);
        else
            log.WriteVinfo("File move failed [%s]", path);
    }
    if (index > 0)
        log.WriteVinfo("Last file processed.");
}
