#pragma once
// Which run minutes start a scheduled run: the one rule of both starters,
// the tray program's timer and the scheduler's worker. Of run minutes in a
// row only every other one starts a run (a schedule of every minute runs
// every other minute), a run minute after a minute that is no run time
// always does, and no minute starts two runs.
//
// The minute of the last scheduled run is kept in a small file that both
// starters read and write, so that neither a restart (a kill, the upgrade
// swap) nor the tray program and the scheduler taking turns runs a minute
// twice. The scheduler writes it as the suite's account, the tray program
// as the desktop user in the suite's group: the file lies in the
// configuration folder, which both may write, is replaced whole (a link
// planted at its name is replaced, never written through) and read without
// following a link. A file that cannot be read counts as no run; one that
// cannot be written leaves the rule to this process's memory.

#include <cstdint>
#include <ctime>
#include <string>

class CRunMinute {
public:
    static constexpr const char* kPath = "c:\\xav\\config\\LastRun.txt";

    explicit CRunMinute(std::string path = kPath);

    // A check in a minute that is a run time (`now` is the local time):
    // true when a run starts now. That run is remembered at once, before
    // it starts, so a starter killed during it does not run it again.
    bool Take(const std::tm& now);
    // A check in a minute that is no run time: the next run minute runs.
    void Clear() { m_ran = false; }

    // The text the file holds for the minute of `local` time.
    static std::string MinuteText(const std::tm& local);

private:
    // A later run that the file records (the other starter's, or this
    // starter's before a restart) counts as a run of this one.
    void AdoptRecordedRun();
    void Record(const std::tm& now);

    std::string m_path;
    bool m_known = false;    // a run is known (m_last is set)
    bool m_ran = false;      // and no minute without a run time was seen since
    std::int64_t m_last = 0; // minutes of local wall time since 1970
};
