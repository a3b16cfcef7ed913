/*
 * Prints the message box as one "caption: text" line on standard error and answers Yes for a
 * yes/no box, otherwise OK.
 */
#include "platform/ui/MessageBox.h"

#include <cstdio>
#include <string>

namespace kv::ui {

int MessageBox(std::string_view text, std::string_view caption, unsigned flags) {
    std::string line(caption);
    line += ": ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return (flags & 0xF) == kYesNo ? kIdYes : kIdOk;
}

} // namespace kv::ui
