#include "client/SysSetup.h"

#include "common/InstallRoot.h"
#include "common/ProgramLog.h"

#include "platform/fs/AccessList.h"
#include "platform/registry/RegKey.h"

namespace {

// In the order of creation: parents before children.
const char* const kFolders[] = {
    "",
    "\\log",
    "\\bin",
    "\\bin\\dll",
    "\\config",
    "\\security",
    "\\upgrade",
    "\\path",
    "\\path\\old",
    "\\path\\new",
    "\\path\\tmp",
    "\\path\\process",
    "\\xfer",
    "\\xfer\\txd",
    "\\xfer\\rxd",
    "\\xfer\\ack",
    "\\xfer\\xml",
    "\\xfer\\xhtml",
    "\\xfer\\orders",
    "\\xfer\\orm_ack",
};

} // namespace

CSysSetup::CSysSetup() {
    m_shared = MakeSecurityAttributes();
    CreateFolder(GetDataPath("\\log"), false);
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

void CSysSetup::CreateFolder(const std::string& path, bool report) {
    const kv::fs::Result r =
        m_shared ? kv::fs::CreateSharedDirectory(path) : kv::fs::CreateDirectory(path);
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
    for (const char* folder : kFolders) {
        const std::string path = GetDataPath(folder);
        ProgramLog().WriteVinfo("Checking path [%s]", path);
        CreateFolder(path, true);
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
