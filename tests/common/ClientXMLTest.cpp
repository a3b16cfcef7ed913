/*
 * Tests the envelope that CClientXML and CBaseXML put around a message body. Parse splits a
 * message with one anchored regular expression into the header, the body and their two MD5
 * signatures. Checked then recomputes both signatures with SigningText() and asserts that the
 * signing text itself never appears in the message. Each test compares the body lines of built
 * messages and the lines a RecordingLog captured. Some builders add to a body the object keeps and
 * others start a new one, so the tests pick a fresh object or a fixed call order on purpose.
 */
#include "common/ClientXML.h"
#include "common/BaseXML.h"
#include "common/SigningText.h"

#include "tests/common/RecordingLog.h"

#include "tests/support/TempDriveTree.h"

#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

namespace {

using Level = CProgramLog::Level;

// A message taken apart into the pieces that the server checks.
struct Parsed {
    // Stays false when the layout does not match, and then every string field stays empty.
    bool ok = false;
    // header and body are the complete MessageHeader and MsgBody elements, which are the texts the
    // two signatures cover. bodyLines is only what lies between the MsgBody tags.
    std::string headerSignature, header, bodySignature, body, bodyLines;
};

Parsed Parse(const std::string& message) {
    // It is static, so it is compiled once for all tests. Every CR LF, attribute and quote is
    // literal, so a missing line ending fails the match. `[^]*` matches any character including CR
    // and LF, so the body may span lines.
    static const std::regex layout(
        "<\\?xml version=\"1\\.0\"\\?>\r\n<Xav>\r\n<KvClient src=\"Kavren\">\r\n"
        "<MsgHdrSecurity hashtype=\"MD5\" signature=\"([0-9A-F]{32})\"/>\r\n"
        "(<MessageHeader>\r\n<MessageDT date=\"[0-9]{8}\" time=\"[0-9]{6}\"/>\r\n"
        "<MessageSRC app=\"Kavren\"/>\r\n</MessageHeader>\r\n)"
        "<MsgBodySecurity hashtype=\"MD5\" signature=\"([0-9A-F]{32})\"/>\r\n"
        "(<MsgBody>\r\n([^]*)</MsgBody>\r\n)"
        "</KvClient>\r\n</Xav>\r\n");
    std::smatch m;
    Parsed p;
    // regex_match needs the whole message to fit the layout, so text before the prolog or after
    // the trailer also counts as a failure.
    if (!std::regex_match(message, m, layout))
        return p;
    p.ok = true;
    // Groups 1 and 3 are the signatures, 2 and 4 the signed elements, and group 5 is nested inside
    // group 4.
    p.headerSignature = m[1];
    p.header = m[2];
    p.bodySignature = m[3];
    p.body = m[4];
    p.bodyLines = m[5];
    return p;
}

class ClientXMLTest : public kv::test::TempDriveTree {
protected:
    // The layout is the envelope's and both signatures recompute.
    static Parsed Checked(const std::string& message) {
        // The checks are EXPECTs rather than ASSERTs, so a bad signature is reported and the
        // caller still gets the pieces to compare.
        Parsed p = Parse(message);
        EXPECT_TRUE(p.ok) << message;
        EXPECT_EQ(p.headerSignature, CBaseXML::Signature(p.header, SigningText()));
        EXPECT_EQ(p.bodySignature, CBaseXML::Signature(p.body, SigningText()));
        // The text mixed into each hash must not be carried inside the message it signs.
        EXPECT_EQ(message.find(SigningText()), std::string::npos);
        return p;
    }

