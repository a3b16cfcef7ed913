#pragma once
// Values that the suite once had built in (the signing text of the client's
// messages, the default server host, the update server's account) are
// settings under HKEY_LOCAL_MACHINE\SOFTWARE\Kavren, so that an
// installation can change them without a new build. The built-in value
// stays the default.

#include <string>

// The string value `name` under HKEY_LOCAL_MACHINE\SOFTWARE\Kavren, or
// `builtIn` when the key or the value is missing, empty or not a string.
std::string SuiteSetting(const std::string& name, const std::string& builtIn);
