// What another account's program prints reaches root's terminal as text:
// every control character but new line, carriage return, tab and backspace
// shows as "\xNN", UTF-8 text stays (its C1 controls excepted), and a
// character cut between two pieces of output is neither broken nor lost.

#include "platform/process/TerminalText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kv::process::CTerminalText;

TEST(TerminalTextTest, ControlCharactersShowEscapedAndTextAsItIs) {
    const struct {
        std::string printed;
        std::string shown;
        bool utf8;
    } kCases[] = {
        {"plain text, 100%\n", "plain text, 100%\n", true},
        {"a\r\n\tb\bc", "a\r\n\tb\bc", true},
        // A window title, a colour, a bell, a query the terminal answers as
        // typed input.
        {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07", true},
        {"\x1b[31mred\x1b[6n", "\\x1B[31mred\\x1B[6n", true},
        {std::string("\0\x0e\x0f\x7f", 4), "\\x00\\x0E\\x0F\\x7F", true},
        // UTF-8 stays; its C1 controls (CSI is U+009B) do not.
        {"Grüße € 𝄞", "Grüße € 𝄞", true},
        {"\xc2\x9b"
         "2J\xc2\x85",
         "\\xC2\\x9B2J\\xC2\\x85", true},
        // No UTF-8: a lone continuation byte, an overlong form, a surrogate,
        // a byte that starts nothing; each byte on its own.
        {"\x9b"
         "1m",
         "\\x9B1m", true},
        {"\xc0\xaf", "\\xC0\\xAF", true},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80", true},
        {"\xff!", "\\xFF!", true},
        {"\xe2\x82x", "\\xE2\\x82x", true},
        // Another character set: only what may be a C1 control goes.
        {"\x9b"
         "1m \xe9t\xe9",
         "\\x9B1m \xe9t\xe9", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(CTerminalText::Escaped(c.printed, c.utf8), c.shown) << c.printed;
}

TEST(TerminalTextTest, ACharacterCutBetweenPiecesComesWhole) {
    CTerminalText text;
    EXPECT_EQ(text.Pass("Gr\xc3"), "Gr");
    EXPECT_EQ(text.Pass("\xbc\xc3\x9f"
                        "e \xf0\x9d"),
              "\xc3\xbc\xc3\x9f"
              "e ");
    EXPECT_EQ(text.Pass("\x84"), "");
    EXPECT_EQ(text.Pass("\x9e\x1b"), "\xf0\x9d\x84\x9e\\x1B");
    // A control cut in two is escaped whole; a start that never ends too.
    EXPECT_EQ(text.Pass("\xc2"), "");
    EXPECT_EQ(text.Pass("\x9b"), "\\xC2\\x9B");
    EXPECT_EQ(text.Pass("end \xe2\x82"), "end ");
    EXPECT_EQ(text.Finish(), "\\xE2\\x82");
    EXPECT_EQ(text.Finish(), "");
}

} // namespace
