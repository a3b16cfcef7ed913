#pragma once
// An open registry key. Keys are found by path below a root key or another
// open key, without regard to case; a key keeps the name it was first created
// with. Every call returns a Status and throws nothing.

#include "platform/registry/Registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::registry {

class CRegistryDatabase;
class CTransaction;

class CRegKey {
public:
    CRegKey() = default;
    ~CRegKey() = default;
    CRegKey(CRegKey&&) noexcept = default;
    CRegKey& operator=(CRegKey&&) noexcept = default;
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    // Opens (Open) or creates with every missing key on the way (Create) the
    // key at subKey below a root or an open key; "A\B\C", an empty subKey
    // opens the parent itself. This handle is closed first.
    Status Open(RootKey root, std::string_view subKey, Access access = KEY_ALL_ACCESS);
    Status Open(const CRegKey& parent, std::string_view subKey, Access access = KEY_ALL_ACCESS);
    Status Create(RootKey root, std::string_view subKey, Access access = KEY_ALL_ACCESS,
                  Disposition* disposition = nullptr);
    Status Create(const CRegKey& parent, std::string_view subKey, Access access = KEY_ALL_ACCESS,
                  Disposition* disposition = nullptr);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    // The full path as it was asked for, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE\Kavren".
    const std::string& Path() const { return m_path; }

    // Values. An empty name is the key's default value. A secret value
    // (IsSecretValue) is read and set only by the store's owner, in the
    // secrets' file; anybody else gets ERROR_ACCESS_DENIED for it and does
    // not see it among the values.
    Status QueryValue(std::string_view name, RegValue& value) const;
    // A DWORD value; ERROR_INVALID_DATA when the value has another type.
    Status QueryDword(std::string_view name, std::uint32_t& value) const;
    // A REG_SZ or REG_EXPAND_SZ value without its terminating zero.
    // ERROR_MORE_DATA when it is longer than maxChars (the text is left empty).
    Status QueryString(std::string_view name, std::string& text,
                       std::size_t maxChars = std::string::npos) const;
    Status QueryMultiString(std::string_view name, std::vector<std::string>& strings) const;

    // Stores the data exactly as given.
    Status SetValue(std::string_view name, std::uint32_t type,
                    const std::vector<std::uint8_t>& data);
    Status SetDword(std::string_view name, std::uint32_t value);
    // With its terminating zero, as the suite's writers store strings.
    Status SetString(std::string_view name, std::string_view text, std::uint32_t type = REG_SZ);
    Status SetMultiString(std::string_view name, const std::vector<std::string>& strings);
    Status DeleteValue(std::string_view name);

    // Enumeration in a stable order: sub-keys by name (without regard to
    // case), values in the order they were first written. Past the last
    // item: ERROR_NO_MORE_ITEMS.
    Status EnumKey(std::size_t index, std::string& name) const;
    Status EnumValue(std::size_t index, RegValue& value) const;
    Status SubKeys(std::vector<std::string>& names) const;
    Status Values(std::vector<RegValue>& values) const;

    // Deletes the sub-key at subKey (an empty subKey: this key itself; root
    // keys cannot be deleted). DeleteKey refuses a key that still has
    // sub-keys (ERROR_ACCESS_DENIED), as the original platform does;
    // DeleteTree takes the key with everything below it.
    Status DeleteKey(std::string_view subKey);
    Status DeleteTree(std::string_view subKey);

private:
    Status FromRoot(RootKey root, std::string_view subKey, Access access, bool create,
                    Disposition* disposition);
    Status FromParent(const CRegKey& parent, std::string_view subKey, Access access, bool create,
                      Disposition* disposition);
    Status OpenOrCreate(const std::shared_ptr<CRegistryDatabase>& db, std::int64_t parentId,
                        const std::string& parentPath, std::string_view subKey, Access access,
                        bool create, Disposition* disposition);
    Status Usable(Access needed) const;
    // A secret value's name is refused where this process does not hold
    // the secrets (the suite's group reads the store, never them).
    Status SecretUsable(std::string_view name) const;
    // The transaction began and this key still exists.
    Status Alive(const CTransaction& transaction) const;
    Status DeleteBelow(std::string_view subKey, bool wholeTree);

    std::shared_ptr<CRegistryDatabase> m_db;
    std::int64_t m_id = 0;
    Access m_access = 0;
    std::string m_path;
};

} // namespace kv::registry
