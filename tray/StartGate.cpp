/*
 * Counts the passes held under one mutex, and each pass given back wakes the closing thread. While
 * the gate is closed no new pass is given, and a close ended by its stop token opens the gate
 * again.
 */
#include "tray/StartGate.h"

CStartGate::CPass::~CPass() {
    if (m_gate)
        m_gate->Leave();
}

std::optional<CStartGate::CPass> CStartGate::Enter() {
    std::lock_guard lock(m_lock);
    if (m_closed)
        return std::nullopt;
    ++m_held;
    return std::optional<CPass>(std::in_place, *this);
}

void CStartGate::Leave() {
    {
        std::lock_guard lock(m_lock);
        --m_held;
    }
    m_left.notify_all();
}

bool CStartGate::CloseForUpdater(std::stop_token stop) {
    std::unique_lock lock(m_lock);
    m_closed = true;
    // Returns false only when a stop came while passes were still held. A stop that comes once all
    // passes are back still returns true.
    if (m_left.wait(lock, stop, [this] { return m_held == 0; }))
        return true;
    m_closed = false;
    return false;
}

void CStartGate::Reopen() {
    std::lock_guard lock(m_lock);
    m_closed = false;
}

bool CStartGate::IsClosed() const {
    std::lock_guard lock(m_lock);
    return m_closed;
}
