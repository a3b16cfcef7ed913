#pragma once
// The end of the desktop session as the program hears it: a log-out or a
// shutdown sends SIGTERM (and SIGHUP right after, or before, or again),
// Ctrl+C in a terminal SIGINT. Each is handed to the program's thread,
// which then ends the program in order (its log closed, its instance mutex
// released) instead of dying where it stands. Once caught, the three stay
// caught until the process ends: a signal that comes late, after the
// object has gone and while the program is on its way out, finds nothing
// to do instead of the default handling, which would end the program by
// that signal. One object at a time.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class CSessionEnd : public QObject {
public:
    // `onEnd` is called on the thread that made the object, from its event
    // loop, when signals came (once for those that came together).
    explicit CSessionEnd(std::function<void()> onEnd);
    ~CSessionEnd() override;
    CSessionEnd(const CSessionEnd&) = delete;
    CSessionEnd& operator=(const CSessionEnd&) = delete;

    // Whether the signals are being caught (false when no pipe could be
    // made: they then end the program as before).
    bool Catching() const { return m_notifier != nullptr; }

private:
    void Drain();

    std::function<void()> m_onEnd;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
