#include "common/InstallRoot.h"

#include "platform/fs/Files.h"
#include "platform/ui/MessageBox.h"

#include <map>
#include <mutex>

namespace {
constexpr const char* kInstallRoot = "c:\\xav";
}

void ShowInstallationError() {
    kv::ui::MessageBox("Error creating Logging directory due to an installation error.\n"
                       "Please reinstall Kavren to fix.",
                       "Kavren Error", kv::ui::kIconStop | kv::ui::kSystemModal);
}

std::string GetInstallRoot() {
    if (!kv::fs::IsDirectory(kInstallRoot)) {
        // One level, as the installer would have made it; a drive folder
        // missing from a fresh tree is the installer's part too.
        kv::fs::CreateDirectories("c:\\");
        if (!kv::fs::CreateDirectory(kInstallRoot))
            ShowInstallationError();
    }
    return kInstallRoot;
}

const char* GetDataPath(const std::string& subFolder) {
    // std::map never moves its nodes, so the texts handed out stay put.
    static std::mutex lock;
    static std::map<std::string, std::string> cache;
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(subFolder);
    if (it == cache.end())
        it = cache.emplace(subFolder, GetInstallRoot() + subFolder).first;
    return it->second.c_str();
}
