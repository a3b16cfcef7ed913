/*
 * Builds the suite's date and time texts from local time through one instance kept for the
 * process. The log-line and file-name stamps also carry the process id. Each call reads the clock
 * anew, so two stamps taken for one line may differ.
 */
#include "common/DateStamp.h"

#include "platform/process/ProcessId.h"

#include <cstdio>
#include <ctime>

namespace {

// Every log line carries the process id.
int ProcessId() {
    return static_cast<int>(kv::proc::ProcessId());
}

std::tm Now() {
    // localtime_r fills a tm owned by the caller, so concurrent calls do not share the library's
    // static one.
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

template <class... A> std::string Format(const char* format, A... args) {
    char buf[128];
    // snprintf would cut any text over 127 characters; every format here is far shorter.
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

} // namespace

CDateStamp* CDateStamp::GetInstance() {
    static CDateStamp instance;
    return &instance;
}

std::string CDateStamp::DateText() const {
    std::tm t = Now();
    // tm counts years from 1900 and months from 0, hence the +1900 and +1.
    return Format("%04d_%02d_%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

std::string CDateStamp::TimeStamp() const {
    std::tm t = Now();
    return Format("%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
}

std::string CDateStamp::TimeStampMinutes() const {
    std::tm t = Now();
    return Format("%04d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min);
}

std::string CDateStamp::LogLineStamp() const {
    std::tm t = Now();
    // The process id is padded to five digits: process 812 shows as 00812.
    return Format("%04d/%02d/%02d|%02d:%02d:%02d|%05d|", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, ProcessId());
}

std::string CDateStamp::DisplayStamp() const {
    std::tm t = Now();
    return Format("%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
}

std::string CDateStamp::MakeFileName(const std::string& extension) const {
    std::tm t = Now();
    // The extension follows the dot, so an empty extension leaves the name ending in a dot.
    return Format("%04d%02d%02d%02d%02d%02d-%05d.", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, ProcessId()) +
           extension;
}

std::string CDateStamp::MonthName(int index) {
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Any index outside 0 to 11 gives "Jan".
    return (index >= 0 && index < 12) ? names[index] : names[0];
}
