#pragma once
// What every operation of the PGP layer returns: RNP's result code and its
// text, so that the caller can log the failure the way it logs any other.

#include <cstdint>
#include <string>

namespace kv::pgp {

struct Result {
    // RNP's code; 0 (RNP_SUCCESS) when the operation worked.
    std::uint32_t code = 0;
    // RNP's text for the code, sometimes followed by what it concerned
    // (": <path>"); empty on success.
    std::string text;

    bool ok() const { return code == 0; }
    explicit operator bool() const { return ok(); }
};

// The result for an RNP code, with RNP's text for it and, when given, what
// the failure concerned.
Result MakeResult(std::uint32_t rnpCode, const std::string& about = {});

} // namespace kv::pgp
