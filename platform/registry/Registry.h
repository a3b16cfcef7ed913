#pragma once
// The vocabulary of the registry store: value types, access rights, root keys
// and the error codes that callers test. The numbers are the published ones of
// the suite's original platform, because callers and stored data use them.

#include "platform/fs/WinError.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::registry {

// Error numbers and their texts (ERROR_*, ErrorText).
using namespace kv::win;

// Value types.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;

// Access rights of a key handle.
using Access = std::uint32_t;
inline constexpr Access KEY_QUERY_VALUE = 0x0001;
inline constexpr Access KEY_SET_VALUE = 0x0002;
inline constexpr Access KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr Access KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr Access KEY_NOTIFY = 0x0010;
inline constexpr Access KEY_READ = 0x20019;
inline constexpr Access KEY_WRITE = 0x20006;
inline constexpr Access KEY_ALL_ACCESS = 0xF003F;

// What a create did.
enum class Disposition { CreatedNewKey = 1, OpenedExistingKey = 2 };

enum class RootKey { ClassesRoot, CurrentUser, LocalMachine, Users };

// How many writes this process has committed to the registry store. A
// setting read once may be kept while this count stands still: the suite's
// settings change between runs, not within one, except by the process's own
// hand (its tests, its administration tool).
std::uint64_t WritesInThisProcess();

// The outcome of a registry call: an error code of the list above (0 for
// success) and a text for logs and consoles.
struct Status {
    long code = ERROR_SUCCESS;
    std::string text;

    bool ok() const { return code == ERROR_SUCCESS; }
    static Status Success() { return {}; }
    // The code with its usual text, and the detail (a key path, a database
    // message) after it when given.
    static Status Error(long code, std::string_view detail = {});
};

// The usual one-line text of an error code.

// One value as stored: the data are the bytes the writer gave, so a string
// written with its terminating zero keeps it and "no data" stays size 0.
struct RegValue {
    std::string name; // empty: the key's default value
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;
};

// Values that only the store's owner (the suite's account; root on a tree
// of root's own) may read or set, whatever key holds them: the broker's
// password, the update account's password and the signing text of the
// client's messages. They live in a file of the owner's alone beside the
// store (registry-secrets.db, 0600), which the owner's connections read and
// write as if it were part of the store; the suite's group, which reads the
// store, never sees them. Names match without regard to case.
bool IsSecretValue(std::string_view name);
// The names themselves, as the store's owner writes them.
const std::vector<std::string_view>& SecretValueNames();

// Long and short names of the root keys ("HKEY_LOCAL_MACHINE", "HKLM").
std::string_view RootName(RootKey root);
bool ParseRootName(std::string_view name, RootKey& root);

// Splits "HKLM\SOFTWARE\Kavren" into its root and the path below it.
// False when the text does not start with a known root key.
bool SplitKeyPath(std::string_view fullPath, RootKey& root, std::string& subKey);

// Value data in the stored forms: a string with its terminating zero, a DWORD
// as four little-endian bytes, a multi-string as zero-terminated strings and
// a final zero.
std::vector<std::uint8_t> StringData(std::string_view text);
std::vector<std::uint8_t> DwordData(std::uint32_t value);
std::vector<std::uint8_t> MultiStringData(const std::vector<std::string>& strings);
// The reverse; strings stop at the first zero, a short DWORD is an error.
std::string DataAsString(const std::vector<std::uint8_t>& data);
bool DataAsDword(const std::vector<std::uint8_t>& data, std::uint32_t& value);
std::vector<std::string> DataAsMultiString(const std::vector<std::uint8_t>& data);

} // namespace kv::registry
