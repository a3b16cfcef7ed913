/*
 * Reads one weekday's run minutes out of schedule.xml and matches the clock's current minute
 * against them. IsScheduleFileNew compares the file's write time and size with the pair it last
 * saw and, on a change, empties the run list so that ReadSchedule can refill it from this day's
 * elements and then the EveryDay ones. IsRunTime then looks the current minute up in that list.
 */
#include "tray/DayOfWeek.h"

#include "tray/ScheduleFile.h"

#include "platform/fs/DriveTree.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <strings.h>

namespace {

constexpr const char* kWeekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

// Hour outside 0-23 counts as 0; the minute is taken as it is, so hour 7
// and minute 75 is 08:15. Kept within 32 bits whatever the file says.
int32_t RunTime(const std::string& hourText, const std::string& minuteText) {
    int hour = CScheduleFile::LeadingNumber(hourText);
    // Example: hour "25" and minute "30" give 0 * 60 + 30 = 30. The product is taken in 64 bits,
    // so a huge minute cannot overflow before the clamp.
    if (hour < 0 || hour > 23)
        hour = 0;
    const int64_t value = int64_t{hour} * 60 + CScheduleFile::LeadingNumber(minuteText);
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

CDayOfWeek::CDayOfWeek(const std::string& dayName, const CLocalClock* clock)
    : m_dayName(dayName.substr(0, 11)), m_clock(clock ? clock : &CLocalClock::System()) {
    CXmlParser::Initialize();
}

CDayOfWeek::CDayOfWeek() : CDayOfWeek(std::string()) {}

CDayOfWeek::~CDayOfWeek() = default;

bool CDayOfWeek::IsScheduleFileNew() {
    std::error_code error;
    const std::filesystem::path host = kv::fs::HostPath(CScheduleFile::kPath);
    if (!std::filesystem::is_regular_file(host, error))
        return false;
    const auto written = std::filesystem::last_write_time(host, error);
    if (error)
        return false;
    const auto size = std::filesystem::file_size(host, error);
    if (error)
        return false;
    const int64_t time =
        std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
    // Same write time and same size count as unchanged, and the run list is kept.
    if (time == m_lastWriteTime && static_cast<int64_t>(size) == m_fileSize)
        return false;
    m_lastWriteTime = time;
    m_fileSize = static_cast<int64_t>(size);
    // ReadSchedule only appends, so the list is emptied here; reading again without a change seen
    // first would add every time a second time.
    m_runList.clear();
    m_cursor = 0;
    return true;
}

void CDayOfWeek::ReadSchedule() {
    // The previous document is released before the new parse; a failed parse leaves none.
    m_document.reset();
    m_document = CScheduleFile::Parse(CScheduleFile::kPath);
    if (!m_document)
        return;
    CollectRunTimes(m_dayName.c_str());
    CollectRunTimes("EveryDay");
}

void CDayOfWeek::CollectRunTimes(const char* elementName) {
    for (const auto* element : CXmlParser::ElementsByName(*m_document, elementName)) {
        std::string hour, minute;
        int32_t value = 0;
        const auto attributes = CXmlParser::Attributes(*element);
        for (const auto& attribute : attributes) {
            // The value is worked out, and shown, after each attribute.
            if (strcasecmp(attribute.first.c_str(), "hour") == 0)
                hour = attribute.second;
            else if (strcasecmp(attribute.first.c_str(), "minute") == 0)
                minute = attribute.second;
            // Example: hour="7" minute="75" prints 420 after the hour and 495 after the minute,
            // and the last value, 495, is the one stored. An element with no attributes adds
            // nothing.
            value = RunTime(hour, minute);
            std::cout << "New time is: " << value << std::endl;
        }
        if (!attributes.empty())
            m_runList.push_back(value);
    }
}

bool CDayOfWeek::IsRunTime() {
    std::cout << "There are " << m_runList.size() << " items in the run vector" << std::endl;
    const int32_t now = MinutesNow();
    const auto found = std::find(m_runList.begin(), m_runList.end(), now);
    // The cursor ends up at the match's index, or at the list's size when the minute is not in it.
    m_cursor = static_cast<size_t>(found - m_runList.begin());
    return found != m_runList.end();
}

int CDayOfWeek::MinutesNow() const {
    const std::tm now = m_clock->Now();
    // Example: 14:05 gives 14 * 60 + 5 = 845.
    return now.tm_hour * 60 + now.tm_min;
}

std::string CDayOfWeek::TodayName() const {
    const int day = m_clock->Now().tm_wday;
    // A weekday outside 0 to 6 gives an empty name.
    return day >= 0 && day < 7 ? kWeekdayNames[day] : "";
}
