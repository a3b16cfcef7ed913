#include "common/SigningText.h"

#include "common/SuiteSettings.h"

const char* DefaultSigningText() {
    return "Kv$1gn!Tx7#Lab09";
}

std::string SigningText() {
    // An installation may give its own text, shared with its laboratory.
    return SuiteSetting("SigningText", DefaultSigningText());
}
