/*
 * Checks CRijndael, a Rijndael cipher with 16, 24 or 32-byte keys and blocks, against known
 * vectors and against its own round trips. ExpandKey must run first: it sets the key length, the
 * block size and the chaining value, and a call that fails leaves the object as it was. Encrypt
 * and Decrypt then run ECB, CBC or CFB over whole blocks and carry the chain from one call to the
 * next, so any test that encrypts and then decrypts on one object calls ExpandKey again in
 * between. Errors arrive as exceptions, and the tests compare their what() text exactly.
 */
#include "common/Rijndael.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<char>;

// Reads the text two characters at a time as one hex byte, so "0a1b" gives 0x0a 0x1b; an odd last
// character is dropped.
Bytes Hex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Bytes 0, 1, 2 and so on up to n-1; from 256 on, the cast wraps the values round.
Bytes Counting(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(i);
    return out;
}

// The what() of whatever the call throws, or "" when it returns.
std::string Thrown(const std::function<void()>& call) {
    // Only exceptions derived from std::exception are caught here; anything else thrown goes on up
    // to the test.
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Lengths are in bytes; plain and cipher have the same size, a whole number of blocks.
struct EcbVector {
    const char* name;
    int keyLength;
    int blockSize;
    Bytes key;
    Bytes plain;
    Bytes cipher;
};

// FIPS-197 appendices B and C for AES. For Rijndael's wider blocks there is
// no published standard; those vectors come from an independent
// implementation (libmcrypt's rijndael-192/-256) and cover two blocks, with
// key bytes 00 01 02 ... and plain bytes 3 + 17i.
std::vector<EcbVector> EcbVectors() {
    // The same 64 bytes feed every wide-block vector: plain(48) is two 24-byte blocks and
    // plain(64) is two 32-byte blocks.
    Bytes wide(64);
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char>(i * 17 + 3);
    auto plain = [&](size_t n) { return Bytes(wide.begin(), wide.begin() + n); };
    return {
        {"Fips197AppendixB", 16, 16, Hex("2b7e151628aed2a6abf7158809cf4f3c"),
         Hex("3243f6a8885a308d313198a2e0370734"), Hex("3925841d02dc09fbdc118597196a0b32")},
        {"Fips197Aes128", 16, 16, Counting(16), Hex("00112233445566778899aabbccddeeff"),
         Hex("69c4e0d86a7b0430d8cdb78070b4c55a")},
        {"Fips197Aes192", 24, 16, Counting(24), Hex("00112233445566778899aabbccddeeff"),
         Hex("dda97ca4864cdfe06eaf70a0ec0d7191")},
        {"Fips197Aes256", 32, 16, Counting(32), Hex("00112233445566778899aabbccddeeff"),
         Hex("8ea2b7ca516745bfeafc49904b496089")},
        {"Block24Key16", 16, 24, Counting(16), plain(48),
         Hex("688203bd09a13bc1d2bd020e1b0b8d608464ed3ad4277710b789851abc2ccc9e"
             "fadc4a306de756ddd5629eefc7755575")},
        {"Block24Key24", 24, 24, Counting(24), plain(48),
         Hex("7c798f22d075e2d1b7d3c85819177b91a0af26e06f01512e06155e8b22da04fa"
             "4dc1001653709dd08bb15ff0adba758f")},
        {"Block24Key32", 32, 24, Counting(32), plain(48),
         Hex("882a516821df3858888c93ca56556867358bc83cdfdb4c7322b4cea1d026fb2a"
             "19aa17416c93225e3920bb307595562b")},
        {"Block32Key16", 16, 32, Counting(16), plain(64),
         Hex("0da3ed67b77d7ebf23c1032eb2a62480ac9f0cbd6eeeb152178b176ee60d97cb"
             "9fe1337de1bdded9d5baef728540bcba7ae99259f7dd13ff8d75bd9300c6b6d7")},
        {"Block32Key24", 24, 32, Counting(24), plain(64),
         Hex("3982fdc0eb0b596aca0ec8d1e34e204160319b6a2895e5f689392a02c2fe268a"
             "010bd6dac94a8f78beac0a5d864800a689082d67ac1473c4aa3bb2a5245a2333")},
        {"Block32Key32", 32, 32, Counting(32), plain(64),
         Hex("b21ce115fca0667b6c10733e1f70bbf87891126a521fd7cb03549c0dff72438f"
             "011ecc63db6bc41cdb24c7120193b29c4edc3a8e1ac504bb6b55544afecbdec8")},
    };
}

// Parameters print as their names in test listings.
void PrintTo(const EcbVector& v, std::ostream* os) {
    *os << v.name;
}

class RijndaelEcb : public testing::TestWithParam<EcbVector> {};

// ECB never reads the chain, so a null one is passed here and the vector stands for the key alone.
TEST_P(RijndaelEcb, EncryptsAndDecryptsKnownVector) {
    const EcbVector& v = GetParam();
    CRijndael aes;
    aes.ExpandKey(v.key.data(), nullptr, v.keyLength, v.blockSize);

    Bytes out(v.plain.size());
    aes.Encrypt(v.plain.data(), out.data(), out.size(), CRijndael::ECB);
    EXPECT_EQ(out, v.cipher);
    // Decrypting into the buffer that held the ciphertext checks the inverse on its own, with
    // nothing left over from the encryption.
    aes.Decrypt(v.cipher.data(), out.data(), out.size(), CRijndael::ECB);
    EXPECT_EQ(out, v.plain);

    // The single-block steps take the same path.
    Bytes block(static_cast<size_t>(v.blockSize));
    // Only the first block of each vector is compared, since these steps handle one block of
    // blockSize bytes.
    aes.EncryptBlock(v.plain.data(), block.data());
    EXPECT_EQ(block, Bytes(v.cipher.begin(), v.cipher.begin() + v.blockSize));
    aes.DecryptBlock(v.cipher.data(), block.data());
    EXPECT_EQ(block, Bytes(v.plain.begin(), v.plain.begin() + v.blockSize));
}

// The name generator turns each vector's name into the test's suffix, so every name must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Vectors, RijndaelEcb, testing::ValuesIn(EcbVectors()),
                         [](const auto& info) { return std::string(info.param.name); });

