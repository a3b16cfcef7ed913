/*
 * Tests how KeyRing handles its two ring files and its keys: opening, listing, finding,
 * generating, removing, exporting, importing and inspecting keys, and committing changes to disk.
 * KeyRingTest works on an opened copy of the site's rings, ImportTest on an empty pair in a
 * temporary folder, and the KeyRingFiles tests write ring files of their own. Changes stay in
 * memory until Commit writes them, and Reload rereads the files. Failures start their message with
 * RNP's text for the result code.
 */
#include "platform/pgp/KeyRing.h"
#include "tests/platform/pgp/PgpTestWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>
#include <sys/stat.h>

namespace kv::pgp::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// RNP's own text for a result code, which the error messages checked below must start with.
std::string RnpText(std::uint32_t code) {
    return rnp_result_to_string(code);
}

// A copy of the site's rings, opened.
class KeyRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        KeyWorld::CopyRings(KeyWorld::Get().siteRings, dir.path());
        // On failure the assertion shows the text returned by a second Open call.
        ASSERT_TRUE(Open(ring)) << ring.Open(PublicRing(), SecretRing()).text;
    }
    std::filesystem::path PublicRing() const { return dir / "pubring.pgp"; }
    std::filesystem::path SecretRing() const { return dir / "secring.pgp"; }
    Result Open(KeyRing& r) const { return r.Open(PublicRing(), SecretRing()); }

    const KeyInfo& site = KeyWorld::Get().site;
    TempDir dir;
    KeyRing ring;
};

TEST_F(KeyRingTest, GeneratedKeyIsOneRsaKeyThatNeverExpires) {
    EXPECT_TRUE(KeyRing::RsaAvailable());
    std::vector<KeyInfo> keys = ring.Keys();
    ASSERT_EQ(keys.size(), 1u);
    const KeyInfo& key = keys.front();
    EXPECT_THAT(key.shortId, MatchesRegex("0x[0-9A-F]{8}"));
    EXPECT_THAT(key.longId, MatchesRegex("0x[0-9A-F]{16}"));
    // longId is 0x followed by 16 hex digits, so substr(10) gives its last 8, which must equal the
    // short id's digits.
    EXPECT_EQ(key.shortId.substr(2), key.longId.substr(10));
    // Starting at offset 24, a 40-digit fingerprint yields its last 16 digits, which must equal
    // the long id without 0x.
    EXPECT_EQ(key.fingerprint.substr(24), key.longId.substr(2));
    EXPECT_EQ(key.userId, kSiteUser);
    EXPECT_EQ(key.algorithm, "RSA");
    EXPECT_EQ(key.algorithmId, 1);
    EXPECT_EQ(key.bits, 1024u);
    EXPECT_TRUE(key.secret);
    // An expiry of 0 is what a key that never expires reports.
    EXPECT_EQ(key.expiry, 0u);
    EXPECT_EQ(key.fingerprint, site.fingerprint);
}

TEST_F(KeyRingTest, CommitWritesBothRingsWholeAndTheSecretOneForItsOwnerOnly) {
    KeyInfo second;
    // Uses the site key's user id, so FindByUserId below must return both keys.
    ASSERT_TRUE(ring.Generate(kSiteUser, "another pass phrase", &second, kOlderKeyBits));
    // Generate changes only memory; NeedsCommit stays true until Commit writes both rings.
    EXPECT_TRUE(ring.NeedsCommit());
    ASSERT_TRUE(ring.Commit());
    EXPECT_FALSE(ring.NeedsCommit());

    // Nothing but the two rings: no temporary file left behind.
    EXPECT_THAT(FolderNames(dir.path()), ElementsAre("pubring.pgp", "secring.pgp"));
    struct stat info {};
    ASSERT_EQ(::stat(SecretRing().c_str(), &info), 0);
    // The secret ring must have no group or other permission bits.
    EXPECT_EQ(info.st_mode & 0077, 0u);

    KeyRing reopened;
    ASSERT_TRUE(Open(reopened));
    std::vector<KeyInfo> keys = reopened.FindByUserId(kSiteUser);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].secret && keys[1].secret);
    EXPECT_EQ(reopened.Find(second.shortId).size(), 1u);
}

TEST_F(KeyRingTest, ChangesNotCommittedAreNotOnDisk) {
    ASSERT_TRUE(ring.Remove(site.shortId));
    KeyRing other;
    // Another ring opened on the same files still has the key, and Reload discards the uncommitted
    // removal.
    ASSERT_TRUE(Open(other));
    EXPECT_EQ(other.Keys().size(), 1u);
    ASSERT_TRUE(ring.Reload());
    EXPECT_EQ(ring.Keys().size(), 1u);
}

