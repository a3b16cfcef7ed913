/*
 * Turns registry values into the reg tool's text forms. QueryLine prints one value per line for a
 * query. ExportTree writes a .reg file by walking the key depth first through ExportKey, which
 * prints a bracketed header, then one ExportLine per value, then recurses into each sub-key. Type
 * names come from the six-entry kTypes table, which both TypeName and ParseTypeName search in
 * order.
 */
#include "platform/registry/tool/RegExport.h"

#include <array>
#include <cstdio>
#include <strings.h>

namespace kv::registry {

namespace {

struct TypeNames {
    std::uint32_t type;
    const char* name;
};

constexpr std::array<TypeNames, 6> kTypes{{
    {REG_NONE, "REG_NONE"},
    {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},
}};

// .reg files end lines as the original platform does.
constexpr const char* kEol = "\r\n";

// There are two spellings. With commas each byte is lower case and comma-separated, so {0x0A,
// 0xFF} gives "0a,ff" for .reg files. Without commas the bytes are upper case and run together,
// "0AFF", for query lines. An empty vector gives an empty string.
std::string Hex(const std::vector<std::uint8_t>& data, bool commas) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(byte, sizeof byte, commas ? "%02x" : "%02X", data[i]);
        if (commas && i > 0)
            text += ',';
        text += byte;
    }
    return text;
}

// Only backslash and double quote are escaped, so a\b"c becomes "a\\b\"c" with its surrounding
// quotes.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string ExportLine(const RegValue& value) {
    std::string line = value.name.empty() ? "@" : Quoted(value.name);
    line += '=';
    std::uint32_t dword = 0;
    // A DWORD whose data DataAsDword rejects falls past the REG_BINARY test to the generic form,
    // hex(<type number>):bytes. Every type other than REG_SZ, REG_DWORD and REG_BINARY also takes
    // that form.
    if (value.type == REG_SZ)
        line += Quoted(DataAsString(value.data));
    else if (value.type == REG_DWORD && DataAsDword(value.data, dword)) {
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", dword);
        line += text;
    } else if (value.type == REG_BINARY)
        line += "hex:" + Hex(value.data, true);
    else
        line += "hex(" + std::to_string(value.type) + "):" + Hex(value.data, true);
    return line;
}

Status ExportKey(const CRegKey& key, std::ostream& out) {
    // The blank line before each header separates one key from the next, and the first key from
    // the version line.
    out << kEol << '[' << key.Path() << ']' << kEol;
    std::vector<RegValue> values;
    if (auto status = key.Values(values); !status.ok())
        return status;
    for (const auto& value : values)
        out << ExportLine(value) << kEol;
    std::vector<std::string> subKeys;
    if (auto status = key.SubKeys(subKeys); !status.ok())
        return status;
    for (const auto& name : subKeys) {
        CRegKey sub;
        // A sub-key deleted meanwhile by another process is simply left out.
        if (sub.Open(key, name, KEY_READ).code == ERROR_FILE_NOT_FOUND)
            continue;
        if (auto status = ExportKey(sub, out); !status.ok())
            return status;
    }
    return Status::Success();
}

} // namespace

std::string TypeName(std::uint32_t type) {
    for (const auto& t : kTypes)
        if (t.type == type)
            return t.name;
    return "REG_UNKNOWN";
}

bool ParseTypeName(const std::string& name, std::uint32_t& type) {
    for (const auto& t : kTypes) {
        // Case is ignored, so "reg_dword" gives REG_DWORD.
        if (strcasecmp(name.c_str(), t.name) == 0) {
            type = t.type;
            return true;
        }
    }
    return false;
}

std::string QueryLine(const RegValue& value) {
    std::string data;
    std::uint32_t dword = 0;
    switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        data = DataAsString(value.data);
        break;
    case REG_DWORD:
        if (DataAsDword(value.data, dword)) {
            char text[16];
            // This is lower-case hex without padding: 5 prints 0x5 and 255 prints 0xff.
            std::snprintf(text, sizeof text, "0x%x", dword);
            data = text;
        } else {
            data = Hex(value.data, false);
        }
        break;
    case REG_MULTI_SZ:
        // Strings are joined with the two characters backslash and zero, so {"a", "b"} prints
        // a\0b.
        for (const auto& s : DataAsMultiString(value.data))
            data += (data.empty() ? "" : "\\0") + s;
        break;
    default:
        data = Hex(value.data, false);
        break;
    }
    return "    " + (value.name.empty() ? std::string("(Default)") : value.name) + "    " +
           TypeName(value.type) + "    " + data;
}

Status ExportTree(const CRegKey& key, std::ostream& out) {
    out << "Windows Registry Editor Version 5.00" << kEol;
    if (auto status = ExportKey(key, out); !status.ok())
        return status;
    out << kEol;
    // The stream's failure state persists, so this one check after the last write also catches a
    // failure of any earlier write in the tree.
    return out ? Status::Success() : Status::Error(ERROR_REGISTRY_IO_FAILED, "cannot write");
}

} // namespace kv::registry
