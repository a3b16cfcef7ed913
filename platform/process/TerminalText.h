#pragma once
// What another account's program prints, made safe for root's terminal: a
// terminal obeys the control characters it is sent (ESC starts sequences
// that set the window's title, rewrite what the screen shows, answer back
// as typed input, ...), so none of them reaches it raw. Each becomes
// "\xNN", as in the suite's log lines; new line, carriage return, tab and
// backspace stay, which plain progress and line editing need. Text in
// UTF-8 stays as it is, except the C1 controls U+0080 to U+009F, which
// some terminals obey as ESC sequences, and bytes that are no UTF-8 (each
// one escaped). Without UTF-8 (a terminal of another character set) every
// byte from 0x80 to 0x9F is escaped, since such a terminal may take it as a
// C1 control.
//
// The text may come in pieces that cut a character in two: the filter keeps
// the start of a character until its end comes.

#include <string>
#include <string_view>

namespace kv::process {

class CTerminalText {
public:
    explicit CTerminalText(bool utf8 = true) : m_utf8(utf8) {}

    // The text of `bytes` to show, less the start of a character cut at
    // its end, which waits for the next piece.
    std::string Pass(std::string_view bytes);
    // What waits, escaped: the text ended in the middle of a character.
    std::string Finish();

    // The whole of `bytes` at once.
    static std::string Escaped(std::string_view bytes, bool utf8 = true);

private:
    bool m_utf8;
    std::string m_held; // the start of a UTF-8 character
};

} // namespace kv::process