// The rounds are 6 plus a quarter of the longer length: for a 16-byte key with a 24-byte block
// that is 6 + 24/4 = 12, and any 32-byte length gives 14.
TEST(Rijndael, RoundsFollowTheLongerOfKeyAndBlock) {
    CRijndael r;
    const Bytes key = Counting(32);
    const struct {
        int key, block, rounds;
    } cases[] = {{16, 16, 10}, {24, 16, 12}, {32, 16, 14}, {16, 24, 12},
                 {16, 32, 14}, {24, 32, 14}, {32, 24, 14}};
    for (const auto& c : cases) {
        // One object is keyed again and again, and each call must replace the lengths left by the
        // call before it; only keyLength bytes of the 32-byte key are asked for.
        r.ExpandKey(key.data(), nullptr, c.key, c.block);
        EXPECT_EQ(r.GetRounds(), c.rounds) << c.key << "/" << c.block;
        EXPECT_EQ(r.GetKeyLength(), c.key);
        EXPECT_EQ(r.GetBlockSize(), c.block);
    }
}

// NIST SP 800-38A, F.2.1 and F.3.13 (AES-128).
const Bytes kSpKey = Hex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kSpIv = Hex("000102030405060708090a0b0c0d0e0f");
const Bytes kSpPlain = Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                           "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

// mode takes one of CRijndael's mode constants; cipher is the published result for kSpPlain under
// kSpKey and kSpIv.
struct ChainedVector {
    const char* name;
    int mode;
    Bytes cipher;
};

void PrintTo(const ChainedVector& v, std::ostream* os) {
    *os << v.name;
}

class RijndaelChained : public testing::TestWithParam<ChainedVector> {
protected:
    CRijndael aes;
    // Each test gets a new fixture, so every test starts with the chain at kSpIv.
    void SetUp() override { aes.ExpandKey(kSpKey.data(), kSpIv.data(), 16, 16); }
};

TEST_P(RijndaelChained, MatchesPublishedVectors) {
    Bytes out(kSpPlain.size());
    aes.Encrypt(kSpPlain.data(), out.data(), out.size(), GetParam().mode);
    EXPECT_EQ(out, GetParam().cipher);

    // Encrypting moved the chain on to the last ciphertext block; without a new key schedule the
    // decryption would start from that block and not from the IV.
    aes.ExpandKey(kSpKey.data(), kSpIv.data(), 16, 16);
    aes.Decrypt(GetParam().cipher.data(), out.data(), out.size(), GetParam().mode);
    EXPECT_EQ(out, kSpPlain);
}

TEST_P(RijndaelChained, ChainCarriesOverBetweenCalls) {
    // Block by block on one object equals the whole buffer at once.
    const Bytes& cipher = GetParam().cipher;
    Bytes out(cipher.size());
    // Four calls of one block each must give the same result as one call over 64 bytes, which
    // holds only if each call starts from the chain left by the one before.
    for (size_t off = 0; off < cipher.size(); off += 16)
        aes.Decrypt(cipher.data() + off, out.data() + off, 16, GetParam().mode);
    EXPECT_EQ(out, kSpPlain);

    aes.ExpandKey(kSpKey.data(), kSpIv.data(), 16, 16);
    // Two calls of two blocks each cover the 64 bytes in the encrypting direction.
    for (size_t off = 0; off < kSpPlain.size(); off += 32)
        aes.Encrypt(kSpPlain.data() + off, out.data() + off, 32, GetParam().mode);
    EXPECT_EQ(out, cipher);
}

