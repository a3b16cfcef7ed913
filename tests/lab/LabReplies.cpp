/*
 * Turns a message taken off a queue into a short readable label for test output. DescribeReply
 * tries the formats in a fixed order: HL7 with MSH, the PIT acknowledgement, PGP keys, signed
 * client XML, HTML reports and other XML, then the first line as a fallback. The helpers pick out
 * elements and attributes with regular expressions.
 */
#include "tests/lab/LabReplies.h"

#include <cctype>
#include <regex>

namespace kv::test {

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The value of attribute `name` in the first element that has it.
std::string Attribute(const std::string& xml, const std::string& name) {
    std::smatch m;
    // Only the first match counts, and a missing attribute gives an empty string.
    if (std::regex_search(xml, m, std::regex("\\s" + name + "=\"([^\"]*)\"")))
        return m[1];
    return {};
}

// A signed client message: the elements of its body, less the envelope.
std::string DescribeClientXML(const std::string& xml) {
    const auto body = xml.find("<MsgBody");
    const std::string inner = body == std::string::npos ? xml : xml.substr(body);
    // The last element of the body names the message: a message built on
    // another one carries that one's element first.
    std::string out = "XML message";
    size_t at = 0;
    static const std::regex element(R"(<([A-Za-z][A-Za-z0-9]*)[^>]*>)");
    // The last element in the body wins, skipping the three wrapper elements, and at records where
    // it starts.
    for (auto it = std::sregex_iterator(inner.begin(), inner.end(), element);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        if (name != "MsgBody" && name != "SiteDetails" && name != "RunDetails") {
            out = name;
            at = static_cast<size_t>(it->position());
        }
    }
    // Attributes are looked up from the chosen element onward, so they may come from that element
    // or a later one.
    const std::string rest = inner.substr(at);
    for (const char* attribute : {"site", "status", "duration", "keyID", "type", "count", "path"}) {
        const std::string value = Attribute(rest, attribute);
        if (!value.empty())
            out += std::string(" ") + attribute + "=" + value;
    }
    const std::string run = Attribute(rest, "runNumber");
    if (!run.empty())
        out += " run=" + run;
    return out;
}

std::string FirstLine(const std::string& text) {
    // Takes the text up to the first CR or LF, cuts it to 60 characters plus "..." and turns
    // non-printing bytes into dots.
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    if (line.size() > 60)
        line = line.substr(0, 60) + "...";
    for (char& c : line)
        if (!std::isprint(static_cast<unsigned char>(c)))
            c = '.';
    return line;
}

} // namespace

std::string DescribeReply(const std::string& message) {
    const std::string size = "(" + std::to_string(message.size()) + " bytes)";
    // This check comes before message[0] is read further down.
    if (message.empty())
        return "empty message";
    if (StartsWith(message, "MSH|")) {
        const auto msa = message.find("\rMSA|");
        if (msa != std::string::npos) {
            std::string line = message.substr(msa + 1);
            line = line.substr(0, line.find('\r'));
            // Trailing empty fields are dropped, so "MSA|AA|C1-1||" becomes "MSA|AA|C1-1".
            while (!line.empty() && line.back() == '|')
                line.pop_back();
            std::smatch m;
            const std::string msh = message.substr(0, msa);
            // When the sending application in MSH starts with the prefix in the pattern, the part
            // after the caret becomes the "from" name.
            if (std::regex_search(msh, m, std::regex(R"(^MSH\|[^|]*\|Kavren\^([^|]*))")))
                return line + " from " + std::string(m[1]);
            return "HL7 " + line;
        }
        return "HL7 " + FirstLine(message);
    }
    // The whole message must match, for example "SITE1|0042": one to seven characters without a
    // pipe, a pipe, then four digits.
    if (std::regex_match(message, std::regex(R"([^|\r\n]{1,7}\|[0-9]{4})")))
        return "PIT ack " + message;
    if (StartsWith(message, "-----BEGIN PGP PUBLIC KEY BLOCK") ||
        (static_cast<unsigned char>(message[0]) & 0xC0) == 0x80)
        return "PGP public key " + size;
    if (message.find("<MsgBody") != std::string::npos)
        return DescribeClientXML(message);
    if (message.find("<html") != std::string::npos || message.find("<HTML") != std::string::npos)
        return "configuration report, HTML " + size;
    if (message.find("<KavrenConfig") != std::string::npos || StartsWith(message, "<?xml"))
        return "XML document " + size;
    return FirstLine(message) + " " + size;
}

} // namespace kv::test
