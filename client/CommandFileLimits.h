#pragma once
// How large a command file may be before it is refused unread. The
// server's command files hold a handful of elements. The dispatch runs a
// task at every element and each task reads every element of its name, so
// the time grows with the square of the elements: a file of 100,000 of them
// would run for hours, and with the log quiet the hang watchdog would end
// every run in its middle. The limits stand far above any real file and
// far below that: 2,000 elements of a folder command take well under a
// second. (Tasks that wait on something at every element can still take
// longer; a run the watchdog ends leaves the file to be set aside.)

#include <cstddef>
#include <cstdint>
#include <string>

class CCommandFileLimits {
public:
    static constexpr int64_t kMaxBytes = 1024 * 1024;
    static constexpr std::size_t kMaxElements = 2000;

    // Why the file at the suite path is beyond the limits, as the end of a
    // log line ("is larger than 1048576 bytes", "holds more than 2000
    // elements"); empty when it is within them, and when it is no sound XML
    // (the command processing reports that as it always did). Only the
    // file's size is looked at before its elements are counted, so no
    // large file is read.
    static std::string Exceeded(const std::string& suitePath);
    // The start elements of the document as the dispatch meets them (the
    // root and those an entity brings included); 0 when it is no sound XML.
    static std::size_t Elements(const std::string& suitePath);
};