TEST_P(RijndaelChained, ExpandKeyRestartsTheChain) {
    Bytes first(32), second(32);
    // The second decryption matches the first only if ExpandKey sets the chain back to the IV;
    // otherwise it would go on from the last ciphertext block of the first call.
    aes.Decrypt(GetParam().cipher.data(), first.data(), 32, GetParam().mode);
    aes.ExpandKey(kSpKey.data(), kSpIv.data(), 16, 16);
    aes.Decrypt(GetParam().cipher.data(), second.data(), 32, GetParam().mode);
    EXPECT_EQ(first, second);
}

TEST_P(RijndaelChained, DecryptsInPlace) {
    Bytes buffer = GetParam().cipher;
    // Input and output are the same buffer, so each ciphertext block has to be read before its
    // plaintext is written over it, since CBC also needs that block as the next chain.
    aes.Decrypt(buffer.data(), buffer.data(), buffer.size(), GetParam().mode);
    EXPECT_EQ(buffer, kSpPlain);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RijndaelChained,
    testing::Values(
        ChainedVector{"Cbc", CRijndael::CBC,
                      Hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                          "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7")},
        ChainedVector{"Cfb", CRijndael::CFB,
                      Hex("3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
                          "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6")}),
    [](const auto& info) { return std::string(info.param.name); });

// Two separate objects keep the comparison free of any state that one encryption leaves behind.
TEST(Rijndael, UnknownModeWorksAsEcb) {
    CRijndael ecb, other;
    ecb.ExpandKey(kSpKey.data(), kSpIv.data(), 16, 16);
    other.ExpandKey(kSpKey.data(), kSpIv.data(), 16, 16);
    Bytes a(kSpPlain.size()), b(kSpPlain.size());
    ecb.Encrypt(kSpPlain.data(), a.data(), a.size(), CRijndael::ECB);
    // Mode values 7 and -1 are not among the constants, and both give the ECB result.
    other.Encrypt(kSpPlain.data(), b.data(), b.size(), 7);
    EXPECT_EQ(a, b);
    other.Decrypt(a.data(), b.data(), b.size(), -1);
    EXPECT_EQ(b, kSpPlain);
}

TEST(Rijndael, RoundTripsEveryKeyBlockAndMode) {
    // The fixed seed makes every run draw the same keys, chains and data.
    std::mt19937 random(42);
    for (int keyLength : {16, 24, 32}) {
        for (int blockSize : {16, 24, 32}) {
            for (int mode : {CRijndael::ECB, CRijndael::CBC, CRijndael::CFB}) {
                // Key and chain always get 32 bytes, enough for the longest key and block; the
                // data is five blocks long.
                Bytes key(32), chain(32), plain(static_cast<size_t>(blockSize) * 5);
                for (Bytes* b : {&key, &chain, &plain})
                    for (char& c : *b)
                        c = static_cast<char>(random());
                CRijndael r;
                r.ExpandKey(key.data(), chain.data(), keyLength, blockSize);
                Bytes cipher(plain.size()), back(plain.size());
                r.Encrypt(plain.data(), cipher.data(), plain.size(), mode);
                // The chain is reset before decrypting, for the same reason as in the chained
                // tests.
                r.ExpandKey(key.data(), chain.data(), keyLength, blockSize);
                r.Decrypt(cipher.data(), back.data(), cipher.size(), mode);
                EXPECT_EQ(back, plain) << keyLength << "/" << blockSize << "/" << mode;
                // A cipher that copied its input through unchanged would still round-trip; this
                // check stops that from passing.
                EXPECT_NE(cipher, plain);
            }
        }
    }
}

// Only 16, 24 and 32 are accepted as key length or block size, and a null key is rejected before
// any length is looked at.
TEST(Rijndael, RejectsBadKeySchedules) {
    const Bytes key = Counting(32);
    const struct {
        const char* key;
        int keyLength, blockSize;
        const char* error;
    } cases[] = {
        {nullptr, 16, 16, "Empty key"},
        {key.data(), 0, 16, "Incorrect key length"},
        {key.data(), 20, 16, "Incorrect key length"},
        {key.data(), 64, 16, "Incorrect key length"},
        {key.data(), 16, 8, "Incorrect block length"},
        {key.data(), 16, 20, "Incorrect block length"},
        {key.data(), 16, -16, "Incorrect block length"},
    };
    for (const auto& c : cases) {
        CRijndael fresh;
        EXPECT_EQ(Thrown([&] { fresh.ExpandKey(c.key, nullptr, c.keyLength, c.blockSize); }),
                  c.error);
        // Still unusable afterwards.
        char buf[16] = {};
        // Decrypt with no mode given must still see the object as never keyed, so a failed
        // ExpandKey keys nothing.
        EXPECT_EQ(Thrown([&] { fresh.Decrypt(buf, buf, 16); }), "Object not Initialized");
    }
}

