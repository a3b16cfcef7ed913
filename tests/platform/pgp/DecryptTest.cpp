/*
 * Exercises KeyRing::Decrypt on messages that a second KeyRing, the sender, encrypts to keys of
 * the site's ring. Each fixture copies the site's rings into a temporary folder, opens them as
 * ring and writes the plain text into work. SetUpSender must run before Encrypted, which encrypts
 * work/plain.txt into message.pgp and then deletes plain.txt, so a test that encrypts twice writes
 * the plain text again first. The tests check the decrypted content, the DecryptInfo report, the
 * files left in the folder, and when a secret key stays unlocked between calls.
 */
#include "platform/pgp/KeyRing.h"
#include "tests/platform/pgp/PgpTestWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

namespace kv::pgp::test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Large enough that RNP writes plain text out before it reaches the end of
// a damaged message.
std::string Plain() {
    // The loop stops once the text reaches 200000 bytes; each line takes 42 to 45 bytes as i gains
    // digits, so about 4,470 lines are built.
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
        text += "OBX|" + std::to_string(i) + "|NM|Potassium||4.1|mmol/L|3.5-5.2|N\r\n";
    return text;
}

class DecryptTest : public ::testing::Test {
protected:
    void SetUp() override {
        KeyWorld::CopyRings(KeyWorld::Get().siteRings, rings.path());
        ASSERT_TRUE(Open(ring));
        WriteFile(work / "plain.txt", plain);
    }
    Result Open(KeyRing& r) const { return r.Open(rings / "pubring.pgp", rings / "secring.pgp"); }
    // The plain text encrypted by the site's ring to a key.
    std::filesystem::path Encrypted(const std::string& keyId, bool armour = false) {
        std::filesystem::path message = work / "message.pgp";
        // Encrypts with sender, so SetUpSender must already have imported the site's key; armour
        // chooses ASCII armour over binary output.
        Result result = sender.Encrypt(work / "plain.txt", message, {keyId}, armour);
        EXPECT_TRUE(result) << result.text;
        // Removed so that folder listings after a decrypt show only the message and its result.
        std::filesystem::remove(work / "plain.txt");
        return message;
    }
    void SetUpSender() {
        // The sender holds both public keys, as a laboratory would.
        ASSERT_TRUE(sender.Open(senderRings / "pubring.pgp", senderRings / "secring.pgp"));
        ASSERT_TRUE(sender.Import(Bytes(KeyWorld::Get().siteArmour)));
        ASSERT_TRUE(sender.Import(Bytes(KeyWorld::Get().otherArmour)));
    }

    const KeyInfo& site = KeyWorld::Get().site;
    // Built once per test from Plain() and compared with every decrypted result.
    const std::string plain = Plain();
    TempDir rings, work, senderRings;
    KeyRing ring, sender;
};

TEST_F(DecryptTest, RoundTripInArmourAndBinary) {
    SetUpSender();
    for (bool armour : {true, false}) {
        WriteFile(work / "plain.txt", plain);
        std::filesystem::path message = Encrypted(site.shortId, armour);
        DecryptInfo info;
        Result result = ring.Decrypt(message, work / "result.txt", kPassPhrase, &info);
        ASSERT_TRUE(result) << result.text;
        EXPECT_EQ(ReadFile(work / "result.txt"), plain);
        EXPECT_TRUE(info.encrypted);
        EXPECT_TRUE(info.integrityProtected);
        EXPECT_TRUE(info.warning.empty()) << info.warning;
        EXPECT_EQ(info.keyId, site.longId);
        // The listing shows that no temporary or partial file is left beside the result.
        EXPECT_THAT(FolderNames(work.path()), ElementsAre("message.pgp", "result.txt"));
        // Removed so the next iteration starts with the same folder content; the next call to
        // Encrypted overwrites message.pgp.
        std::filesystem::remove(work / "result.txt");
    }
}

