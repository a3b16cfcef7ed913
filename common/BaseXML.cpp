/*
 * Builds the text pieces of an XML message: a prolog naming its source, a header stamped with the
 * local date and time, a body made of the lines added so far, MD5 signatures and the closing tags.
 * Every piece ends its lines with CR LF, and the caller joins the pieces in order.
 */
#include "common/BaseXML.h"

#include "common/MD5Hash.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

namespace {

std::string Md5Hex(const std::string& data) {
    CMD5Hash md5;
    // 33 bytes hold the 32 hex characters of an MD5 digest plus the terminator.
    char text[33] = {};
    md5.DigestText(data.data(), data.size(), text);
    return text;
}

} // namespace

void CBaseXML::AddBodyLine(const std::string& line) {
    m_body.push_back(line);
}

void CBaseXML::ClearBody() {
    m_body.clear();
}

std::string CBaseXML::BuildProlog(const std::string& source) const {
    return "<?xml version=\"1.0\"?>\r\n<Xav>\r\n<KvClient src=\"" + source + "\">\r\n";
}

std::string CBaseXML::BuildDefaultProlog() const {
    return BuildProlog("NotDefined");
}

// tm_year counts from 1900 and tm_mon from 0, hence the additions; this yields an eight-digit date
// and a six-digit time.
void CBaseXML::GetDateTime(std::string& date, std::string& time) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    date = text;
    std::snprintf(text, sizeof text, "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
    time = text;
}

// An empty name is replaced with "unknown" in the caller's string too, since it is passed by
// reference.
std::string CBaseXML::BuildMessageHeader(std::string& appName) const {
    if (appName.empty())
        appName = "unknown";
    std::string date, time;
    GetDateTime(date, time);
    return "<MessageHeader>\r\n<MessageDT date=\"" + date + "\" time=\"" + time + "\"/>\r\n" +
           "<MessageSRC app=\"" + appName + "\"/>\r\n" + "</MessageHeader>\r\n";
}

// The digest covers the text with the signing string appended; an allocation failure gives an
// empty signature rather than an exception.
std::string CBaseXML::Signature(const std::string& text, const std::string& signing) {
    try {
        return Md5Hex(text + signing);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string CBaseXML::BuildHeaderSecurity(const std::string& header,
                                          const std::string& signing) const {
    return "<MsgHdrSecurity hashtype=\"MD5\" signature=\"" + Signature(header, signing) +
           "\"/>\r\n";
}

std::string CBaseXML::BuildBodySecurity(const std::string& body, const std::string& signing) const {
    return "<MsgBodySecurity hashtype=\"MD5\" signature=\"" + Signature(body, signing) + "\"/>\r\n";
}

std::string CBaseXML::BodyLines() const {
    std::string lines;
    // Lines are joined with nothing between them, so each added line must carry its own line end.
    for (const std::string& line : m_body)
        lines += line;
    return lines;
}

std::string CBaseXML::BuildBody() const {
    return "<MsgBody>\r\n" + BodyLines() + "</MsgBody>\r\n";
}

std::string CBaseXML::BuildChallengeBody(const std::string& challengeCode) const {
    // Without a challenge code the body carries no challengeCode attribute.
    if (challengeCode.empty())
        return BuildBody();
    return "<MsgBody challengeCode=\"" + challengeCode + "\">\r\n" + BodyLines() + "</MsgBody>\r\n";
}

std::string CBaseXML::BuildTrailer() const {
    return "</KvClient>\r\n</Xav>\r\n";
}

std::string CBaseXML::BuildServerTrailer() const {
    return "</KvServer>\r\n</Xav>\r\n";
}
