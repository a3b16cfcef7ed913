/*
 * Moves the practice system's orders and acknowledgements out of the out-tray into the upload
 * staging folders through the shared MoveTrayFiles helper. Each move is announced by a callback
 * that gets the file's name and its index.
 */
#include "client/OutTray.h"

#include "client/TrayFiles.h"
#include "common/InstallRoot.h"
#include "common/ProgramLog.h"

#include "platform/fs/Files.h"

#include <cstdio>
#include <string>

namespace {
constexpr const char* kOutTray = "\\xfer\\outtray";
} // namespace

COutTray::COutTray() {
    ProgramLog().WriteObject("COutTray()");
}

COutTray::~COutTray() {
    ProgramLog().WriteObject("~COutTray()");
}

void COutTray::Do() {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("COutTray::Do()");
    // A missing out-tray ends the step with only a log line, while a missing staging folder skips
    // just its own kind.
    if (!kv::fs::IsDirectory(GetDataPath(kOutTray))) {
        log.WriteVinfo("No Outtray - Using Default");
        return;
    }
    log.WriteVinfo("Outtray present - Collect files");
    if (kv::fs::IsDirectory(GetDataPath("\\xfer\\orders"))) {
        log.WriteVinfo("Collect ORM files");
        MoveORMs();
    }
    if (kv::fs::IsDirectory(GetDataPath("\\xfer\\ack"))) {
        log.WriteVinfo("Collect ACK files");
        MoveACKs();
    }
}

void COutTray::MoveORMs() {
    ProgramLog().WriteFunc("COutTray::MoveORMs()");
    MoveTrayFiles(kOutTray, "\\xfer\\orders", "*.orm",
                  [](const std::string& name, int) { ProgramLog().WriteVinfo("Move %s", name); });
}

void COutTray::MoveACKs() {
    ProgramLog().WriteFunc("COutTray::MoveACKs()");
    MoveTrayFiles(kOutTray, "\\xfer\\ack", "*.ack", [](const std::string& name, int index) {
        // The heading is printed only for index 0, so it appears once and only when at least one
        // acknowledgement is moved.
        if (index == 0)
            std::printf("ACK files present\n");
        std::printf("Move %s\n", name.c_str());
    });
}
