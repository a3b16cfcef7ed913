#include "platform/process/TerminalText.h"

#include <cstddef>

namespace kv::process {

namespace {

void Escape(unsigned char c, std::string& out) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

bool Kept(unsigned char c) {
    return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t' || c == '\b';
}

// The length of the UTF-8 character that `lead` starts, 0 when no
// character starts with it.
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Whether the `n`th byte (from 1) of a character led by `lead` may be `c`:
// no overlong form, no surrogate, nothing beyond U+10FFFF.
bool Continues(unsigned char lead, std::size_t n, unsigned char c) {
    if (n == 1) {
        if (lead == 0xE0)
            return c >= 0xA0 && c <= 0xBF;
        if (lead == 0xED)
            return c >= 0x80 && c <= 0x9F;
        if (lead == 0xF0)
            return c >= 0x90 && c <= 0xBF;
        if (lead == 0xF4)
            return c >= 0x80 && c <= 0x8F;
    }
    return c >= 0x80 && c <= 0xBF;
}

} // namespace

std::string CTerminalText::Pass(std::string_view bytes) {
    std::string text = std::move(m_held);
    m_held.clear();
    text.append(bytes);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (Kept(c)) {
            out += text[i++];
            continue;
        }
        if (c <= 0x9F || !m_utf8) {
            // Another character set: only what may be a C1 control goes.
            if (c <= 0x9F)
                Escape(c, out);
            else
                out += text[i];
            ++i;
            continue;
        }
        const std::size_t length = SequenceLength(c);
        std::size_t n = 1;
        while (length != 0 && n < length && i + n < text.size() &&
               Continues(c, n, static_cast<unsigned char>(text[i + n])))
            ++n;
        if (length != 0 && n < length && i + n == text.size()) {
            // Cut by the end of the piece: the rest may follow.
            m_held = text.substr(i);
            break;
        }
        const bool whole = length != 0 && n == length;
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
        const bool control = whole && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (whole && !control) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // No character, or a control: each of its bytes shows escaped.
        const std::size_t shown = whole ? length : 1;
        for (std::size_t k = 0; k < shown; ++k)
            Escape(static_cast<unsigned char>(text[i + k]), out);
        i += shown;
    }
    return out;
}

std::string CTerminalText::Finish() {
    std::string out;
    for (char c : m_held)
        Escape(static_cast<unsigned char>(c), out);
    m_held.clear();
    return out;
}

std::string CTerminalText::Escaped(std::string_view bytes, bool utf8) {
    CTerminalText text(utf8);
    return text.Pass(bytes) + text.Finish();
}

} // namespace kv::process
