/*
 * Rebuilds the queue client's registry configuration from two fixed tables: the values of
 * CurrentVersion and a list of sub-keys, each with its own values. DeleteMQKey removes the whole
 * tree first, SetSecurity creates CurrentVersion, and Program needs it to exist, since it opens
 * rather than creates that key; the sub-keys below it are created. All three share one CRegKey
 * member, opened and closed within each call.
 */
#include "tools/regsetup/RegistrySetup.h"

#include <cstdio>
#include <vector>

using namespace kv::registry;

namespace {

// The tree's date is part of the configuration, not the time of the run.
constexpr const char* kSetupDate = "Fri Mar 15 14:01:16 2002";

// One registry value: `type` chooses whether `text` or `dword` is written.
struct Value {
    const char* name;
    std::uint32_t type;
    const char* text; // REG_SZ; null: a string of size 0
    std::uint32_t dword;
};

struct SubKey {
    const char* path; // below CurrentVersion
    std::vector<Value> values;
};

const std::vector<Value>& CurrentVersionValues() {
    static const std::vector<Value> values = {
        {"SecuritySetupDate", REG_SZ, kSetupDate, 0},
        {"FilePath", REG_SZ, "c:\\mqclient", 0},
        {"Language", REG_SZ, "English", 0},
        {"LanguageCode", REG_SZ, "a", 0},
        {"MQInstallVersion", REG_DWORD, nullptr, 0},
        {"MQServerRelease", REG_DWORD, nullptr, 21},
        {"MQServerVersion", REG_DWORD, nullptr, 5},
        {"Package", REG_SZ, "Client", 0},
        {"UninstName", REG_SZ, nullptr, 0},
        {"WorkPath", REG_SZ, "c:\\mqclient", 0},
    };
    return values;
}

const std::vector<SubKey>& SubKeys() {
    static const std::vector<SubKey> keys = {
        {"Components", {{"Local Clients\\Windows NT Client", REG_SZ, "Installed", 0}}},
        {"Configuration\\AllQueueManagers", {{"DefaultPrefix", REG_SZ, "c:\\mqclient", 0}}},
        {"Configuration\\ClientExitPath", {{"ExitsDefaultPath", REG_SZ, "c:\\mqclient\\exits", 0}}},
        {"Configuration\\LogDefaults",
         {{"LogBufferPages", REG_SZ, "17", 0},
          {"LogFilePages", REG_SZ, "256", 0},
          {"LogPrimaryFiles", REG_SZ, "3", 0},
          {"LogSecondaryFiles", REG_SZ, "2", 0},
          {"LogType", REG_SZ, "CIRCULAR", 0}}},
        {"CSDS Applied", {{"CSD00", REG_SZ, nullptr, 0}}},
        {"ShortNames", {}},
        {"Xav", {{"WriteDate", REG_SZ, kSetupDate, 0}}},
    };
    return keys;
}

// Every DWORD also passes through `dword`, so the caller's member holds the last DWORD written.
void WriteValue(CRegKey& key, const Value& v, std::uint32_t& dword) {
    if (v.type == REG_DWORD) {
        dword = v.dword;
        key.SetDword(v.name, dword);
    } else if (v.text) {
        key.SetString(v.name, v.text);
    } else {
        // A null text writes an empty REG_SZ value rather than skipping the name.
        key.SetValue(v.name, REG_SZ, {});
    }
}

} // namespace

void CRegistrySetup::ReportFailure(const char* label, long code) {
    m_log.VInfo("ERROR MSG: %s   ERROR: %s", label, ErrorText(code));
}

