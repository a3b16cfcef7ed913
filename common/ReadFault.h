#pragma once
// Where a configuration file that the parser refused stops being UTF-8
// text. The parser decodes its input ahead of where it reads, so a byte
// that is not UTF-8 (a Latin-1 letter that an older editor wrote, say) is
// reported at the place its reading had reached, often the first line,
// not where the byte stands: the user is sent to the wrong line.

#include <string>
#include <string_view>

struct CReadFault {
    // "line 15 column 23: the byte 0xE9 ...", for the first byte that does
    // not belong to a UTF-8 character; empty when the bytes are UTF-8
    // throughout, or when the document declares another encoding, which
    // the parser then reads by.
    static std::string NotUtf8(std::string_view bytes);
};
