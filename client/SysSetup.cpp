#include "client/SysSetup.h"

#include "common/InstallRoot.h"
#include "common/ProgramLog.h"

#include "platform/fs/AccessList.h"
#include "platform/registry/RegKey.h"

namespace {

using kv::fs::FolderAccess;

struct Folder {
    const char* path;
    FolderAccess access;
};

// In the order of creation: parents before children. What the suite's own
// account runs (and the root above it, where a renamed folder could stand
// in for the program folder) only the owner writes. Where the group
// writes, the sticky bit keeps each entry to the account that made it (and
// the folder's owner), so that no member puts a link or a file of its own
// where the suite, or another member, made one. Only where one account
// must replace or remove what another made is the bit left off: the
// configuration (the editor and the schedule dialog run as the desktop
// user), the backups and work files that runs under either account replace
// and clear, the uploads that remove the practice system's files and the
// replies that a later run hands to the in-tray.
const Folder kFolders[] = {
    {"", FolderAccess::OwnerWrites},
    {"\\log", kLogFolderAccess},
    {"\\bin", FolderAccess::OwnerWrites},
    {"\\bin\\dll", FolderAccess::OwnerWrites},
    {"\\config", FolderAccess::GroupWrites},
    {"\\security", FolderAccess::GroupAddsOwn},
    {"\\upgrade", FolderAccess::OwnerWrites},
    {"\\path", FolderAccess::GroupAddsOwn},
    {"\\path\\old", FolderAccess::GroupWrites},
    {"\\path\\new", FolderAccess::GroupAddsOwn},
    {"\\path\\tmp", FolderAccess::GroupWrites},
    {"\\path\\process", FolderAccess::GroupAddsOwn},
    // What a run keeps for an administrator, and the acknowledgements that
    // wait for the broker: runs under either account purge and send them.
    {"\\path\\kept", FolderAccess::GroupWrites},
    {"\\path\\outbox", FolderAccess::GroupWrites},
    {"\\xfer", FolderAccess::GroupAddsOwn},
    {"\\xfer\\txd", FolderAccess::GroupAddsOwn},
    {"\\xfer\\rxd", FolderAccess::GroupAddsOwn},
    {"\\xfer\\ack", FolderAccess::GroupWrites},
    {"\\xfer\\xml", FolderAccess::GroupAddsOwn},
    {"\\xfer\\xhtml", FolderAccess::GroupAddsOwn},
    {"\\xfer\\orders", FolderAccess::GroupWrites},
    {"\\xfer\\orm_ack", FolderAccess::GroupWrites},
    // The tray program's self-upgrade stores the updater here as the
    // desktop user; members share it without replacing each other's files.
    {"\\temp", FolderAccess::GroupAddsOwn},
    // The scheduler's content purge clears old pages here.
    {"\\content", FolderAccess::GroupAddsOwn},
};

} // namespace

CSysSetup::CSysSetup() {
    m_shared = MakeSecurityAttributes();
    CreateFolder(GetDataPath("\\log"), kLogFolderAccess, false);
    ProgramLog().WriteObject("CSysSetup");
}

CSysSetup::~CSysSetup() {
    ProgramLog().WriteObject("~CSysSetup");
}

bool CSysSetup::MakeSecurityAttributes() {
    // Nothing to allocate here: the platform layer applies the list when it
    // makes each folder.
    return true;
}

void CSysSetup::CreateFolder(const std::string& path, FolderAccess access, bool report) {
    const kv::fs::Result r =
        m_shared ? kv::fs::CreateSharedDirectory(path, access) : kv::fs::CreateDirectory(path);
    if (!report)
        return;
    if (r)
        ProgramLog().WriteVinfo("Path [%s] rebuilt", path);
    else if (r.error == kv::fs::kPathNotFound)
        ProgramLog().WriteError("Required base Directory not present");
}

void CSysSetup::Setup() {
    ProgramLog().WriteFunc("Setup()");
    m_shared = MakeSecurityAttributes();
    for (const Folder& folder : kFolders) {
        const std::string path = GetDataPath(folder.path);
        ProgramLog().WriteVinfo("Checking path [%s]", path);
        CreateFolder(path, folder.access, true);
    }
}

bool CSysSetup::IsProductSuite(const std::string& suite) {
    kv::registry::CRegKey key;
    if (!key.Open(kv::registry::RootKey::LocalMachine,
                  "System\\CurrentControlSet\\Control\\ProductOptions", kv::registry::KEY_READ)
             .ok())
        return false;
    std::vector<std::string> suites;
    if (!key.QueryMultiString("ProductSuite", suites).ok())
        return false;
    for (const std::string& name : suites)
        if (name == suite)
            return true;
    return false;
}
