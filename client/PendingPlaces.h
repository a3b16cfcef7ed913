#pragma once
// A result reaches the practice's folders whole and once, whatever the
// moment a run ends. Its files are written into their folders under work
// names (kv::fs::WorkName: dot names that the practice system's import
// passes over). Once they are on disk, the note of their batch in the
// outbox records where each is to go, and is brought to disk; only then do
// they get their final names, and only then do their messages leave the
// queue. A run that ends before the note leaves work files that the next
// start removes, with the messages still on their queue; one that ends
// after it leaves a note from which the next start finishes the renames,
// and the messages, handed out again, are taken off without filing.
//
// While a unit of work lives, the files of each result it files wait here
// until its commit; a filing outside one places its files at once.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

// One file of a result: where it was written, where it is to be.
struct CPlacement {
    std::string work;  // suite path under the work name
    std::string final; // suite path it is to have
};

class CPendingPlaces {
public:
    // `current` names the result being filed (the token of its message).
    explicit CPendingPlaces(std::function<std::uint64_t()> current);
    // Removes the work files of what was never placed.
    ~CPendingPlaces();
    CPendingPlaces(const CPendingPlaces&) = delete;
    CPendingPlaces& operator=(const CPendingPlaces&) = delete;

    // The open one, or null.
    static CPendingPlaces* Open();

    // The files of the current result, written under their work names.
    void Add(const std::vector<CPlacement>& files);
    // A pending file is to have this final path.
    bool Claims(const std::string& finalPath) const;
    // The files of the results that leave (those `stays` does not name),
    // in the order they were written.
    std::vector<CPlacement> Leaving(const std::function<bool(std::uint64_t)>& stays) const;
    // The results that stay lose their work files, the others get their
    // final names; nothing is pending afterwards. False when a file could
    // not be placed (it keeps its work name, and its note must stay).
    bool Settle(const std::function<bool(std::uint64_t)>& stays);
    // Every pending file goes: none of them is placed.
    void UndoAll();

    // Gives each file its final name, in order; a file that cannot be
    // placed is logged. False when one could not.
    static bool Place(const std::vector<CPlacement>& files);
    // Removes the work files.
    static void Undo(const std::vector<CPlacement>& files);

private:
    struct Entry {
        std::uint64_t result;
        CPlacement file;
    };
    std::function<std::uint64_t()> m_current;
    std::vector<Entry> m_pending;
    std::unordered_set<std::string> m_claimed; // the final paths pending
    CPendingPlaces* m_outer = nullptr;
};
