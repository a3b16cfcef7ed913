#pragma once
// Acknowledgements that the broker did not take, kept on disk in
// <root>\path\outbox until it does. A result leaves its queue once it is
// filed, whatever becomes of its acknowledgements: one the broker refuses
// is kept here, written and synced before the result leaves its queue, and
// sent by a later run, oldest first, until the broker confirms it. So a
// refusal never makes the practice receive a result twice.
//
// Each commit of the collectors writes one note, whole: the connection it
// was made on (as MQSERVER names it), the results that leave their queue
// with it (by the digest of their bytes), the files of those results that
// are still under work names (CPendingPlaces) with the names they are to
// have, and, in the order they were put, the acknowledgements of theirs
// that were not taken. A kept acknowledgement goes back to the broker it
// was refused by: a run sends only what was kept on its own connection (a
// starter runs the client once for each of the laboratory's hosts). A note
// that stays after a run that ended early tells the next start which files
// to finish placing and which results were filed in full: the broker hands
// them out again, and they leave their queue without being filed again.

#include "client/CommandFileOrigin.h"
#include "client/PendingPlaces.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

struct CKeptAck {
    std::string result; // the digest of the result it acknowledges ("-": none)
    std::string queue;
    std::string text;
};

class CAckOutbox {
public:
    // The process's outbox.
    static CAckOutbox& Instance();
    static std::string Folder();
    // This run's connection as MQSERVER names it,
    // "<channel>/TCP/<host>(<port>)"; empty when MQSERVER names none.
    static std::string Connection();

    // Run at the start, before anything is taken from a queue: gives the
    // files that the notes of runs that ended early placed under work
    // names their final names. The work files that are still waiting (a
    // rename failed, logged): they must not be taken for half-written.
    std::vector<std::string> FinishPlacing();

    // Sends what earlier runs kept on this run's connection (and what a
    // version that noted no connection kept), oldest first; each put waits
    // for the broker's confirmation, and a note goes once nothing in it
    // waits. A queue that refuses one is sent nothing more in this run: what
    // follows for it waits, in order, and so do the acknowledgements for it
    // that this run makes (see Holds). What was kept on another connection
    // waits for a run on that one.
    void SendKept();

    // Acknowledgements for the queue wait here: a new one waits behind them.
    bool Holds(const std::string& queue) const { return m_held.count(queue) != 0; }
    // The broker refused one for the queue in this run.
    void Hold(const std::string& queue) { m_held.insert(queue); }

    // Writes the note of one commit: `results` (digests) leave their queue
    // with every acknowledgement taken, `acks` were not taken, `places` are
    // the files still to be given their names. The path of the note; empty
    // when it could not be written, and then `why` (when given) says why.
    // Part of the caller's sync batch: the caller flushes before the
    // results leave.
    std::string Keep(const std::vector<std::string>& results, const std::vector<CKeptAck>& acks,
                     const std::vector<CPlacement>& places = {}, std::string* why = nullptr);
    // A note that keeps no acknowledgement has served: its results left
    // their queue and its files are in place, on disk. The note goes.
    void Discard(const std::string& note);
    // Run once this run has collected: the notes that SendKept found with
    // nothing left to send go. (Their results, should the broker hand them
    // out again, came in this run's collection.)
    void DiscardSpent();

    // An earlier run filed this result in full (a note of it is here, or
    // was when this run sent what was kept).
    bool FiledBefore(const std::string& digest) const;

    // The acknowledgements that wait in the outbox, on every connection.
    size_t Waiting() const;
    // "WARNING - [N] acknowledgements waiting for the broker at
    // [<connection>]", one line for each connection with any (log and
    // console), this run's first.
    void ReportWaiting() const;

private:
    struct Note {
        std::string connection; // empty: kept by a version that noted none
        std::vector<std::string> results;
        std::vector<CKeptAck> acks;
        std::vector<CPlacement> places;
    };
    // The notes in the order written: those the suite wrote there (a plain
    // file of the account's with one name: the group may add files to the
    // outbox, and link one of the account's into it), or every one.
    static std::vector<std::string> Notes(bool suitesOnly = true);
    static CCommandFileOrigin::Origin Origin(const std::string& path);
    // Says which notes are not the suite's: another account's is kept
    // aside, one of the account's that may have been changed stays for an
    // administrator; neither is read.
    static void RefuseOthersNotes();
    static bool Read(const std::string& path, Note& note);
    static std::string Text(const Note& note);
    // A note that cannot be read goes to the kept folder, once.
    static void SetAside(const std::string& path);
    // What waits, by connection (a note without one counts for this run's).
    std::map<std::string, size_t> WaitingByConnection() const;

    std::set<std::string> m_held;
    std::set<std::string> m_filed;    // digests of the notes sent and gone
    std::vector<std::string> m_spent; // notes with nothing left to send
};