TEST_F(DecryptTest, WrongPassPhraseFailsWithRnpsTextAndLeavesNoFile) {
    SetUpSender();
    std::filesystem::path message = Encrypted(site.shortId);
    Result result = ring.Decrypt(message, work / "result.txt", "wrong pass phrase");
    EXPECT_FALSE(result.ok());
    // The error text must begin with RNP's own text for the code the call returned.
    EXPECT_THAT(result.text, StartsWith(rnp_result_to_string(result.code)));
    EXPECT_THAT(FolderNames(work.path()), ElementsAre("message.pgp"));
}

// The key stays unlocked for the session once a pass phrase has proved
// right, and is locked again with a new session or a reload.
TEST_F(DecryptTest, KeyStaysUnlockedForTheSessionOnly) {
    SetUpSender();
    std::filesystem::path message = Encrypted(site.shortId);
    ASSERT_TRUE(ring.Decrypt(message, work / "1.txt", kPassPhrase));
    EXPECT_TRUE(ring.Decrypt(message, work / "2.txt", "not needed any more"));
    EXPECT_EQ(ReadFile(work / "2.txt"), plain);

    KeyRing second;
    ASSERT_TRUE(Open(second));
    // second never had the pass phrase proved right, so the stale one fails there and no 3.txt is
    // written.
    EXPECT_FALSE(second.Decrypt(message, work / "3.txt", "not needed any more").ok());

    ASSERT_TRUE(ring.Reload());
    EXPECT_FALSE(ring.Decrypt(message, work / "4.txt", "not needed any more").ok());
    EXPECT_FALSE(std::filesystem::exists(work / "3.txt"));
    EXPECT_FALSE(std::filesystem::exists(work / "4.txt"));
}

// A key unlocked for a message that then fails to decrypt is locked again:
// only a message that came through whole leaves the key unlocked.
TEST_F(DecryptTest, FailedMessageLeavesTheKeyLocked) {
    SetUpSender();
    std::string good = ReadFile(Encrypted(site.shortId));
    std::string tampered = good;
    // XOR with 0x55 changes four bits of the byte at the middle of the message.
    tampered[tampered.size() / 2] ^= 0x55;
    WriteFile(work / "tampered.pgp", tampered);
    WriteFile(work / "good.pgp", good);

    EXPECT_FALSE(ring.Decrypt(work / "tampered.pgp", work / "1.txt", kPassPhrase).ok());
    // Had the failed tampered decrypt left the key unlocked, this wrong pass phrase would succeed,
    // just as the last call below does.
    EXPECT_FALSE(ring.Decrypt(work / "good.pgp", work / "2.txt", "not the pass phrase").ok());
    ASSERT_TRUE(ring.Decrypt(work / "good.pgp", work / "3.txt", kPassPhrase));
    EXPECT_TRUE(ring.Decrypt(work / "good.pgp", work / "4.txt", "not needed any more"));
    // Names sort in order. 1.txt and 2.txt are absent because both failed decrypts left nothing,
    // and message.pgp is the file Encrypted wrote.
    EXPECT_THAT(FolderNames(work.path()),
                ElementsAre("3.txt", "4.txt", "good.pgp", "message.pgp", "tampered.pgp"));
}

// A message to several keys of the ring is decrypted by the first whose
// pass phrase is given, and only that key stays unlocked.
TEST_F(DecryptTest, OfSeveralRecipientsTheKeyThatUnlocksIsKept) {
    SetUpSender();
    const std::string thirdPassPhrase = "a pass phrase of its own";
    KeyInfo third;
    ASSERT_TRUE(
        ring.Generate("Third Site <third@example.org>", thirdPassPhrase, &third, kOlderKeyBits));
    std::string armour;
    ASSERT_TRUE(ring.Export(third.shortId, armour));
    ASSERT_TRUE(sender.Import(Bytes(armour)));
    // Called first because Encrypted deletes plain.txt, which is written again below for the other
    // two messages.
    std::filesystem::path forSite = Encrypted(site.shortId);
    WriteFile(work / "plain.txt", plain);
    ASSERT_TRUE(
        sender.Encrypt(work / "plain.txt", work / "both.pgp", {site.shortId, third.shortId}));
    ASSERT_TRUE(sender.Encrypt(work / "plain.txt", work / "third.pgp", {third.shortId}));

    DecryptInfo info;
    Result result = ring.Decrypt(work / "both.pgp", work / "1.txt", thirdPassPhrase, &info);
    ASSERT_TRUE(result) << result.text;
    EXPECT_EQ(info.keyId, third.longId);
    EXPECT_EQ(ReadFile(work / "1.txt"), plain);
    // third.pgp now decrypts with any pass phrase because the third key is unlocked. forSite still
    // fails, since decrypting both.pgp never unlocked the site key.
    EXPECT_TRUE(ring.Decrypt(work / "third.pgp", work / "2.txt", "not needed any more"));
    EXPECT_FALSE(ring.Decrypt(forSite, work / "3.txt", "not needed any more").ok());
    EXPECT_FALSE(std::filesystem::exists(work / "3.txt"));
}

