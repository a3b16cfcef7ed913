// The AES collector's pieces that need no queue: the header fields, the key
// text, one decryption attempt, the header dump.
#include "client/AESDataProcessing.h"

#include "tests/lab/LabMessages.h"
#include "tests/support/LogFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using kv::test::AESHeader;
using kv::test::MakeAESMessage;

const std::string kPlain = "001|Result line one\r\n003|1234\r\nand a tail past one block";

class AESDecryptTest : public kv::test::LogFixture {
protected:
    // One attempt on a message; the plain text it gave, or nothing.
    bool Attempt(const std::string& message, const std::string& keyText,
                 std::string* plain = nullptr) {
        // The 44-byte header comes first; the encrypted data starts right after it, at bytes + 44.
        const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
        const uint32_t length = CAESDataProcessing::PlainLength(bytes);
        unsigned char* out = nullptr;
        // The call allocates the output even when the digest does not match, so it is always freed
        // with std::free and checked for null.
        const bool match =
            CAESDataProcessing::DecryptAESBlock(bytes, keyText, bytes + 44, &out, length);
        std::unique_ptr<unsigned char, decltype(&std::free)> owned(out, &std::free);
        EXPECT_NE(out, nullptr);
        // Only PlainLength bytes are kept, which drops the padding of the last block.
        if (plain && out)
            plain->assign(reinterpret_cast<char*>(out), length);
        return match;
    }
};

TEST_F(AESDecryptTest, HeaderFieldsAreLittleEndian) {
    AESHeader h;
    h.plainLength = 0x01020304;
    h.paddedLength = 0x0A0B0C0D;
    h.version = 7;
    const std::string m = MakeAESMessage(kPlain, "SITE", h);
    const auto* bytes = reinterpret_cast<const unsigned char*>(m.data());
    EXPECT_EQ(CAESDataProcessing::PlainLength(bytes), 0x01020304u);
    EXPECT_EQ(CAESDataProcessing::PaddedLength(bytes), 0x0A0B0C0Du);
    EXPECT_EQ(CAESDataProcessing::HeaderDigest(bytes), kv::test::MD5Text(kPlain));
    // Lengths round up to the next multiple of the 16-byte block. The result is wider than 32
    // bits, so 0xFFFFFFFF gives 0x100000000 and does not wrap to 0.
    EXPECT_EQ(CAESDataProcessing::Padded(20), 32u);
    EXPECT_EQ(CAESDataProcessing::Padded(32), 32u);
    EXPECT_EQ(CAESDataProcessing::Padded(0xFFFFFFFFu), 0x100000000ull);
}

// The key text is cut to 32 characters or filled with '0' to 32; only its
// first 16 characters are the key.
TEST_F(AESDecryptTest, KeyTextIsCutOrFilledToThirtyTwo) {
    struct Case {
        std::string encryptedWith;
        std::string keyText;
        bool warned;
    };
    // With 32 'K's the text is already 32 long and no warning is given. The 40- and 76-character
    // texts are longer than 32, so they are cut and warned about. Each one still decrypts with its
    // first 16 characters.
    const Case cases[] = {
        // site of 7 and key id of 2: the key is those 9 and seven '0'
        {"ABCDEFG12" + std::string(7, '0'), "ABCDEFG12", false},
        {std::string(32, 'K'), std::string(32, 'K'), false},
        {std::string(16, 'L'), std::string(16, 'L') + std::string(24, 'x'), true},
        // longer than any key text buffer: cut all the same
        {std::string(16, 'M'), std::string(16, 'M') + std::string(60, 'y'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyText);
        std::string plain;
        EXPECT_TRUE(Attempt(MakeAESMessage(kPlain, c.encryptedWith), c.keyText, &plain));
        EXPECT_EQ(plain, kPlain);
        EXPECT_EQ(logHas("Key size warning - ignoring extra bytes"), c.warned);
    }
    // The log is shared across all cases, and every case checked the digest.
    EXPECT_TRUE(logHas("Source Hash matches Decryption hash"));
}

TEST_F(AESDecryptTest, TheKeyNeverReachesTheLog) {
    Attempt(MakeAESMessage(kPlain, "SECRETKEY"), "SECRETKEY");
    // The key appears only as 32 asterisks, the length after cutting or filling.
    EXPECT_TRUE(logHas("Key [" + std::string(32, '*') + "]"));
    EXPECT_EQ(logText().find("SECRETKEY"), std::string::npos);
}

TEST_F(AESDecryptTest, PartialLastBlockIsAnnounced) {
    Attempt(MakeAESMessage(std::string(32, 'a'), "K"), "K");
    // A message that fills whole blocks logs no block count at all. 20 bytes need 2 blocks, that
    // is 32 bytes of buffer.
    EXPECT_EQ(logText().find("Blocks ["), std::string::npos);
    std::string plain;
    EXPECT_TRUE(Attempt(MakeAESMessage(std::string(20, 'b'), "K"), "K", &plain));
    EXPECT_TRUE(logHas("Blocks [2]   Buff space [32]"));
    EXPECT_EQ(plain, std::string(20, 'b'));
}

// The digest comparison is case-sensitive: a lower-cased copy of the right digest fails even with
// the right key.
TEST_F(AESDecryptTest, WrongKeyOrLowerCaseDigestNeverMatches) {
    EXPECT_FALSE(Attempt(MakeAESMessage(kPlain, "RIGHT"), "WRONG"));
    EXPECT_TRUE(logHas("WARNING - hash match failed"));
    AESHeader lower;
    lower.digest = kv::test::MD5Text(kPlain);
    for (char& c : lower.digest)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(Attempt(MakeAESMessage(kPlain, "RIGHT", lower), "RIGHT"));
}

TEST_F(AESDecryptTest, HeaderDumpShowsTheFields) {
    AESHeader h;
    h.version = 3;
    const std::string m = MakeAESMessage(std::string(20, 'c'), "K", h);
    testing::internal::CaptureStdout();
    CAESDataProcessing::DumpHeader(reinterpret_cast<const unsigned char*>(m.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Header Dump\n===========\nFile length     20\nPadded length   32\n"
              "Version         3\nMD5 Digest      " +
                  kv::test::MD5Text(std::string(20, 'c')) + "\n");
}

// Every header byte after the length is 'F', so the digest field has no ending zero. The digest
// read stops at 33 characters, inside the 44-byte header.
TEST_F(AESDecryptTest, DigestWithoutItsZeroByteIsReadNoFurtherThanTheHeader) {
    std::string header(44, 'F');
    header[0] = 16;
    header[1] = header[2] = header[3] = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    EXPECT_EQ(CAESDataProcessing::HeaderDigest(bytes), std::string(33, 'F'));
}

} // namespace
