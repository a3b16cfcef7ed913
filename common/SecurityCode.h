#pragma once

#include <cstdint>

// Random codes of four hexadecimal groups ("%04X-%04X-%04X-%04X"), and the
// check of a typed response against the one that belongs to a challenge.
class CSecurityCode {
public:
    CSecurityCode() = default;
    virtual ~CSecurityCode() = default;

    // A fresh code in one process-wide buffer that the next call overwrites.
    // The client uses it as the pass phrase of new key pairs, so its bits
    // come from the system's entropy source, not from the clock.
    static const char* MakeCode();

    // A 19-character challenge: its groups are kept and the last group's
    // value is returned. Any other length (0 for a null pointer) is returned
    // as it is and the previous challenge stays.
    int ParseCode(const char* challenge);

    // The response to the challenge parsed last; empty before any.
    const char* ExpectedResponse();

    // False before any challenge has been parsed.
    bool CheckResponse(const char* response);

private:
    static constexpr int kGroups = 4;
    static constexpr int kCodeLength = 19;

    bool m_parsed = false;
    char m_groupText[kGroups][5] = {};
    uint32_t m_groupValue[kGroups] = {};
    char m_responseText[kGroups][5] = {};
    char m_response[kCodeLength + 1] = {};
};
