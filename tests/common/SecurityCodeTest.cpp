/*
 * Tests CSecurityCode, which makes random codes of four hyphen-separated upper-case hex groups and
 * answers a challenge of that shape. MakeCode is static and hands back text in one buffer that the
 * next call writes over. ParseCode takes the challenge and stores it for ExpectedResponse and
 * CheckResponse; until a challenge of the right length has been parsed, nothing passes the check,
 * and a refused challenge keeps the one stored before.
 */
#include "common/SecurityCode.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <string>

namespace {

// 16 hex digits plus three hyphens make the 19 characters that the tests expect.
const std::regex kCodeForm("[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}");

TEST(SecurityCode, MakesCodesOfFourUpperCaseHexGroups) {
    for (int i = 0; i < 200; ++i) {
        const std::string code = CSecurityCode::MakeCode();
        EXPECT_EQ(code.size(), 19u);
        EXPECT_TRUE(std::regex_match(code, kCodeForm)) << code;
    }
}

TEST(SecurityCode, CodesMadeInTheSameSecondDiffer) {
    // The code becomes a key pass phrase: it must not follow from the clock.
    std::set<std::string> codes;
    for (int i = 0; i < 100; ++i)
        codes.insert(CSecurityCode::MakeCode());
    // A set holds each distinct code once, so 100 entries means no two of the 100 codes were
    // alike.
    EXPECT_EQ(codes.size(), 100u);
}

// Both calls return the same pointer, so a caller that needs a code to last must copy it before
// the next call, as firstText does.
TEST(SecurityCode, NextCodeOverwritesTheSameBuffer) {
    const char* first = CSecurityCode::MakeCode();
    const std::string firstText = first;
    const char* second = CSecurityCode::MakeCode();
    EXPECT_EQ(first, second);
    EXPECT_NE(firstText, second);
}

// For a challenge of 19 characters the result is the value of the last group, read until the first
// character that is not hex; for any other length it is that length, and null gives 0.
TEST(SecurityCode, ParseReturnsTheLastGroupOrTheWrongLength) {
    CSecurityCode sc;
    EXPECT_EQ(sc.ParseCode("0000-0000-0000-ABCD"), 0xABCD);
    EXPECT_EQ(sc.ParseCode("FFFF-FFFF-FFFF-0013"), 0x13);
    EXPECT_EQ(sc.ParseCode("1234-5678-9abc-def0"), 0xDEF0);
    EXPECT_EQ(sc.ParseCode("0000-0000-0000-12G4"), 0x12); // stops at the non-hex digit
    EXPECT_EQ(sc.ParseCode("0000-0000-0000-ABC"), 18);
    EXPECT_EQ(sc.ParseCode("0000-0000-0000-ABCDE"), 20);
    EXPECT_EQ(sc.ParseCode(""), 0);
    EXPECT_EQ(sc.ParseCode(nullptr), 0);
}

TEST(SecurityCode, RefusedChallengeKeepsThePreviousOne) {
    CSecurityCode sc;
    sc.ParseCode("1234-5678-9ABC-DEF0");
    const std::string expected = sc.ExpectedResponse();
    // Each of these has the wrong length, 18, 20 or 0 characters, so none of them replaces the
    // stored challenge.
    for (const char* bad : {"1111-2222-3333-444", "1111-2222-3333-44445", ""})
        sc.ParseCode(bad);
    EXPECT_EQ(sc.ExpectedResponse(), expected);
    EXPECT_TRUE(sc.CheckResponse(expected.c_str()));
}

TEST(SecurityCode, ResponseIsFourHexGroupsInReverseGroupOrder) {
    CSecurityCode forward, backward;
    forward.ParseCode("1111-2222-3333-4444");
    backward.ParseCode("4444-3333-2222-1111");
    const std::string f = forward.ExpectedResponse();
    const std::string b = backward.ExpectedResponse();
    ASSERT_TRUE(std::regex_match(f, kCodeForm)) << f;
    // Group g of one response equals group 3 - g of the other, so swapping the challenge's groups
    // end for end swaps the response's groups the same way.
    for (int g = 0; g < 4; ++g)
        EXPECT_EQ(f.substr(5 * g, 4), b.substr(5 * (3 - g), 4)) << f << " " << b;
    // Not the identity, and every group counts.
    EXPECT_NE(f, "4444-3333-2222-1111");
    EXPECT_NE(f, b);
}

TEST(SecurityCode, SeparatorsAndCaseOfTheChallengeDoNotMatter) {
    CSecurityCode a, b, c;
    a.ParseCode("ABCD-EF01-2345-6789");
    // The three separator characters are not checked, and hex letters are read the same in either
    // case.
    b.ParseCode("ABCDxEF01y2345z6789");
    c.ParseCode("abcd-ef01-2345-6789");
    EXPECT_STREQ(a.ExpectedResponse(), b.ExpectedResponse());
    EXPECT_STREQ(a.ExpectedResponse(), c.ExpectedResponse());
}

TEST(SecurityCode, CheckResponseWantsTheExactText) {
    CSecurityCode sc;
    // Find a challenge whose response has letters, so that case shows.
    std::string expected;
    // Challenges 0000-0000-0000-0000, 0001-0000-0000-0000 and so on are tried, up to 100 of them,
    // until the response holds a letter.
    for (int i = 0; i < 100 && expected.find_first_of("ABCDEF") == std::string::npos; ++i) {
        char challenge[32];
        std::snprintf(challenge, sizeof challenge, "%04X-0000-0000-0000", i);
        sc.ParseCode(challenge);
        expected = sc.ExpectedResponse();
    }
    ASSERT_NE(expected.find_first_of("ABCDEF"), std::string::npos);

    std::string lower = expected;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

    EXPECT_TRUE(sc.CheckResponse(expected.c_str()));
    EXPECT_FALSE(sc.CheckResponse(lower.c_str()));
    // The check is against the exact 19 characters: a shorter text, a trailing space, another
    // case, empty text and null all fail.
    EXPECT_FALSE(sc.CheckResponse(expected.substr(0, 18).c_str()));
    EXPECT_FALSE(sc.CheckResponse((expected + " ").c_str()));
    EXPECT_FALSE(sc.CheckResponse(""));
    EXPECT_FALSE(sc.CheckResponse(nullptr));
}

TEST(SecurityCode, NothingUnlocksBeforeAChallenge) {
    CSecurityCode sc;
    EXPECT_STREQ(sc.ExpectedResponse(), "");
    EXPECT_FALSE(sc.CheckResponse(""));
    // Before any challenge the expected response is empty, and even that empty text does not pass
    // the check.
    EXPECT_FALSE(sc.CheckResponse(sc.ExpectedResponse()));
    sc.ParseCode("too short");
    EXPECT_FALSE(sc.CheckResponse(""));
}

} // namespace
