/*
 * Reads a string setting under SOFTWARE\Kavren. It falls back to the built-in value when the key
 * cannot be opened, the query fails or the value is empty.
 */
#include "common/SuiteSettings.h"

#include "platform/registry/RegKey.h"

std::string SuiteSetting(const std::string& name, const std::string& builtIn) {
    kv::registry::CRegKey key;
    if (!key.Open(kv::registry::RootKey::LocalMachine, "SOFTWARE\\Kavren", kv::registry::KEY_READ)
             .ok())
        return builtIn;
    std::string value;
    if (!key.QueryString(name, value).ok() || value.empty())
        return builtIn;
    return value;
}
