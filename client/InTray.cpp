/*
 * Moves the laboratory's acknowledgement and order response files from the orm_ack folder into the
 * in-tray through the shared MoveTrayFiles helper, acknowledgements before responses.
 */
#include "client/InTray.h"

#include "client/TrayFiles.h"
#include "common/InstallRoot.h"
#include "common/ProgramLog.h"

#include "platform/fs/Files.h"

namespace {
constexpr const char* kReplies = "\\xfer\\orm_ack";
constexpr const char* kInTray = "\\xfer\\intray";
} // namespace

CInTray::CInTray() {
    ProgramLog().WriteObject("CInTray()");
}

CInTray::~CInTray() {
    ProgramLog().WriteObject("~CInTray()");
}

void CInTray::Do() {
    ProgramLog().WriteFunc("CInTray::Do()");
    // If either folder is missing, nothing is moved.
    if (!kv::fs::IsDirectory(GetDataPath(kInTray)) || !kv::fs::IsDirectory(GetDataPath(kReplies)))
        return;
    MoveACKs();
    MoveORRs();
}

void CInTray::MoveACKs() {
    ProgramLog().WriteFunc("CInTray::MoveACKs()");
    MoveTrayFiles(kReplies, kInTray, "*.ack");
}

void CInTray::MoveORRs() {
    ProgramLog().WriteFunc("CInTray::MoveORRs()");
    MoveTrayFiles(kReplies, kInTray, "*.orr");
}
