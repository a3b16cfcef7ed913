/*
 * Tests RecipientKeyIds, which lists the key ids a PGP message is encrypted to. It is checked on
 * messages written by KeyRing, on messages written by the gpg command line, and on inputs that are
 * not messages at all. Each test gets a fresh folder, a sender ring holding both shared public
 * keys (imported from KeyWorld's armour), and one HL7 line as the plain text. Encrypted writes
 * that text for the given recipients, armoured or binary. Expected ids are written as long ids
 * without their prefix.
 */
#include "platform/pgp/Recipients.h"
#include "platform/pgp/KeyRing.h"
#include "tests/platform/pgp/PgpTestWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kv::pgp::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The long id without its "0x", as the message carries it.
std::string Hex(const KeyInfo& key) {
    return key.longId.substr(2);
}

class RecipientsTest : public ::testing::Test {
protected:
    // work and sender are fixture members, so each test has its own folder and ring. An ASSERT
    // failure here skips the test body.
    void SetUp() override {
        ASSERT_TRUE(sender.Open(work / "pubring.pgp", work / "secring.pgp"));
        ASSERT_TRUE(sender.Import(Bytes(KeyWorld::Get().siteArmour)));
        ASSERT_TRUE(sender.Import(Bytes(KeyWorld::Get().otherArmour)));
        WriteFile(work / "plain.txt", "PID|1||4711^^^LAB||Doe^Jane\r\n");
    }
    std::filesystem::path Encrypted(const std::vector<std::string>& to, bool armour) {
        // There is one fixed name per form, so a second call with the same armour flag overwrites
        // the earlier message.
        std::filesystem::path message = work / (armour ? "m.asc" : "m.pgp");
        Result result = sender.Encrypt(work / "plain.txt", message, to, armour);
        // EXPECT is used rather than ASSERT, because ASSERT cannot be used in a function that
        // returns a value. The path is returned even when encryption fails.
        EXPECT_TRUE(result) << result.text;
        return message;
    }

    const KeyInfo& site = KeyWorld::Get().site;
    const KeyInfo& other = KeyWorld::Get().other;
    TempDir work;
    KeyRing sender;
};

TEST_F(RecipientsTest, ListsTheRecipientsInMessageOrderInArmourAndBinary) {
    for (bool armour : {true, false}) {
        // With two recipients, the ids come back in the order given to Encrypt, other before site,
        // so the result is not sorted.
        EXPECT_THAT(RecipientKeyIds(Encrypted({site.shortId}, armour)), ElementsAre(Hex(site)))
            << armour;
        EXPECT_THAT(RecipientKeyIds(Encrypted({other.shortId, site.shortId}, armour)),
                    ElementsAre(Hex(other), Hex(site)))
            << armour;
    }
}

// What GnuPG writes: old-style packet headers, armour with its own header
// lines, hidden recipients, and messages without any recipient key.
TEST_F(RecipientsTest, ReadsWhatGnuPgWrites) {
    Gpg& gpg = Gpg::Get();
    std::string armour;
    ASSERT_TRUE(sender.Export(site.shortId, armour));
    WriteFile(work / "site.asc", armour);
    // gpg can encrypt to the site's key only after importing it into its own home.
    ASSERT_EQ(gpg.Run("--import '" + (work / "site.asc").string() + "'"), 0);
    const std::string plain = " '" + (work / "plain.txt").string() + "'";
    // "--trust-model always" lets gpg encrypt to the imported key without it being certified.
    const std::string to = " --yes --trust-model always -r " + site.longId;
    struct Case {
        const char* name;
        std::string arguments;
        std::vector<std::string> ids;
    } cases[] = {
        {"binary", to + " -e", {Hex(site)}},
        {"armoured with a comment", to + " --armor --comment 'Lab: results' -e", {Hex(site)}},
        {"hidden recipient", to + " --throw-keyids -e", {std::string(16, '0')}},
        {"pass phrase only", " --yes --pinentry-mode loopback --passphrase x -c", {}},
        {"not encrypted", " --yes --store", {}},
    };
    // Every case writes to the same gpg.out, and "--yes" lets gpg overwrite it. The symmetric-only
    // case (-c) and the --store case name no recipient key, so both expect an empty list.
    for (const Case& c : cases) {
        std::filesystem::path message = work / "gpg.out";
        ASSERT_EQ(gpg.Run("-o '" + message.string() + "'" + c.arguments + plain), 0) << c.name;
        EXPECT_EQ(RecipientKeyIds(message), c.ids) << c.name;
    }
}

TEST_F(RecipientsTest, AnythingElseHasNoRecipients) {
    // Real messages in both forms are cut below to make inputs that stop early.
    std::string binary = ReadFile(Encrypted({site.shortId}, false));
    std::string armoured = ReadFile(Encrypted({site.shortId}, true));
    struct Case {
        const char* name;
        std::string head;
    } cases[] = {
        {"empty", ""},
        {"HL7 text", "MSH|^~\\&|LAB|Kavren|PMS||201805181646||ORU^R01|4711|P|2.3\r"},
        {"a key, not a message", KeyWorld::Get().siteArmour},
        {"binary cut inside the first packet", binary.substr(0, 6)},
        {"armour cut after its first line", armoured.substr(0, armoured.find('\n') + 1)},
        {"armour without data", "-----BEGIN PGP MESSAGE-----\n\n-----END PGP MESSAGE-----\n"},
        {"bytes that only look like packets", std::string("\xC1\xFF\xFF\xFF\xFF\xFF\x03", 7)},
    };
    // Each head goes through the string_view overload. The path overload gives an empty list for a
    // file that does not exist, rather than failing.
    for (const Case& c : cases)
        EXPECT_THAT(RecipientKeyIds(std::string_view(c.head)), IsEmpty()) << c.name;
    EXPECT_THAT(RecipientKeyIds(work / "absent.pgp"), IsEmpty());
}

} // namespace
} // namespace kv::pgp::test
