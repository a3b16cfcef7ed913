#include "common/SecurityCode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

uint32_t HexValue(const char* text) {
    // Like strtoul with base 16: stops at the first non-hex character.
    uint32_t value = 0;
    for (; *text; ++text) {
        const char c = *text;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

// A fixed scramble from a challenge group to its response group; only this
// class ever computes it, so any fixed choice serves.
uint16_t Respond(uint32_t value) {
    uint32_t x = (value & 0xffff) ^ 0x5a3c;
    x = (x * 0x9e37u + 0x7f4au) & 0xffff;
    x ^= (x >> 7) | ((x << 9) & 0xffff);
    return static_cast<uint16_t>(x);
}

} // namespace

const char* CSecurityCode::MakeCode() {
    static char code[kCodeLength + 1];

    uint16_t groups[kGroups] = {};
    int rc;
    do
        rc = getentropy(groups, sizeof groups);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Only a kernel without getrandom gets here. An empty code is
        // plainly no pass phrase; a guessable one would pass unnoticed.
        code[0] = '\0';
        return code;
    }
    std::snprintf(code, sizeof code, "%04X-%04X-%04X-%04X", groups[0], groups[1], groups[2],
                  groups[3]);
    return code;
}

int CSecurityCode::ParseCode(const char* challenge) {
    if (challenge == nullptr)
        return 0;
    const size_t length = std::strlen(challenge);
    if (length != kCodeLength)
        return static_cast<int>(length);

    for (int g = 0; g < kGroups; ++g) {
        std::memcpy(m_groupText[g], challenge + 5 * g, 4);
        m_groupText[g][4] = '\0';
        m_groupValue[g] = HexValue(m_groupText[g]);
    }
    m_parsed = true;
    return static_cast<int>(m_groupValue[kGroups - 1]);
}

const char* CSecurityCode::ExpectedResponse() {
    if (!m_parsed) {
        m_response[0] = '\0';
        return m_response;
    }
    for (int g = 0; g < kGroups; ++g)
        std::snprintf(m_responseText[g], sizeof m_responseText[g], "%04X",
                      static_cast<unsigned>(Respond(m_groupValue[g])));
    std::snprintf(m_response, sizeof m_response, "%s-%s-%s-%s", m_responseText[3],
                  m_responseText[2], m_responseText[1], m_responseText[0]);
    return m_response;
}

bool CSecurityCode::CheckResponse(const char* response) {
    if (!m_parsed || response == nullptr)
        return false;
    return std::strcmp(response, ExpectedResponse()) == 0;
}
