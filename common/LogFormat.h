#pragma once
// The printf subset of the suite's logs. Every conversion takes exactly one
// argument; the arguments are captured with their types here instead of
// being read blind from a C variable argument list, so a caller that passes
// a 64-bit count or a std::string cannot make the log read garbage.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

class LogArg {
public:
    template <class T>
    requires std::is_integral_v<T> || std::is_enum_v<T> LogArg(T value)
        : number_(static_cast<int64_t>(value)) {}
    LogArg(const char* text) : text_(text ? text : "(null)"), isText_(true) {}
    LogArg(const std::string& text) : text_(text), isText_(true) {}
    LogArg(std::string_view text) : text_(text), isText_(true) {}

    int32_t number() const { return isText_ ? 0 : static_cast<int32_t>(number_); }
    std::string_view text() const { return isText_ ? text_ : std::string_view(); }

private:
    int64_t number_ = 0;
    std::string_view text_;
    bool isText_ = false;
};

// "%d" and "%l" give the next argument in decimal (after "%l" the following
// character is read as an ordinary one, so "%ld" ends in a "d"); "%x" gives
// "0x%04X"; "%s" the text. A '%' with any other character drops both; a
// closing '%' is dropped. Missing arguments read as 0 or as an empty text.
std::string ExpandFormat(const char* format, std::span<const LogArg> args);

// A log line is one line: control characters that outside text brings in
// (a message identity, a file name, a command file's attribute) would split
// it or hide what follows, so each becomes "\xNN"; TAB stays as it is.
std::string EscapeControls(std::string_view text);

// The error text for a link met where the suite never follows one (a log
// file's name, a command folder, an exchange tray): "[<path>] is a link -
// not followed" (on the console after "ERROR - ", ConsoleLine).
std::string LinkNotFollowed(const std::string& path);
