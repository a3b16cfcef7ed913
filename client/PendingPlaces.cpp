/*
 * Holds each result's files, written under work names, until the unit of work decides their fate.
 * Add tags them with the current result's token. Settle renames the files of leaving results to
 * their final names and deletes those of staying ones. The destructor deletes whatever is still
 * pending. Instances nest through g_open: each constructor pushes itself and each destructor pops
 * back to its m_outer, so they must be destroyed in reverse order of construction and Open always
 * returns the innermost.
 */
#include "client/PendingPlaces.h"

#include "common/ProgramLog.h"

#include "platform/fs/FaultHooks.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"

namespace {

// The innermost live instance; the one before it is kept in its m_outer.
CPendingPlaces* g_open = nullptr;

} // namespace

CPendingPlaces::CPendingPlaces(std::function<std::uint64_t()> current)
    : m_current(std::move(current)), m_outer(g_open) {
    g_open = this;
}

CPendingPlaces::~CPendingPlaces() {
    UndoAll();
    g_open = m_outer;
}

CPendingPlaces* CPendingPlaces::Open() {
    return g_open;
}

void CPendingPlaces::Add(const std::vector<CPlacement>& files) {
    const std::uint64_t result = m_current();
    for (const CPlacement& file : files) {
        m_pending.push_back(Entry{result, file});
        // A final path added twice is held once here, and Claims stays true for it until Settle or
        // UndoAll clears the set.
        m_claimed.insert(file.final);
    }
}

bool CPendingPlaces::Claims(const std::string& finalPath) const {
    return m_claimed.count(finalPath) != 0;
}

std::vector<CPlacement>
CPendingPlaces::Leaving(const std::function<bool(std::uint64_t)>& stays) const {
    std::vector<CPlacement> out;
    for (const Entry& e : m_pending)
        if (!stays(e.result))
            out.push_back(e.file);
    return out;
}

bool CPendingPlaces::Settle(const std::function<bool(std::uint64_t)>& stays) {
    std::vector<CPlacement> staying;
    for (const Entry& e : m_pending)
        if (stays(e.result))
            staying.push_back(e.file);
    const std::vector<CPlacement> leaving = Leaving(stays);
    // Emptied before any rename, so a file that fails to be placed is no longer pending and the
    // destructor will not delete its work file.
    m_pending.clear();
    m_claimed.clear();
    // Staying results lose their work files before the leaving ones are renamed.
    Undo(staying);
    return Place(leaving);
}

void CPendingPlaces::UndoAll() {
    std::vector<CPlacement> all;
    for (const Entry& e : m_pending)
        all.push_back(e.file);
    m_pending.clear();
    m_claimed.clear();
    Undo(all);
}

bool CPendingPlaces::Place(const std::vector<CPlacement>& files) {
    bool placed = true;
    for (const CPlacement& file : files) {
        kv::fs::FaultPoint("placing"); // some of a batch placed, the rest not yet
        // A failed rename is logged and does not stop the rest, so every file in the list is
        // attempted.
        if (const kv::fs::Result r = kv::fs::Place(file.work, file.final); !r) {
            ProgramLog().WriteError("Cannot give [%s] its name [%s] - %s", file.work, file.final,
                                    r.text);
            placed = false;
        }
    }
    return placed;
}

void CPendingPlaces::Undo(const std::vector<CPlacement>& files) {
    for (const CPlacement& file : files)
        kv::fs::DeleteFile(file.work);
}
