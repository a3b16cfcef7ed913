#pragma once
// The envelope of the client's messages to the laboratory's server: prolog,
// a message header and a body, each signed with an MD5 digest of its text
// followed by the signing text, and the trailer. Keeps the body lines of the
// message being built.

#include <string>
#include <vector>

class CBaseXML {
public:
    CBaseXML() = default;
    virtual ~CBaseXML() = default;

    void AddBodyLine(const std::string& line);
    void ClearBody();

    std::string BuildProlog(const std::string& source) const;
    std::string BuildDefaultProlog() const;
    // An empty name is first replaced, in the caller's text, by "unknown".
    std::string BuildMessageHeader(std::string& appName) const;
    // The local date as "YYYYMMDD" and time as "HHMMSS".
    static void GetDateTime(std::string& date, std::string& time);
    std::string BuildHeaderSecurity(const std::string& header, const std::string& signing) const;
    std::string BuildBodySecurity(const std::string& body, const std::string& signing) const;
    std::string BuildBody() const;
    std::string BuildChallengeBody(const std::string& challengeCode) const;
    std::string BuildTrailer() const;
    std::string BuildServerTrailer() const;

    // 32 upper-case hexadecimal characters of the MD5 digest of the text
    // followed by the signing text; empty when that cannot be computed.
    static std::string Signature(const std::string& text, const std::string& signing);

private:
    std::string BodyLines() const;

    std::vector<std::string> m_body;
};
