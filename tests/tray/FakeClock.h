#pragma once
// A local clock that a test sets and moves by hand.

#include "tray/LocalClock.h"

#include <atomic>
#include <ctime>

namespace kv::test {

class FakeClock : public CLocalClock {
public:
    // 2026-03-02 was a Monday; day 0 of the fake week is Sunday 2026-03-01.
    FakeClock(int weekday = 1, int hour = 0, int minute = 0, int second = 0) {
        Set(weekday, hour, minute, second);
    }
    void Set(int weekday, int hour, int minute, int second = 0) {
        m_seconds = ((weekday * 24 + hour) * 60 + minute) * 60 + second;
    }
    void Advance(int seconds) { m_seconds += seconds; }

    std::tm Now() const override {
        const long s = m_seconds.load();
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 2;
        t.tm_mday = 1 + static_cast<int>(s / 86400);
        t.tm_wday = static_cast<int>((s / 86400) % 7);
        t.tm_hour = static_cast<int>(s / 3600 % 24);
        t.tm_min = static_cast<int>(s / 60 % 60);
        t.tm_sec = static_cast<int>(s % 60);
        return t;
    }

private:
    std::atomic<long> m_seconds{0};
};

} // namespace kv::test