TEST_F(KeyRingTest, FindMatchesShortLongAndFullIdsInAnyCase) {
    struct Case {
        std::string id;
        std::size_t matches;
    } cases[] = {
        {site.shortId, 1},
        {"0x" + site.shortId.substr(2), 1},
        {site.shortId.substr(2), 1},
        {"0X" +
             [&] {
                 // Lowercase hex digits behind an uppercase 0X prefix, so the case is ignored in
                 // both the prefix and the digits.
                 std::string lower = site.shortId.substr(2);
                 for (char& c : lower)
                     c = static_cast<char>(std::tolower(c));
                 return lower;
             }(),
         1},
        {site.longId, 1},
        {site.fingerprint, 1},
        {site.shortId.substr(0, 9), 0}, // seven digits are no id
        {"0x00000000", 0},
        {"not an id", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ring.Find(c.id).size(), c.matches) << c.id;
}

TEST_F(KeyRingTest, RemovedKeyLeavesBothRings) {
    ASSERT_TRUE(ring.Remove(site.shortId));
    EXPECT_TRUE(ring.Keys().empty());
    ASSERT_TRUE(ring.Commit());

    KeyRing reopened;
    ASSERT_TRUE(Open(reopened));
    EXPECT_TRUE(reopened.Keys().empty());
    // With its only key removed, the secret ring is written as an empty file.
    EXPECT_EQ(std::filesystem::file_size(SecretRing()), 0u);

    Result missing = ring.Remove(site.shortId);
    // The key is gone from memory too, so removing it a second time reports not found.
    EXPECT_EQ(missing.code, RNP_ERROR_KEY_NOT_FOUND);
    EXPECT_THAT(missing.text, StartsWith(RnpText(RNP_ERROR_KEY_NOT_FOUND)));
}

TEST_F(KeyRingTest, ExportIsThePublicKeyInArmour) {
    std::string armour;
    ASSERT_TRUE(ring.Export(site.shortId, armour));
    EXPECT_THAT(armour, StartsWith("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    // The block holds the public key only; PRIVATE appears nowhere in the armour.
    EXPECT_THAT(armour, Not(HasSubstr("PRIVATE")));

    std::filesystem::path file = dir / (site.shortId + ".key");
    ASSERT_TRUE(ring.ExportToFile(site.shortId, file));
    EXPECT_EQ(ReadFile(file), armour);

    // 0x01234567 matches no key, and the failed file export creates no file.
    EXPECT_EQ(ring.Export("0x01234567", armour).code, RNP_ERROR_KEY_NOT_FOUND);
    EXPECT_EQ(ring.ExportToFile("0x01234567", dir / "none.key").code, RNP_ERROR_KEY_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.key"));
}

// Importing into an empty pair, from armour and from binary key packets.
class ImportTest : public ::testing::Test {
protected:
    // Opened on a folder with no ring files, so the ring starts with no keys.
    void SetUp() override { ASSERT_TRUE(ring.Open(dir / "pubring.pgp", dir / "secring.pgp")); }
    TempDir dir;
    KeyRing ring;
    const KeyWorld& world = KeyWorld::Get();
};

TEST_F(ImportTest, ArmouredAndBinaryKeysAreAddedAsPublicKeys) {
    struct Case {
        const char* name;
        std::string buffer;
    } cases[] = {
        {"armour", world.siteArmour},
        {"binary ring", ReadFile(world.siteRings / "pubring.pgp")},
    };
    for (const Case& c : cases) {
        TempDir folder;
        KeyRing fresh;
        // A fresh ring per case, so each import starts from no keys.
        ASSERT_TRUE(fresh.Open(folder / "pubring.pgp", folder / "secring.pgp"));
        std::vector<KeyInfo> imported;
        Result result = fresh.Import(Bytes(c.buffer), &imported);
        ASSERT_TRUE(result) << c.name << ": " << result.text;
        ASSERT_EQ(imported.size(), 1u) << c.name;
        EXPECT_EQ(imported[0].fingerprint, world.site.fingerprint) << c.name;
        // Imports from either form add only public keys, even the binary ring copied from the
        // site.
        EXPECT_FALSE(imported[0].secret) << c.name;
        ASSERT_EQ(fresh.Keys().size(), 1u) << c.name;
        EXPECT_TRUE(fresh.NeedsCommit());
    }
}

TEST_F(ImportTest, InspectCountsTheKeysOfABufferWithoutTouchingTheRing) {
    std::string twoKeys = world.siteArmour + world.otherArmour;
    std::vector<KeyInfo> keys;
    // Inspect lists the keys of a buffer in the buffer's order without adding them to the ring.
    ASSERT_TRUE(ring.Inspect(Bytes(twoKeys), keys));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].userId, kSiteUser);
    EXPECT_EQ(keys[1].userId, kOtherUser);
    EXPECT_TRUE(ring.Keys().empty());
    EXPECT_FALSE(ring.NeedsCommit());

    // keys held two entries before this call; Inspect replaces them, so one is left.
    ASSERT_TRUE(ring.Inspect(Bytes(world.siteArmour), keys));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].shortId, world.site.shortId);

    std::vector<KeyInfo> imported;
    // Import takes the same two-key buffer and reports both of the keys it added.
    ASSERT_TRUE(ring.Import(Bytes(twoKeys), &imported));
    EXPECT_EQ(imported.size(), 2u);
}

