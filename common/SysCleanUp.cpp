/*
 * A process-wide instance deletes the files in the install root's path\tmp folder, logging each
 * file it skips or removes. getMonth only forwards to CDateStamp::MonthName.
 */
#include "common/SysCleanUp.h"

#include "common/DateStamp.h"
#include "common/InstallRoot.h"
#include "common/ProgramLog.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

CSysCleanUp* CSysCleanUp::GetInstance() {
    static CSysCleanUp* instance = new CSysCleanUp; // lives until the process ends
    return instance;
}

CSysCleanUp::CSysCleanUp() {
    ProgramLog().WriteObject("CSysCleanUp()");
}

CSysCleanUp::~CSysCleanUp() {
    ProgramLog().WriteObject("~CSysCleanUp()");
}

void CSysCleanUp::PurgeTmpFiles() {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("PurgeTmpFiles()");
    const std::string folder = GetInstallRoot() + "\\path\\tmp";
    // The search below is relative to the current directory, so the process stays in the tmp
    // folder after this call.
    if (!kv::fs::SetCurrentDirectory(folder)) {
        log.WriteVinfo("[%s] not found.", folder);
        return;
    }
    for (const auto& entry : kv::fs::FindFiles("*.*")) {
        // These two names are the folder and its parent, not files to remove.
        if (entry.name == "." || entry.name == "..") {
            log.WriteVinfo("Skip -> [%s]", entry.name);
            continue;
        }
        log.WriteVinfo("Remove -> [%s]", entry.name);
        kv::fs::DeleteFile(entry.name);
    }
}

void CSysCleanUp::PurgeWebTree() {
    ProgramLog().WriteFunc("PurgeWebTree()");
}

std::string CSysCleanUp::getMonth(int index) {
    ProgramLog().WriteFunc("getMonth()");
    return CDateStamp::MonthName(index);
}
