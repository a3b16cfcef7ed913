// KvRegSetup: prepares a practice machine for the queue client. No
// arguments; run it once as an administrator after installing the suite.
#include "tools/regsetup/InstallFolders.h"
#include "tools/regsetup/InstallLog.h"
#include "tools/regsetup/RegistrySetup.h"

#include "platform/process/SuiteAccount.h"

#include <memory>

int main() {
    // Run by an administrator as root, it writes the suite's settings and
    // log folder as the suite's account, which owns them.
    kv::process::EnterAsSuiteAccount();
    auto log = std::make_unique<CInstallLog>();
    log->SetDebugOptions(0xFF);
    log->Open();
    auto folders = std::make_unique<CInstallFolders>();
    auto setup = std::make_unique<CRegistrySetup>();
    setup->DeleteMQKey();
    setup->SetSecurity();
    setup->Program();
    log->Close();
    setup.reset();
    folders.reset();
    log.reset();
    return 0;
}
