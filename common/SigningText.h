#pragma once
// The text the client appends to what it signs in its messages to the
// laboratory's server, which holds the same text. A built-in value serves
// unless a site has been given its own. It is a secret: never log or show it.

#include <functional>
#include <optional>
#include <string>

// The signing text in force: the source's text when it gives a non-empty
// one, else the built-in default.
std::string SigningText();

// Where a site's own signing text comes from (a setting); none by default.
using SigningTextSource = std::function<std::optional<std::string>()>;
void SetSigningTextSource(SigningTextSource source);

// The built-in text, 16 characters.
const char* DefaultSigningText();