TEST_F(DecryptTest, BadMessagesFailAndLeaveTheDestinationAsItWas) {
    SetUpSender();
    std::string good = ReadFile(Encrypted(site.shortId));
    WriteFile(work / "plain.txt", plain);
    std::string forOther = ReadFile(Encrypted(KeyWorld::Get().other.shortId));
    std::string tampered = good;
    tampered[tampered.size() / 2] ^= 0x55;
    std::string tamperedLate = good;
    // Flips the lowest bit of the byte 30 from the end, so the damage lies after most of the plain
    // text RNP writes out.
    tamperedLate[tamperedLate.size() - 30] ^= 0x01;

    struct Case {
        const char* name;
        std::string message;
    } cases[] = {
        {"for another key", forOther},
        {"truncated", good.substr(0, good.size() - 100)},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"tampered in the middle", tampered},
        {"tampered near the end", tamperedLate},
        {"garbage", "MSH|^~\\&|not|a|pgp|message\r\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh folder whose out.txt already holds text, so a failed decrypt must
        // neither change that file nor leave another one.
        TempDir folder;
        WriteFile(folder / "in.pgp", c.message);
        WriteFile(folder / "out.txt", "earlier result");
        Result result = ring.Decrypt(folder / "in.pgp", folder / "out.txt", kPassPhrase);
        EXPECT_FALSE(result.ok()) << c.name;
        EXPECT_THAT(result.text, StartsWith(rnp_result_to_string(result.code))) << c.name;
        // Plain() is large enough that output written straight into out.txt would show here before
        // the damage is reached.
        EXPECT_EQ(ReadFile(folder / "out.txt"), "earlier result") << c.name;
        EXPECT_THAT(FolderNames(folder.path()), ElementsAre("in.pgp", "out.txt")) << c.name;
    }
}

TEST_F(DecryptTest, MissingInputOrOutputFolderFails) {
    // Runs before SetUpSender, because a missing input needs no message; it must not create
    // out.txt.
    Result missing = ring.Decrypt(work / "absent.pgp", work / "out.txt", kPassPhrase);
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(std::filesystem::exists(work / "out.txt"));

    SetUpSender();
    std::filesystem::path message = Encrypted(site.shortId);
    Result noFolder = ring.Decrypt(message, work / "no" / "out.txt", kPassPhrase);
    // The output's folder does not exist, so the call reports RNP_ERROR_WRITE.
    EXPECT_EQ(noFolder.code, RNP_ERROR_WRITE);
}

TEST_F(DecryptTest, EncryptNeedsKnownRecipients) {
    SetUpSender();
    // 0x01234567 names no key the sender holds, and an empty recipient list is refused; neither
    // call creates m.pgp.
    EXPECT_EQ(sender.Encrypt(work / "plain.txt", work / "m.pgp", {"0x01234567"}).code,
              RNP_ERROR_KEY_NOT_FOUND);
    EXPECT_EQ(sender.Encrypt(work / "plain.txt", work / "m.pgp", {}).code,
              RNP_ERROR_BAD_PARAMETERS);
    EXPECT_FALSE(std::filesystem::exists(work / "m.pgp"));
}

} // namespace
} // namespace kv::pgp::test
