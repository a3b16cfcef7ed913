#include "common/ReadFault.h"

#include <cstdio>
#include <strings.h>

namespace {

unsigned char Byte(std::string_view bytes, size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

// The length of the UTF-8 character at `i`, 0 when none begins there:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t CharacterAt(std::string_view bytes, size_t i) {
    const unsigned char c = Byte(bytes, i);
    if (c < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = Byte(bytes, i + k);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

// A byte order mark or a declaration that names an encoding other than
// UTF-8; without either, XML is UTF-8.
bool DeclaresOtherEncoding(std::string_view bytes) {
    if (bytes.size() >= 2 && (Byte(bytes, 0) == 0xFE || Byte(bytes, 0) == 0xFF ||
                              Byte(bytes, 0) == 0 || Byte(bytes, 1) == 0))
        return true; // UTF-16 or UTF-32
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    if (bytes.substr(0, 5) != "<?xml")
        return false;
    const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
    const size_t name = declaration.find("encoding");
    const size_t open = declaration.find_first_of(
        "'\"", name == std::string_view::npos ? declaration.size() : name);
    if (open == std::string_view::npos)
        return false;
    const size_t close = declaration.find(declaration[open], open + 1);
    const std::string value(declaration.substr(
        open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
    return ::strcasecmp(value.c_str(), "UTF-8") != 0 && ::strcasecmp(value.c_str(), "UTF8") != 0;
}

} // namespace

std::string CReadFault::NotUtf8(std::string_view bytes) {
    if (DeclaresOtherEncoding(bytes))
        return {};
    size_t line = 1, column = 1;
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = CharacterAt(bytes, i);
        if (length == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", Byte(bytes, i));
            return "line " + std::to_string(line) + " column " + std::to_string(column) +
                   ": the byte " + hex + " is not part of a UTF-8 character";
        }
        // CR LF, LF and a lone CR each end a line, as in XML.
        const char c = bytes[i];
        if (c == '\n' || (c == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))) {
            ++line;
            column = 1;
        } else if (c != '\r') {
            ++column;
        }
        i += length;
    }
    return {};
}
