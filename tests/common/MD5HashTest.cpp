/*
 * Checks CMD5Hash against known digests through both one-shot DigestText forms (C string, and
 * pointer plus length), which write 32 uppercase hex characters. It also checks the streaming
 * Init, Update and Final sequence, whose 16 raw bytes Hex turns into the same text. The cases
 * cover lengths near a block edge, input split at many points, reuse after Final without Init,
 * embedded zero bytes and null arguments.
 */
#include "common/MD5Hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Uses the length form, so embedded zero bytes count; the zeroed 33rd char ends the string because
// DigestText writes only 32.
std::string Digest(const std::string& data) {
    CMD5Hash md5;
    char text[33] = {};
    md5.DigestText(data.data(), data.size(), text);
    return text;
}

// Uppercase, high nibble first, to match DigestText; byte 0x9A gives "9A".
std::string Hex(const unsigned char (&digest)[16]) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string Repeat(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

struct Case {
    std::string data;
    const char* digest;
};

TEST(MD5Hash, Rfc1321TestSuite) {
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {Repeat("1234567890", 8), "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    CMD5Hash md5; // one object for all: each call starts afresh
    for (const Case& c : cases) {
        char text[33] = {};
        md5.DigestText(c.data.c_str(), text);
        EXPECT_STREQ(text, c.digest) << '"' << c.data << '"';
        // Clearing makes the length form write every character itself, so the first call's correct
        // text cannot hide a second call that wrote nothing.
        std::memset(text, 0, sizeof text);
        md5.DigestText(c.data.data(), c.data.size(), text);
        EXPECT_STREQ(text, c.digest);
    }
}

TEST(MD5Hash, LengthsAroundThePaddingBoundary) {
    // 55 bytes still take the length in the same block, 56 need another.
    const struct {
        size_t n;
        const char* digest;
    } cases[] = {
        {55, "EF1772B6DFF9A122358552954AD0DF65"},  {56, "3B0C8AC703F828B04C6C197006D17218"},
        {63, "B06521F39153D618550606BE297466D5"},  {64, "014842D480B571495A4A0363793F7367"},
        {65, "C743A45E0D2E6A95CB859ADAE0248435"},  {119, "8A7BD0732ED6A28CE75F6DABC90E1613"},
        {120, "5F61C0CCAD4CAC44C75FF505E1F1E537"}, {1000000, "7707D6AE4E027C70EEA2A935C2296F21"},
    };
    // 119 and 120 repeat the 55/56 edge in the second block (119 + 1 + 8 = 128), and a million
    // bytes runs through many blocks.
    for (const auto& c : cases)
        EXPECT_EQ(Digest(std::string(c.n, 'a')), c.digest) << c.n;
}

TEST(MD5Hash, UpdateInPiecesEqualsOneShot) {
    std::string data;
    for (int i = 0; i < 300; ++i)
        data += static_cast<char>(i * 31 + 7);
    const std::string whole = Digest(data);
    CMD5Hash md5;
    // split takes 0, 13, ..., 299; each pass hashes a prefix, one byte, then the rest, with empty
    // pieces at the edges.
    for (size_t split = 0; split <= data.size(); split += 13) {
        md5.Init();
        const auto* p = reinterpret_cast<const unsigned char*>(data.data());
        md5.Update(p, split);
        md5.Update(p + split, 1 < data.size() - split ? 1 : data.size() - split);
        if (split + 1 < data.size())
            md5.Update(p + split + 1, data.size() - split - 1);
        unsigned char digest[16];
        md5.Final(digest);
        EXPECT_EQ(Hex(digest), whole) << split;
    }
}

TEST(MD5Hash, ReadyWithoutInitAndAgainAfterFinal) {
    CMD5Hash md5;
    unsigned char digest[16];
    // No Init first: a new object must already be ready, and Final must leave it ready again, so
    // the second digest covers only "a".
    md5.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
    md5.Final(digest);
    EXPECT_EQ(Hex(digest), "900150983CD24FB0D6963F7D28E17F72");
    md5.Update(reinterpret_cast<const unsigned char*>("a"), 1);
    md5.Final(digest);
    EXPECT_EQ(Hex(digest), "0CC175B9C0F1B6A831C399E269772661");
}

TEST(MD5Hash, DigestTextWritesExactly32CharactersAndNoTerminator) {
    CMD5Hash md5;
    char text[40];
    std::memset(text, '#', sizeof text);
    md5.DigestText("abc", text);
    EXPECT_EQ(std::string(text, 32), "900150983CD24FB0D6963F7D28E17F72");
    // The fill byte still at text[32] shows no terminator was written.
    EXPECT_EQ(text[32], '#');
}

TEST(MD5Hash, CountsBytesPastAZeroWhenGivenALength) {
    const char data[] = {'a', '\0', 'b'};
    EXPECT_NE(Digest(std::string(data, 3)), Digest("a"));
    CMD5Hash md5;
    char text[33] = {};
    md5.DigestText(data, text); // the string form stops at the zero
    EXPECT_STREQ(text, "0CC175B9C0F1B6A831C399E269772661");
}

TEST(MD5Hash, NullArgumentsAreHarmless) {
    CMD5Hash md5;
    char text[33] = {};
    // A null input hashes as empty; a null output must leave nothing behind, since Final after the
    // null Update still gives the empty digest.
    md5.DigestText(nullptr, text);
    EXPECT_STREQ(text, "D41D8CD98F00B204E9800998ECF8427E");
    md5.DigestText("abc", nullptr);
    md5.Update(nullptr, 5);
    unsigned char digest[16];
    md5.Final(digest);
    EXPECT_EQ(Hex(digest), "D41D8CD98F00B204E9800998ECF8427E");
}

} // namespace
