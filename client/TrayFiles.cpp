#include "client/TrayFiles.h"

#include "common/InstallRoot.h"
#include "common/ProgramLog.h"

#include "platform/fs/Files.h"

void MoveTrayFiles(const std::string& from, const std::string& to, const char* pattern,
                   const std::function<void(const std::string& name, int index)>& before) {
    CProgramLog& log = ProgramLog();
    const std::string source = GetDataPath(from);
    const std::string target = GetDataPath(to);
    int index = 0;
    for (const kv::fs::DirEntry& entry : kv::fs::FindFiles(source + "\\" + pattern)) {
        if (entry.directory)
            continue;
        if (before)
            before(entry.name, index);
        ++index;
        const std::string path = source + "\\" + entry.name;
        if (kv::fs::MoveFile(path, target + "\\" + entry.name, true))
            log.WriteVinfo("Moved File [%s]", path);
        else
            log.WriteVinfo("File move failed [%s]", path);
    }
    if (index > 0)
        log.WriteVinfo("Last file processed.");
}
