#pragma once
// What the tray program may still start once its upgrade check has decided
// to start the updater. The frame's thread starts the client and the
// editor; the check decides on a thread of its own, and the word that the
// updater runs reaches the frame only later, behind the clicks and ticks
// queued meanwhile. The gate is shared by both threads: the check closes it
// before it starts the updater, and from then on the frame starts nothing.
//
// A client run already under way when the check closes the gate is waited
// for: the updater replaces the client's programs and never runs beside
// it. The editor is its user's and is not waited for; only its start is
// kept apart from the updater's.
//
//   frame:  if (auto pass = gate.Enter()) { start the client; wait for it; }
//   check:  if (gate.CloseForUpdater(stop)) { start the updater; ... }

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

class CStartGate {
public:
    // Held while a start, or a client run, is under way; the updater starts
    // only once no pass is held.
    class CPass {
    public:
        explicit CPass(CStartGate& gate) : m_gate(&gate) {}
        CPass(CPass&& other) noexcept : m_gate(other.m_gate) { other.m_gate = nullptr; }
        CPass& operator=(CPass&&) = delete;
        ~CPass();

    private:
        CStartGate* m_gate;
    };

    // The frame's thread: a pass for a start, or none when the updater's
    // start has been decided.
    std::optional<CPass> Enter();

    // The check's thread: from now on no pass is given; waits for the
    // passes held to be given back. False when `stop` was asked for first:
    // the gate is open again and the updater is not to start.
    bool CloseForUpdater(std::stop_token stop);
    // The updater could not be started after all: starts are let through
    // again.
    void Reopen();

    bool IsClosed() const;

private:
    void Leave();

    mutable std::mutex m_lock;
    std::condition_variable_any m_left;
    int m_held = 0;
    bool m_closed = false;
};
