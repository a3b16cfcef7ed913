#pragma once
// One weekday's run times from schedule.xml, as minutes since midnight, and
// whether the current minute is one of them. The tray program and the
// scheduler service each keep seven, Sunday to Saturday, and on every tick
// ask today's object: re-read when IsScheduleFileNew, then IsRunTime. Which
// run minutes start a run is the callers' rule, CRunMinute.
//
// Reading writes its progress ("New time is: ...") and any parse failure on
// the standard output, not into the program log.

#include "tray/LocalClock.h"

#include "common/XmlParser.h"

#include <cstdint>
#include <string>
#include <vector>

class CDayOfWeek {
public:
    // `clock` (kept, not owned) is the system's unless a test gives another.
    explicit CDayOfWeek(const std::string& dayName, const CLocalClock* clock = nullptr);
    CDayOfWeek();
    virtual ~CDayOfWeek();
    CDayOfWeek(const CDayOfWeek&) = delete;
    CDayOfWeek& operator=(const CDayOfWeek&) = delete;

    // Exact, case-sensitive comparison with the day's name.
    bool IsDay(const std::string& name) const { return name == m_dayName; }
    const std::string& GetDayName() const { return m_dayName; }
    void ClearRunFlag() { m_runFlag = 0; }
    uint8_t GetRunFlag() const { return m_runFlag; }

    // True, and the run list emptied, when schedule.xml exists and its
    // write time or size differs from the last time this object looked. A
    // missing file changes nothing: the last run times stay in force.
    bool IsScheduleFileNew();
    // Parses the file and fills the run list with this day's run times,
    // then those of every EveryDay element, in file order. On a parse
    // failure the list stays empty.
    void ReadSchedule();
    // Whether the current local minute is in the run list.
    bool IsRunTime();
    // Local hour * 60 + minute.
    int MinutesNow() const;
    // "Sunday" .. "Saturday" for the local weekday.
    std::string TodayName() const;

    const std::vector<int32_t>& RunList() const { return m_runList; }

private:
    void CollectRunTimes(const char* elementName);

    std::string m_dayName;
    const CLocalClock* m_clock;
    int64_t m_lastWriteTime = 0; // nanoseconds; 0 before the first look
    int64_t m_fileSize = 0;
    uint8_t m_runFlag = 0;
    CXmlParser::DocumentPtr m_document;
    std::vector<int32_t> m_runList;
    size_t m_cursor = 0;
};
