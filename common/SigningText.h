#pragma once
// The text the client appends to what it signs in its messages to the
// laboratory's server, which holds the same text. A built-in value serves
// unless the installation sets its own (HKEY_LOCAL_MACHINE\SOFTWARE\Kavren,
// value SigningText). It is a secret: never log or show it.

#include <string>

std::string SigningText();

// The built-in text, 16 characters.
const char* DefaultSigningText();
