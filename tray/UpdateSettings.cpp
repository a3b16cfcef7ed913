/*
 * Reads the five update settings from the machine's registry key and derives the manifest URL from
 * them. A key that cannot be opened leaves every setting empty.
 */
#include "tray/UpdateSettings.h"

#include "platform/registry/RegKey.h"

namespace {

// The longest UpdateURL that is taken.
constexpr std::size_t kMaxUpdateUrl = 1023;

} // namespace

CUpdateSettings CUpdateSettings::Read() {
    CUpdateSettings settings;
    kv::registry::CRegKey key;
    if (!key.Open(kv::registry::RootKey::LocalMachine, "SOFTWARE\\Kavren", kv::registry::KEY_READ)
             .ok())
        return settings;
    // A value whose query fails is cleared. Only UpdateURL is given a length limit.
    auto read = [&key](const char* name, std::string& value, std::size_t max = std::string::npos) {
        if (!key.QueryString(name, value, max).ok())
            value.clear();
    };
    read("UpdateServer", settings.server);
    read("UpdateUser", settings.user);
    read("UpdatePassword", settings.password);
    read("UpdateCABundle", settings.caBundle);
    read("UpdateURL", settings.updateUrl, kMaxUpdateUrl);
    return settings;
}

std::string CUpdateSettings::ManifestBase() const {
    if (!updateUrl.empty())
        return updateUrl;
    if (server.empty())
        return {};
    return "https://" + server + "/kavren/version.manifest";
}
