#pragma once
// Registry values as text: the one-line form of a query and the .reg file
// form of an export.

#include "platform/registry/RegKey.h"

#include <ostream>
#include <string>

namespace kv::registry {

// "REG_SZ", "REG_DWORD"...; "REG_UNKNOWN" for a type without a name.
std::string TypeName(std::uint32_t type);
// Type from its name, without regard to case; false for an unknown name.
bool ParseTypeName(const std::string& name, std::uint32_t& type);

// "    Name    REG_DWORD    0x5" as the reg tool prints a value.
std::string QueryLine(const RegValue& value);

// Writes the key and everything below it as a .reg file: the version line,
// then each key in brackets followed by its values, in enumeration order.
Status ExportTree(const CRegKey& key, std::ostream& out);

} // namespace kv::registry
