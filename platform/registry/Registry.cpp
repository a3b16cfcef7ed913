/*
 * Provides the registry's shared helpers: Status construction, lookup tables for the root-key
 * names and the secret value names, and the byte encodings of value data. Name comparisons here
 * ignore case through strncasecmp, which matches the NOCASE columns of the store. The encoders and
 * decoders are pure functions that RegKey's typed setters and getters call around SetValue and
 * QueryValue.
 */
#include "platform/registry/Registry.h"

#include <array>
#include <iterator>
#include <strings.h>

namespace kv::registry {

// The text is the code's usual text from ErrorText, followed by the detail in parentheses; an
// empty detail adds nothing.
Status Status::Error(long code, std::string_view detail) {
    Status status{code, ErrorText(code)};
    if (!detail.empty()) {
        status.text += " (";
        status.text += detail;
        status.text += ")";
    }
    return status;
}

namespace {

struct RootNames {
    RootKey root;
    std::string_view longName;
    std::string_view shortName;
};

// IsSecretValue compares against these without regard to case, and the database code turns them
// into an SQL IN list.
constexpr std::string_view kSecretValues[] = {"BrokerPassword", "UpdatePassword", "SigningText"};

constexpr std::array<RootNames, 4> kRoots{{
    {RootKey::ClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
    {RootKey::CurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {RootKey::LocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
    {RootKey::Users, "HKEY_USERS", "HKU"},
}};

// Lengths are compared first, because strncasecmp over a.size() bytes alone would also accept a b
// that is longer.
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

const std::vector<std::string_view>& SecretValueNames() {
    static const std::vector<std::string_view> names(std::begin(kSecretValues),
                                                     std::end(kSecretValues));
    return names;
}

bool IsSecretValue(std::string_view name) {
    for (std::string_view secret : kSecretValues)
        if (SameText(name, secret))
            return true;
    return false;
}

// An unknown enumerator gives an empty name.
std::string_view RootName(RootKey root) {
    for (const auto& r : kRoots)
        if (r.root == root)
            return r.longName;
    return {};
}

bool ParseRootName(std::string_view name, RootKey& root) {
    for (const auto& r : kRoots) {
        if (SameText(name, r.longName) || SameText(name, r.shortName)) {
            root = r.root;
            return true;
        }
    }
    return false;
}

// The root is whatever comes before the first backslash, in its long or short form; with no
// backslash, the whole text must be a root and subKey comes back empty. Example: "hklm\Software"
// gives LocalMachine and "Software".
bool SplitKeyPath(std::string_view fullPath, RootKey& root, std::string& subKey) {
    const auto slash = fullPath.find('\\');
    if (!ParseRootName(fullPath.substr(0, slash), root))
        return false;
    subKey =
        slash == std::string_view::npos ? std::string() : std::string(fullPath.substr(slash + 1));
    return true;
}

std::vector<std::uint8_t> StringData(std::string_view text) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return data;
}

// The least significant byte comes first: 0x12345678 becomes 78 56 34 12.
std::vector<std::uint8_t> DwordData(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::vector<std::uint8_t> MultiStringData(const std::vector<std::string>& strings) {
    std::vector<std::uint8_t> data;
    for (const auto& s : strings) {
        data.insert(data.end(), s.begin(), s.end());
        data.push_back(0);
    }
    // This extra zero closes the list, so an empty vector encodes as a single zero byte.
    data.push_back(0);
    return data;
}

std::string DataAsString(const std::vector<std::uint8_t>& data) {
    std::string text(data.begin(), data.end());
    // When there is no zero, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\0'));
}

bool DataAsDword(const std::vector<std::uint8_t>& data, std::uint32_t& value) {
    if (data.size() != 4)
        return false;
    // data[3] is widened before the shift by 24 because uint8 promotes to int, where a set high
    // bit would not fit.
    value =
        data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    return true;
}

std::vector<std::string> DataAsMultiString(const std::vector<std::uint8_t>& data) {
    std::vector<std::string> strings;
    std::string current;
    // Example: the bytes a, 0, b, c, 0, 0 give "a" and "bc", and the last zero ends the loop.
    for (auto byte : data) {
        if (byte != 0) {
            current += static_cast<char>(byte);
            continue;
        }
        if (current.empty())
            break; // the list's closing zero
        strings.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty())
        strings.push_back(std::move(current)); // written without its zeros
    return strings;
}

} // namespace kv::registry
