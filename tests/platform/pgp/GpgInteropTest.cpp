/*
 * Checks that KeyRing and GnuPG read each other's messages and keys in both directions. The
 * fixture opens a copy of the site's rings. GpgEncrypted exports the site's public key through
 * KeyRing, imports it into gpg through the shared Gpg helper, and has gpg encrypt the plain text
 * to it with extra options. The tests then decrypt with KeyRing, import a key that gpg exported,
 * or encrypt with KeyRing for gpg to decrypt.
 */
#include "platform/pgp/KeyRing.h"
#include "tests/platform/pgp/PgpTestWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kv::pgp::test {
namespace {

// GnuPG on the other end, in both directions.
class GpgInteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        KeyWorld::CopyRings(KeyWorld::Get().siteRings, rings.path());
        ASSERT_TRUE(ring.Open(rings / "pubring.pgp", rings / "secring.pgp"));
    }
    // gpg encrypts the plain text to the site's key, exported by the layer.
    std::filesystem::path GpgEncrypted(const std::string& extraOptions) {
        std::string armour;
        EXPECT_TRUE(ring.Export(site.shortId, armour));
        WriteFile(work / "site.asc", armour);
        EXPECT_EQ(gpg.Run("--import '" + (work / "site.asc").string() + "'"), 0);
        WriteFile(work / "plain.txt", plain);
        std::filesystem::path message = work / "message.gpg";
        // --trust-model always lets gpg encrypt to the imported key even though nothing certifies
        // it, and --yes overwrites a message.gpg left by an earlier call in the same test.
        EXPECT_EQ(gpg.Run("--yes --trust-model always " + extraOptions + " -r " + site.longId +
                          " -o '" + message.string() + "' -e '" + (work / "plain.txt").string() +
                          "'"),
                  0);
        return message;
    }

    Gpg& gpg = Gpg::Get();
    const KeyInfo& site = KeyWorld::Get().site;
    const std::string plain = "PID|1||4711^^^LAB||Doe^Jane\r\n";
    TempDir rings, work;
    KeyRing ring;
};

TEST_F(GpgInteropTest, GpgMessageToOurExportedKeyDecrypts) {
    // Covers binary, ASCII-armoured, and signed by the lab key held in gpg; each pass reimports
    // the site key and overwrites message.gpg and result.txt.
    for (const char* options : {"", "--armor", "--sign --local-user lab@example.org"}) {
        std::filesystem::path message = GpgEncrypted(options);
        DecryptInfo info;
        Result result = ring.Decrypt(message, work / "result.txt", kPassPhrase, &info);
        ASSERT_TRUE(result) << options << ": " << result.text;
        EXPECT_EQ(ReadFile(work / "result.txt"), plain) << options;
        EXPECT_TRUE(info.integrityProtected) << options;
        EXPECT_TRUE(info.warning.empty()) << options;
    }
}

// Peers may still send messages without a modification detection code; they
// are decrypted, and the caller is told so it can log a warning.
TEST_F(GpgInteropTest, MessageWithoutIntegrityProtectionDecryptsWithAWarning) {
    // --rfc2440 with CAST5 has gpg leave out the modification detection code, so the decrypt
    // reports mode cfb and no integrity protection.
    std::filesystem::path message = GpgEncrypted("--rfc2440 --cipher-algo CAST5");
    DecryptInfo info;
    Result result = ring.Decrypt(message, work / "result.txt", kPassPhrase, &info);
    ASSERT_TRUE(result) << result.text;
    EXPECT_EQ(ReadFile(work / "result.txt"), plain);
    EXPECT_TRUE(info.encrypted);
    EXPECT_FALSE(info.integrityProtected);
    EXPECT_EQ(info.mode, "cfb");
    EXPECT_FALSE(info.warning.empty());
}

// A message that is only packed, not encrypted, still yields its content;
// the warning tells the caller that it travelled in the clear.
TEST_F(GpgInteropTest, UnencryptedMessageIsUnpackedWithAWarning) {
    WriteFile(work / "plain.txt", plain);
    // --store packs the file as literal data without encryption, so DecryptInfo reports encrypted
    // as false.
    ASSERT_EQ(gpg.Run("--yes -o '" + (work / "stored.gpg").string() + "' --store '" +
                      (work / "plain.txt").string() + "'"),
              0);
    DecryptInfo info;
    Result result = ring.Decrypt(work / "stored.gpg", work / "result.txt", kPassPhrase, &info);
    ASSERT_TRUE(result) << result.text;
    EXPECT_EQ(ReadFile(work / "result.txt"), plain);
    EXPECT_FALSE(info.encrypted);
    EXPECT_FALSE(info.warning.empty());
}

TEST_F(GpgInteropTest, KeyExportedByGpgIsImportedAndListed) {
    for (const char* format : {"--armor", ""}) {
        TempDir folder;
        KeyRing fresh;
        ASSERT_TRUE(fresh.Open(folder / "pubring.pgp", folder / "secring.pgp"));
        // An empty format gives gpg's binary export, and --armor gives the ASCII one.
        std::string exported = gpg.Output(std::string("--export ") + format + " lab@example.org");
        ASSERT_FALSE(exported.empty());
        Result result = fresh.Import(Bytes(exported));
        ASSERT_TRUE(result) << format << ": " << result.text;
        std::vector<KeyInfo> keys = fresh.Keys();
        ASSERT_EQ(keys.size(), 1u) << format;
        EXPECT_EQ(keys[0].longId, gpg.labLongId) << format;
        EXPECT_EQ(keys[0].userId, "Lab <lab@example.org>") << format;
        // A 1024-bit key of algorithm 1, which OpenPGP assigns to RSA, imported without its secret
        // part.
        EXPECT_EQ(keys[0].bits, 1024u) << format;
        EXPECT_EQ(keys[0].algorithmId, 1) << format;
        EXPECT_FALSE(keys[0].secret) << format;
    }
}

TEST_F(GpgInteropTest, OurMessageToAGpgKeyDecryptsWithGpg) {
    ASSERT_TRUE(ring.Import(Bytes(gpg.Output("--export --armor lab@example.org"))));
    WriteFile(work / "plain.txt", plain);
    // Encrypts to the lab key's long id, which the ring holds only as an imported public key.
    ASSERT_TRUE(ring.Encrypt(work / "plain.txt", work / "m.asc", {gpg.labLongId}));
    // Loopback pinentry with an empty pass phrase lets gpg use the lab secret key without
    // prompting.
    ASSERT_EQ(gpg.Run("--pinentry-mode loopback --passphrase '' -o '" +
                      (work / "out.txt").string() + "' -d '" + (work / "m.asc").string() + "'"),
              0);
    EXPECT_EQ(ReadFile(work / "out.txt"), plain);
}

} // namespace
} // namespace kv::pgp::test