void CRegistrySetup::DeleteMQKey() {
    m_log.Func("CRegistrySetup::DeleteMQKey()");
    CRegKey mq;
    // The open is only a test that the key exists; it is closed before deleting so that no handle
    // of it stays open.
    if (!mq.Open(RootKey::LocalMachine, kMQKey, KEY_ALL_ACCESS).ok())
        return; // no configuration of the queue client yet
    mq.Close();
    CRegKey root;
    // The root of LocalMachine is opened with an empty sub-key name to serve as the parent for the
    // recursive delete.
    if (root.Open(RootKey::LocalMachine, "", KEY_ALL_ACCESS).ok())
        RegDeleteKeyNT(root, kMQKey);
}

long CRegistrySetup::RegDeleteKeyNT(const CRegKey& parent, const std::string& name) {
    m_log.Func("CRegistrySetup::RegDeleteKeyNT()");
    // An empty name is refused here, since deleting it would mean the parent itself.
    if (name.empty()) {
        std::printf("ERROR - Bad Key\n");
        return ERROR_BADKEY;
    }
    CRegKey key;
    if (Status s = key.Open(parent, name, KEY_ENUMERATE_SUB_KEYS | KEY_ALL_ACCESS); !s.ok()) {
        std::printf("ERROR - Cannot Enumerate Key\n");
        return s.code;
    }
    // Index 0 is read each time because deleting a sub-key shifts the rest down; the loop ends on
    // ERROR_NO_MORE_ITEMS, and any other enumeration or delete error is returned at once and stops
    // the whole deletion.
    for (;;) {
        std::string sub;
        const Status s = key.EnumKey(0, sub);
        if (s.code == ERROR_NO_MORE_ITEMS)
            break;
        const long r = s.ok() ? RegDeleteKeyNT(key, sub) : s.code;
        if (r != ERROR_SUCCESS)
            return r;
    }
    // The key is closed before its parent deletes it, and the parent is reopened with full access
    // for the delete.
    key.Close();
    CRegKey from;
    if (Status s = from.Open(parent, "", KEY_ALL_ACCESS); !s.ok())
        return s.code;
    return from.DeleteKey(name).code;
}

void CRegistrySetup::SetSecurity() {
    m_log.Func("CRegistrySetup::SetSecurity()");
    // Everyone and the Administrators get full control of the key, handed
    // on to its sub-keys. The store has no access lists of its own (who may
    // change it is decided by the store's file), so the list is recorded in
    // this tool's log.
    m_log.VDebug("Access list [%s]: Everyone %x, Administrators %x, inherited", kCurrentVersion,
                 KEY_ALL_ACCESS, KEY_ALL_ACCESS);
    // Create opens the key when it exists already, so the call also serves on a second run; a
    // failure of either step is only logged.
    Status s = m_hKey.Create(RootKey::LocalMachine, kCurrentVersion, KEY_ALL_ACCESS);
    if (s.ok())
        s = m_hKey.SetString("SecuritySetupDate", kSetupDate);
    if (!s.ok())
        ReportFailure("SetSecurity()", s.code);
    m_hKey.Close();
}

void CRegistrySetup::Program() {
    m_log.Func("CRegistrySetup::Program()");
    // This fails when SetSecurity has not created the key before, and then nothing at all is
    // written.
    if (Status s = m_hKey.Open(RootKey::LocalMachine, kCurrentVersion, KEY_ALL_ACCESS); !s.ok()) {
        ReportFailure("Program() - Create", s.code);
        return;
    }
    std::printf("Programming Registry keys\n");
    for (const Value& v : CurrentVersionValues())
        WriteValue(m_hKey, v, m_dwValue);
    m_hKey.Close();
    for (const SubKey& sub : SubKeys()) {
        // A sub-key that cannot be created is skipped without a log line, and the next one is
        // tried; an entry with no values, like ShortNames, only creates the key.
        if (!m_hKey.Create(RootKey::LocalMachine, std::string(kCurrentVersion) + "\\" + sub.path,
                           KEY_ALL_ACCESS)
                 .ok())
            continue;
        for (const Value& v : sub.values)
            WriteValue(m_hKey, v, m_dwValue);
        m_hKey.Close();
    }
    m_log.VDebug("Registry keys for MQ programmed");
}
