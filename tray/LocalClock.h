#pragma once
// The local wall clock that the tray program and the scheduler match run
// times against. The programs use the system's; tests hand the readers and
// the frame a clock of their own so that a run minute can be reached without
// waiting for it.

#include <ctime>

class CLocalClock {
public:
    virtual ~CLocalClock() = default;
    // Broken-down local time now (tm_wday 0 = Sunday).
    virtual std::tm Now() const;

    // The process's real clock.
    static const CLocalClock& System();
};
