/*
 * Builds every client message through one private routine, Message, which each public builder
 * feeds with its body lines. Message logs the builder's entry, fetches the signing text, builds
 * the prolog and a message header, and signs the header. It then either clears the body lines held
 * in the base class or keeps them, appends the new lines, and signs the built body. The result is
 * concatenated as prolog, header security, header, body security, body and trailer. Because the
 * body lines live in the object, the builders that append depend on what earlier calls on the same
 * object left behind.
 */
#include "common/ClientXML.h"

#include "common/ProgramLog.h"
#include "common/SigningText.h"

#include <cstdio>

namespace {

// The element shared by the login, logout, ping, key and upgrade requests, closed with CRLF like
// the other lines.
std::string SiteDetails(const std::string& site) {
    return "<SiteDetails site=\"" + site + "\" />\r\n";
}

} // namespace

CClientXML::CClientXML() {
    ProgramLog().WriteObject("CClientXML");
}

CClientXML::~CClientXML() {
    ProgramLog().WriteObject("~CClientXML");
}

std::string CClientXML::Message(const char* entry, Body body,
                                std::initializer_list<std::string> lines) {
    if (entry)
        ProgramLog().WriteFunc(entry);
    // Fetched once, so the header and the body are signed with the same text.
    const std::string signing = SigningText();
    // Not const because BuildMessageHeader takes the name by non-const reference and may rewrite
    // an empty one; this name is never empty.
    std::string app = "Kavren";
    const std::string prolog = BuildProlog("Kavren");
    const std::string header = BuildMessageHeader(app);
    // The header signature is computed before any body line changes, over exactly the header text
    // placed in the result.
    const std::string headerSecurity = BuildHeaderSecurity(header, signing);
    // Fresh drops all held lines; Append keeps them. For example, msgLogin followed by msgKeyID
    // yields a body of the three login lines plus the KeyID line.
    if (body == Body::Fresh)
        ClearBody();
    for (const std::string& line : lines)
        AddBodyLine(line);
    // Built only after every line is added, so the body signature covers exactly the text that
    // follows it.
    const std::string built = BuildBody();
    // Each security block comes before the text it signs.
    return prolog + headerSecurity + header + BuildBodySecurity(built, signing) + built +
           BuildTrailer();
}

// The status attribute is fixed at FAILURE; only the site varies.
std::string CClientXML::msgDecryptFailure(const std::string& site) {
    return Message("msgDecryptFailure()", Body::Fresh,
                   {"<Decryption>\r\n",
                    "<OperationStatus site=\"" + site + "\" status=\"FAILURE\"/>\r\n",
                    "</Decryption>\r\n"});
}

std::string CClientXML::msgKeyID(const std::string& site, const std::string& keyID) {
    return Message("msgKeyID()", Body::Append,
                   {"<KeyID site=\"" + site + "\"  keyID=\"" + keyID + "\" />\r\n"});
}

std::string CClientXML::msgKeyRevokeRcvd(const std::string& site) {
    return Message("msgKeyRevokeRcvd()", Body::Append, {"<KeyRevoke site=\"" + site + "\" />\r\n"});
}

std::string CClientXML::msgKeyUpgrade(const std::string& site, const std::string& keyID) {
    return Message("msgKeyUpgrade()", Body::Append,
                   {"<KeyUpgrade site=\"" + site + "\"  keyID=\"" + keyID + "\" />\r\n"});
}

std::string CClientXML::msgLogin(const std::string& site) {
    return Message("msgLogin()", Body::Fresh,
                   {"<LoginRequest>\r\n", SiteDetails(site), "</LoginRequest>\r\n"});
}

// The duration is written in decimal by std::to_string, so a negative value keeps its minus sign.
std::string CClientXML::msgLogout(const std::string& site, int duration) {
    return Message("msgLogout()", Body::Fresh,
                   {"<LogoutRequest duration=\"" + std::to_string(duration) + "\" >\r\n",
                    SiteDetails(site), "</LogoutRequest>\r\n"});
}

// The body is the upgrade element followed by the site details, with no enclosing element.
std::string CClientXML::msgFileUpgrade(const std::string& site) {
    // This builder has never written an entry line.
    return Message(nullptr, Body::Fresh,
                   {"<FileUpgrade queue=\"dnv_sw_KvSysTray.exe\" method=\"BROWSE\" />\r\n",
                    SiteDetails(site)});
}

std::string CClientXML::msgPITAck(const std::string& site, const std::string& extractedSite,
                                  const std::string& runNumber) {
    return Message("msgPITAck()", Body::Fresh,
                   {"<Acknowledgement type=\"PIT\" >",
                    "<RunDetails site=\"" + site + "\" extractedSite=\"" + extractedSite +
                        "\" runNumber=\"" + runNumber + "\" />\r\n",
                    "</Acknowledgement>\r\n"});
}

std::string CClientXML::msgPing(const std::string& site) {
    return Message("msgPing()", Body::Fresh, {"<PING>\r\n", SiteDetails(site), "</PING>\r\n"});
}

std::string CClientXML::msgRequestServerKeyID(const std::string& site) {
    return Message("msgRequestServerKeyID()", Body::Fresh,
                   {"<RequestKeyID>\r\n", SiteDetails(site), "</RequestKeyID>\r\n"});
}

std::string CClientXML::msgRequestServerPublicKey(const std::string& site) {
    // Unlike the other requests, the site details come first here and the request element is
    // empty.
    return Message("msgRequestServerPublicKey()", Body::Fresh,
                   {SiteDetails(site), "<RequestPubKey/>\r\n"});
}

std::string CClientXML::msgRequestUpgrade(const std::string& site) {
    // The buffer is far larger than the formatted text: "%d.%d" with 9 and 0 gives "9.0", three
    // characters plus the terminator.
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d", 9, 0);
    return Message("msgRequestUpgrade()", Body::Fresh,
                   {std::string("<RequestUpgrade app=\"Kavren\"  version=\"") + version + "\">\r\n",
                    SiteDetails(site), "</RequestUpgrade>\r\n"});
}

std::string CClientXML::msgResultsFolderError(const std::string& site, const std::string& path) {
    return Message("msgResultsFolderError()", Body::Fresh,
                   {"<ErrorReport>\r\n",
                    "<FSError site=\"" + site + "\" path=\"" + path + "\" status=\"FAILURE\"/>\r\n",
                    "</ErrorReport>\r\n"});
}

std::string CClientXML::msgRevokeKeyID(const std::string& site) {
    return Message("msgRevokeKeyID()", Body::Fresh,
                   {"<RevokeKeyRequest>\r\n", SiteDetails(site), "</RevokeKeyRequest>\r\n"});
}

// Count is written in decimal; zero gives count="0".
std::string CClientXML::msgUploadedOrders(const std::string& site, int count) {
    return Message(
        "msgUploadedOrders()", Body::Fresh,
        {"<Stats>\r\n",
         "<OrderUploads site=\"" + site + "\" count=\"" + std::to_string(count) + "\" />\r\n",
         "</Stats>\r\n"});
}

std::string CClientXML::msgUploadedPMSAcks(const std::string& site, int count) {
    return Message(
        "msgUploadedPMSAcks()", Body::Fresh,
        {"<Stats>\r\n",
         "<HL7AckUploads site=\"" + site + "\" count=\"" + std::to_string(count) + "\" />\r\n",
         "</Stats>\r\n"});
}