    kv::test::RecordingLog log;
};

TEST_F(ClientXMLTest, SignatureIsTheUpperCaseMd5OfTextAndSigningText) {
    // Digests are upper-case hex. ("abc","") and ("a","bc") give the same digest, so the two
    // arguments are hashed as one text with the text first.
    EXPECT_EQ(CBaseXML::Signature("", ""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(CBaseXML::Signature("abc", ""), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(CBaseXML::Signature("a", "bc"), "900150983CD24FB0D6963F7D28E17F72");
}

TEST_F(ClientXMLTest, PingReadsLineByLine) {
    CClientXML xml;
    const std::string message = xml.msgPing("Vel001");
    Parsed p = Checked(message);
    EXPECT_EQ(p.bodyLines, "<PING>\r\n<SiteDetails site=\"Vel001\" />\r\n</PING>\r\n");
    // The builder writes its method name at Func level, and constructing CClientXML writes its
    // class name at Object level.
    EXPECT_TRUE(log.Has(Level::Func, "msgPing()"));
    EXPECT_TRUE(log.Has(Level::Object, "CClientXML"));
}

TEST_F(ClientXMLTest, EveryBuilderHasItsBodyAndEntryLine) {
    const std::string sd = "<SiteDetails site=\"S\" />\r\n";
    struct Case {
        const char* entry; // null: the builder logs none
        std::function<std::string(CClientXML&)> build;
        std::string body;
    };
    // The bodies are matched character for character, including the two spaces before keyID in
    // KeyID and KeyUpgrade. Note where SiteDetails goes: after the element in FileUpgrade, and
    // before RequestPubKey in the public key request.
    const Case cases[] = {
        {"msgDecryptFailure()", [](CClientXML& x) { return x.msgDecryptFailure("S"); },
         "<Decryption>\r\n<OperationStatus site=\"S\" status=\"FAILURE\"/>\r\n</Decryption>\r\n"},
        {"msgKeyID()", [](CClientXML& x) { return x.msgKeyID("S", "0xK"); },
         "<KeyID site=\"S\"  keyID=\"0xK\" />\r\n"},
        {"msgKeyRevokeRcvd()", [](CClientXML& x) { return x.msgKeyRevokeRcvd("S"); },
         "<KeyRevoke site=\"S\" />\r\n"},
        {"msgKeyUpgrade()", [](CClientXML& x) { return x.msgKeyUpgrade("S", "0xK"); },
         "<KeyUpgrade site=\"S\"  keyID=\"0xK\" />\r\n"},
        {"msgLogin()", [](CClientXML& x) { return x.msgLogin("S"); },
         "<LoginRequest>\r\n" + sd + "</LoginRequest>\r\n"},
        {"msgLogout()", [](CClientXML& x) { return x.msgLogout("S", 42); },
         "<LogoutRequest duration=\"42\" >\r\n" + sd + "</LogoutRequest>\r\n"},
        {nullptr, [](CClientXML& x) { return x.msgFileUpgrade("S"); },
         "<FileUpgrade queue=\"dnv_sw_KvSysTray.exe\" method=\"BROWSE\" />\r\n" + sd},
        {"msgPITAck()", [](CClientXML& x) { return x.msgPITAck("S", "X9", "0042"); },
         "<Acknowledgement type=\"PIT\" ><RunDetails site=\"S\" extractedSite=\"X9\" "
         "runNumber=\"0042\" />\r\n</Acknowledgement>\r\n"},
        {"msgPing()", [](CClientXML& x) { return x.msgPing("S"); },
         "<PING>\r\n" + sd + "</PING>\r\n"},
        {"msgRequestServerKeyID()", [](CClientXML& x) { return x.msgRequestServerKeyID("S"); },
         "<RequestKeyID>\r\n" + sd + "</RequestKeyID>\r\n"},
        {"msgRequestServerPublicKey()",
         [](CClientXML& x) { return x.msgRequestServerPublicKey("S"); },
         sd + "<RequestPubKey/>\r\n"},
        {"msgRequestUpgrade()", [](CClientXML& x) { return x.msgRequestUpgrade("S"); },
         "<RequestUpgrade app=\"Kavren\"  version=\"9.0\">\r\n" + sd + "</RequestUpgrade>\r\n"},
        {"msgResultsFolderError()",
         [](CClientXML& x) { return x.msgResultsFolderError("S", "c:\\pms\\res"); },
         "<ErrorReport>\r\n<FSError site=\"S\" path=\"c:\\pms\\res\" status=\"FAILURE\"/>\r\n"
         "</ErrorReport>\r\n"},
        {"msgRevokeKeyID()", [](CClientXML& x) { return x.msgRevokeKeyID("S"); },
         "<RevokeKeyRequest>\r\n" + sd + "</RevokeKeyRequest>\r\n"},
        {"msgUploadedOrders()", [](CClientXML& x) { return x.msgUploadedOrders("S", -1); },
         "<Stats>\r\n<OrderUploads site=\"S\" count=\"-1\" />\r\n</Stats>\r\n"},
        {"msgUploadedPMSAcks()", [](CClientXML& x) { return x.msgUploadedPMSAcks("S", 7); },
         "<Stats>\r\n<HL7AckUploads site=\"S\" count=\"7\" />\r\n</Stats>\r\n"},
    };
    for (const Case& c : cases) {
        CClientXML xml; // a fresh object, so appending builders start empty
        // Clearing the log leaves only this builder's lines (and the constructor's at Object
        // level) for Texts() to compare with the single entry line.
        log.lines.clear();
        Parsed p = Checked(c.build(xml));
        // msgFileUpgrade has no entry line, so its name is given here to tell which case failed.
        EXPECT_EQ(p.bodyLines, c.body) << (c.entry ? c.entry : "msgFileUpgrade");
        if (c.entry)
            EXPECT_EQ(log.Texts(), (std::vector<std::string>{c.entry}));
        else
            EXPECT_TRUE(log.lines.empty());
    }
}

// msgKeyUpgrade keeps the KeyID line already held and adds its own. msgPing starts a new body, and
// msgKeyRevokeRcvd then adds to the ping's lines.
TEST_F(ClientXMLTest, KeyMessagesAddToTheBodyHeldAndOthersStartAfresh) {
    CClientXML xml;
    xml.msgKeyID("S", "0x1");
    Parsed upgrade = Checked(xml.msgKeyUpgrade("S", "0x2"));
    EXPECT_EQ(
        upgrade.bodyLines,
        "<KeyID site=\"S\"  keyID=\"0x1\" />\r\n<KeyUpgrade site=\"S\"  keyID=\"0x2\" />\r\n");
    Parsed ping = Checked(xml.msgPing("S"));
    EXPECT_EQ(ping.bodyLines, "<PING>\r\n<SiteDetails site=\"S\" />\r\n</PING>\r\n");
    Parsed revoke = Checked(xml.msgKeyRevokeRcvd("S"));
    EXPECT_EQ(revoke.bodyLines, ping.bodyLines + "<KeyRevoke site=\"S\" />\r\n");
}

TEST_F(ClientXMLTest, ValuesAreCopiedUnchanged) {
    CClientXML xml;
    // The quote, ampersand and less-than are expected verbatim with no entity escaping. Parse
    // still matches because the body part of the layout accepts any characters.
    Parsed p = Checked(xml.msgLogin("A\"&<B"));
    EXPECT_EQ(p.bodyLines,
              "<LoginRequest>\r\n<SiteDetails site=\"A\"&<B\" />\r\n</LoginRequest>\r\n");
}

TEST_F(ClientXMLTest, EqualBodiesSignAlikeAndOneCharacterChangesTheSignature) {
    CClientXML xml;
    // Same arguments give the same body, so the body signatures match. Changing 5 to 6 alters one
    // character and the signature with it.
    Parsed a = Checked(xml.msgLogout("S", 5));
    Parsed b = Checked(xml.msgLogout("S", 5));
    Parsed c = Checked(xml.msgLogout("S", 6));
    EXPECT_EQ(a.bodySignature, b.bodySignature);
    EXPECT_NE(a.bodySignature, c.bodySignature);
    // The header carries its own time and its own signature.
    EXPECT_EQ(a.headerSignature, CBaseXML::Signature(a.header, SigningText()));
    // The header carries the date and time, so two calls may differ. It is checked against its own
    // text instead, and one added space must change its signature.
    EXPECT_NE(CBaseXML::Signature(a.header, SigningText()),
              CBaseXML::Signature(a.header + " ", SigningText()));
}

TEST_F(ClientXMLTest, MessagesAreSignedWithTheConfiguredSigningText) {
    kv::registry::CRegKey key;
    // The value is written under HKLM SOFTWARE\Kavren before CClientXML is constructed. The body
    // signature must follow it and not DefaultSigningText(), and the value must not appear in the
    // log.
    ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
    ASSERT_TRUE(key.SetString("SigningText", "0123456789ABCDEF").ok());
    CClientXML xml;
    Parsed p = Checked(xml.msgPing("S"));
    EXPECT_EQ(p.bodySignature, CBaseXML::Signature(p.body, "0123456789ABCDEF"));
    EXPECT_NE(p.bodySignature, CBaseXML::Signature(p.body, DefaultSigningText()));
    EXPECT_FALSE(log.Contains("0123456789ABCDEF"));
}

TEST_F(ClientXMLTest, EnvelopePieces) {
    CBaseXML base;
    std::string app;
    // BuildMessageHeader returns the application name through its argument, and "unknown" is what
    // a bare CBaseXML reports.
    const std::string header = base.BuildMessageHeader(app);
    EXPECT_EQ(app, "unknown");
    EXPECT_TRUE(
        std::regex_match(header, std::regex("<MessageHeader>\r\n<MessageDT date=\"[0-9]{8}\" "
                                            "time=\"[0-9]{6}\"/>\r\n<MessageSRC "
                                            "app=\"unknown\"/>\r\n</MessageHeader>\r\n")));
    EXPECT_EQ(base.BuildDefaultProlog(),
              "<?xml version=\"1.0\"?>\r\n<Xav>\r\n<KvClient src=\"NotDefined\">\r\n");
    // The server trailer closes KvServer, unlike the KvClient that the client prolog opens.
    EXPECT_EQ(base.BuildServerTrailer(), "</KvServer>\r\n</Xav>\r\n");
    base.AddBodyLine("<A/>\r\n");
    EXPECT_EQ(base.BuildChallengeBody("C1"),
              "<MsgBody challengeCode=\"C1\">\r\n<A/>\r\n</MsgBody>\r\n");
    // An empty challenge code adds no attribute, so the result equals the plain body.
    EXPECT_EQ(base.BuildChallengeBody(""), base.BuildBody());
    base.ClearBody();
    EXPECT_EQ(base.BuildBody(), "<MsgBody>\r\n</MsgBody>\r\n");
    EXPECT_EQ(base.BuildHeaderSecurity("h", "s"), "<MsgHdrSecurity hashtype=\"MD5\" signature=\"" +
                                                      CBaseXML::Signature("h", "s") + "\"/>\r\n");
    std::string date, time;
    CBaseXML::GetDateTime(date, time);
    // These patterns only bound the digits: the year starts 20, the month runs 01 to 12, and the
    // day and seconds digits are loosely limited. They are not calendar checks.
    EXPECT_TRUE(std::regex_match(date, std::regex("20[0-9]{2}(0[1-9]|1[0-2])[0-3][0-9]")));
    EXPECT_TRUE(std::regex_match(time, std::regex("([01][0-9]|2[0-3])[0-5][0-9][0-6][0-9]")));
}

} // namespace