TEST_F(ImportTest, BadKeyBuffersFailAndChangeNothing) {
    std::string armour = world.siteArmour;
    struct Case {
        const char* name;
        std::string buffer;
    } cases[] = {
        {"garbage", "this is not a key at all, just text\n"},
        {"empty", ""},
        {"truncated armour", armour.substr(0, armour.size() / 2)},
        {"armour without body",
         "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n-----END PGP PUBLIC KEY BLOCK-----\n"},
    };
    // Every case uses the same fixture ring, so an empty ring after each one shows that no failed
    // import left a key behind.
    for (const Case& c : cases) {
        std::vector<KeyInfo> keys;
        Result inspected = ring.Inspect(Bytes(c.buffer), keys);
        Result imported = ring.Import(Bytes(c.buffer));
        EXPECT_FALSE(inspected.ok()) << c.name;
        EXPECT_FALSE(imported.ok()) << c.name;
        EXPECT_THAT(imported.text, StartsWith(RnpText(imported.code))) << c.name;
        EXPECT_TRUE(keys.empty()) << c.name;
        EXPECT_TRUE(ring.Keys().empty()) << c.name;
    }
}

// Ring files as they may be found on a site.
TEST(KeyRingFiles, MissingOrEmptyRingsAreEmptyAndCommitCreatesThem) {
    // The first pass has no ring files at all, the second two zero-byte files; both open as an
    // empty ring, and Commit leaves the pair on disk.
    for (bool empty : {false, true}) {
        TempDir dir;
        if (empty) {
            WriteFile(dir / "pubring.pgp", "");
            WriteFile(dir / "secring.pgp", "");
        }
        KeyRing ring;
        Result result = ring.Open(dir / "pubring.pgp", dir / "secring.pgp");
        ASSERT_TRUE(result) << result.text;
        EXPECT_TRUE(ring.IsOpen());
        EXPECT_TRUE(ring.Keys().empty());
        ASSERT_TRUE(ring.Commit());
        EXPECT_THAT(FolderNames(dir.path()), ElementsAre("pubring.pgp", "secring.pgp"));
    }
}

TEST(KeyRingFiles, UnreadableRingsFailWithRnpsText) {
    const KeyWorld& world = KeyWorld::Get();
    std::string pub = ReadFile(world.siteRings / "pubring.pgp");
    std::string sec = ReadFile(world.siteRings / "secring.pgp");
    struct Case {
        const char* name;
        std::string publicRing;
        std::string secretRing;
    } cases[] = {
        {"garbage public ring", "garbage, not key packets\n", sec},
        {"garbage secret ring", pub, "garbage, not key packets\n"},
        {"truncated public ring", pub.substr(0, pub.size() / 2), sec},
        {"truncated secret ring", pub, sec.substr(0, sec.size() - 7)},
    };
    // The truncated cases cut the public ring in half or the secret ring 7 bytes short, and each
    // pair is written to a folder of its own.
    for (const Case& c : cases) {
        TempDir dir;
        WriteFile(dir / "pubring.pgp", c.publicRing);
        WriteFile(dir / "secring.pgp", c.secretRing);
        KeyRing ring;
        Result result = ring.Open(dir / "pubring.pgp", dir / "secring.pgp");
        EXPECT_FALSE(result.ok()) << c.name;
        EXPECT_THAT(result.text, StartsWith(RnpText(result.code))) << c.name;
        // A failed Open leaves the ring closed, so Commit is refused as well.
        EXPECT_FALSE(ring.IsOpen()) << c.name;
        EXPECT_FALSE(ring.Commit().ok()) << c.name;
    }
}

TEST(KeyRingFiles, MissingFolderIsAnError) {
    TempDir dir;
    KeyRing ring;
    Result result = ring.Open(dir / "no" / "pubring.pgp", dir / "no" / "secring.pgp");
    // A missing folder is reported as RNP_ERROR_ACCESS, and the text names that folder.
    EXPECT_EQ(result.code, RNP_ERROR_ACCESS);
    EXPECT_THAT(result.text, HasSubstr((dir / "no").string()));
    EXPECT_FALSE(ring.IsOpen());
}

TEST(KeyRingFiles, ClosedRingRefusesEveryOperation) {
    KeyRing ring;
    std::string armour;
    KeyInfo key;
    EXPECT_EQ(ring.Commit().code, RNP_ERROR_BAD_STATE);
    EXPECT_EQ(ring.Reload().code, RNP_ERROR_BAD_STATE);
    EXPECT_EQ(ring.Generate("x", "y", &key, kOlderKeyBits).code, RNP_ERROR_BAD_STATE);
    EXPECT_EQ(ring.Export("0x01234567", armour).code, RNP_ERROR_BAD_STATE);
    // Paths that do not exist still give RNP_ERROR_BAD_STATE, so the closed state is checked
    // before the input is.
    EXPECT_EQ(ring.Decrypt("/nonexistent", "/nonexistent.out", "y").code, RNP_ERROR_BAD_STATE);
    // On a closed ring Keys returns an empty list rather than an error.
    EXPECT_TRUE(ring.Keys().empty());
}

} // namespace
} // namespace kv::pgp::test
