#include "tray/RunMinute.h"

#include "tray/Log.h"

#include "platform/fs/SafeFile.h"

#include <cstdio>
#include <utility>

namespace {

// "2026-03-02 08:00" and a line end: anything longer is not ours.
constexpr std::size_t kLongestFile = 64;

// Minutes since 1970 of a local wall time taken as it reads, so that the
// next minute is one more, also across midnight and month ends.
std::int64_t MinuteOf(std::tm local) {
    local.tm_sec = 0;
    local.tm_isdst = 0;
    return static_cast<std::int64_t>(::timegm(&local)) / 60;
}

// The minute the file records; false when it records none that can be
// read (missing, a link, not a plain file, another text).
bool ReadRecorded(const std::string& path, std::int64_t& minute) {
    std::string text;
    if (!kv::fs::ReadFileNoFollow(path, text, kLongestFile))
        return false;
    std::tm local{};
    char end = 0;
    const int fields =
        std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%c", &local.tm_year, &local.tm_mon,
                    &local.tm_mday, &local.tm_hour, &local.tm_min, &end);
    if (fields < 5 || (fields == 6 && end != '\r' && end != '\n'))
        return false;
    if (local.tm_mon < 1 || local.tm_mon > 12 || local.tm_mday < 1 || local.tm_mday > 31 ||
        local.tm_hour > 23 || local.tm_min > 59 || local.tm_year < 1970)
        return false;
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    minute = MinuteOf(local);
    return true;
}

} // namespace

CRunMinute::CRunMinute(std::string path) : m_path(std::move(path)) {}

std::string CRunMinute::MinuteText(const std::tm& local) {
    std::tm normal = local;
    normal.tm_sec = 0;
    normal.tm_isdst = 0;
    const std::time_t seconds = ::timegm(&normal); // folds a day past the month's end
    gmtime_r(&seconds, &normal);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", normal.tm_year + 1900,
                  normal.tm_mon + 1, normal.tm_mday, normal.tm_hour, normal.tm_min);
    return text;
}

void CRunMinute::AdoptRecordedRun() {
    std::int64_t recorded = 0;
    if (!ReadRecorded(m_path, recorded))
        return;
    // Only a later one: an older record is one this process could not
    // replace, and must not make it run its own last minute again.
    if (m_known && recorded <= m_last)
        return;
    m_known = true;
    m_ran = true;
    m_last = recorded;
}

bool CRunMinute::Take(const std::tm& now) {
    AdoptRecordedRun();
    const std::int64_t minute = MinuteOf(now);
    if (m_known && (minute == m_last || (m_ran && minute == m_last + 1)))
        return false;
    m_known = true;
    m_ran = true;
    m_last = minute;
    Record(now);
    return true;
}

void CRunMinute::Record(const std::tm& now) {
    const kv::fs::Result written = kv::fs::WriteFileSafely(m_path, MinuteText(now) + "\r\n");
    if (!written)
        CLog::GetInstance()->Error("Cannot write [%s]: %s - a restart may run this minute again",
                                   m_path, written.text);
}
