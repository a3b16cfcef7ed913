/*
 * Expands printf-like log patterns against typed arguments, and turns each message into text that
 * is written as a single log line.
 */
#include "common/LogFormat.h"

#include <cstdio>

std::string ExpandFormat(const char* format, std::span<const LogArg> args) {
    std::string out;
    if (!format)
        return out;
    size_t next = 0;
    auto take = [&]() -> const LogArg* { return next < args.size() ? &args[next++] : nullptr; };
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        // When the pattern ends in '%', conv is the terminator and the loop stops here; otherwise
        // the loop's ++p would step past the end.
        const char conv = *++p;
        if (conv == '\0')
            break;
        char buf[32];
        switch (conv) {
        case 'd':
        case 'l': {
            const LogArg* a = take();
            std::snprintf(buf, sizeof buf, "%d", a ? a->number() : 0);
            out += buf;
            break;
        }
        case 'x': {
            const LogArg* a = take();
            // Negative numbers show as two's complement: -1 gives 0xFFFFFFFF, and 255 gives
            // 0x00FF.
            std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(a ? a->number() : 0));
            out += buf;
            break;
        }
        case 's': {
            const LogArg* a = take();
            if (a)
                out += a->text();
            break;
        }
        default:
            break;
        }
    }
    return out;
}

std::string EscapeControls(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // A newline (0x0A) becomes \x0A. Bytes of 0x80 and above are kept, since the test is made
        // on the unsigned value.
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string LinkNotFollowed(const std::string& path) {
    return "[" + path + "] is a link - not followed";
}