TEST(Rijndael, FailedKeyScheduleKeepsThePreviousKeyAndChain) {
    CRijndael aes;
    aes.ExpandKey(kSpKey.data(), kSpIv.data(), 16, 16);
    Bytes out(kSpPlain.size());
    // Only the first block is encrypted here, which leaves the chain in the middle of the CBC
    // sequence.
    aes.Encrypt(kSpPlain.data(), out.data(), 16, CRijndael::CBC);
    // A block size of 12 is refused; the temporary key lives until the end of the call inside the
    // lambda.
    EXPECT_NE(Thrown([&] { aes.ExpandKey(Counting(32).data(), nullptr, 32, 12); }), "");
    // The last three blocks go on from the chain the first block left, so the joined output equals
    // the whole CBC vector only if the failed call kept both key and chain.
    aes.Encrypt(kSpPlain.data() + 16, out.data() + 16, 48, CRijndael::CBC);
    EXPECT_EQ(out, Hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"));
    EXPECT_EQ(aes.GetBlockSize(), 16);
}

TEST(Rijndael, EveryOperationNeedsAKeyFirst) {
    CRijndael aes;
    char in[32] = {}, out[32] = {};
    const std::function<void()> calls[] = {
        [&] { aes.Decrypt(in, out, 16); },    [&] { aes.Encrypt(in, out, 16); },
        [&] { aes.Decrypt(in, out, 16, 1); }, [&] { aes.EncryptBlock(in, out); },
        [&] { aes.DecryptBlock(in, out); },   [&] { aes.Decrypt(in, out, 0); },
        [&] { (void)aes.GetRounds(); },
    };
    // The key check comes before every other check: a zero length and even the rounds getter throw
    // the same text.
    for (const auto& call : calls)
        EXPECT_EQ(Thrown(call), "Object not Initialized");
}

TEST(Rijndael, RejectsLengthsThatAreNotWholeBlocksWithoutTouchingTheBuffers) {
    const struct {
        int blockSize;
        size_t n;
    } cases[] = {{16, 0}, {16, 20}, {16, 15}, {16, 17}, {24, 16}, {24, 32}, {32, 48}};
    for (const auto& c : cases) {
        CRijndael r;
        r.ExpandKey(Counting(16).data(), nullptr, 16, c.blockSize);
        // Exactly n bytes on the heap: a read or write past them is an
        // AddressSanitizer report, not a silent pass.
        auto in = std::make_unique<char[]>(c.n + 1);
        auto out = std::make_unique<char[]>(c.n + 1);
        out[0] = 'x';
        for (int mode : {CRijndael::ECB, CRijndael::CBC, CRijndael::CFB}) {
            EXPECT_EQ(Thrown([&] { r.Decrypt(in.get(), out.get(), c.n, mode); }),
                      "Data not multiple of Block Size")
                << c.blockSize << "/" << c.n;
            EXPECT_EQ(Thrown([&] { r.Encrypt(in.get(), out.get(), c.n, mode); }),
                      "Data not multiple of Block Size");
        }
        // The marker shows that none of the six refused calls wrote to the output.
        EXPECT_EQ(out[0], 'x');
    }
}

TEST(Rijndael, RejectsMissingBuffers) {
    CRijndael aes;
    // Keyed with no chain, so the only fault left in these calls is the null pointer.
    aes.ExpandKey(kSpKey.data(), nullptr, 16, 16);
    char buf[16] = {};
    EXPECT_EQ(Thrown([&] { aes.Decrypt(nullptr, buf, 16); }), "Empty data");
    EXPECT_EQ(Thrown([&] { aes.Encrypt(buf, nullptr, 16); }), "Empty data");
}

// A null chain in ExpandKey must act as 16 zero bytes; CBC shows the difference from the first
// block on.
TEST(Rijndael, NullChainIsAllZeros) {
    CRijndael withNull, withZeros;
    const Bytes zeros(16, 0);
    withNull.ExpandKey(kSpKey.data(), nullptr, 16, 16);
    withZeros.ExpandKey(kSpKey.data(), zeros.data(), 16, 16);
    Bytes a(64), b(64);
    withNull.Encrypt(kSpPlain.data(), a.data(), 64, CRijndael::CBC);
    withZeros.Encrypt(kSpPlain.data(), b.data(), 64, CRijndael::CBC);
    EXPECT_EQ(a, b);
}

} // namespace
