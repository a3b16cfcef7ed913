#pragma once
// Acknowledgements that the broker did not take, kept on disk in
// <root>\path\outbox until it does. A result leaves its queue once it is
// filed, whatever becomes of its acknowledgements: one the broker refuses
// is kept here, written and synced before the result leaves its queue, and
// sent at the start of every later run, oldest first, until the broker
// confirms it. So a refusal never makes the practice receive a result
// twice.
//
// Each commit of the collectors writes one note, whole: the results that
// leave their queue with it (by the digest of their bytes) and, in the
// order they were put, the acknowledgements of theirs that were not
// taken. A note whose results have left their queue and whose
// acknowledgements were all taken goes. A note that stays after a run that
// ended before its commit tells the next run which results were filed in
// full: the broker hands them out again, and they leave their queue
// without being filed again.

#include <cstddef>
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

    // Sends what earlier runs kept, oldest first; each put waits for the
    // broker's confirmation, and a note goes once every acknowledgement in
    // it is confirmed. A queue that refuses one is sent nothing more in this
    // run: what follows for it waits, in order, and so do the
    // acknowledgements for it that this run makes (see Holds).
    void SendKept();

    // Acknowledgements for the queue wait here: a new one waits behind them.
    bool Holds(const std::string& queue) const { return m_held.count(queue) != 0; }
    // The broker refused one for the queue in this run.
    void Hold(const std::string& queue) { m_held.insert(queue); }

    // Writes the note of one commit: `results` (digests) leave their queue
    // with every acknowledgement taken, `acks` were not taken. The path of
    // the note; empty when it could not be written (logged). Part of the
    // caller's sync batch: the caller flushes before the results leave.
    std::string Keep(const std::vector<std::string>& results, const std::vector<CKeptAck>& acks);
    // The results of a note that keeps no acknowledgement have left their
    // queue: the note goes.
    void Discard(const std::string& note);

    // An earlier run filed this result in full (a note of it is here, or
    // was when this run sent what was kept).
    bool FiledBefore(const std::string& digest) const;

    // The acknowledgements that wait in the outbox.
    size_t Waiting() const;
    // "WARNING - [N] acknowledgements waiting for the broker", when N > 0
    // (log and console).
    void ReportWaiting() const;

private:
    struct Note {
        std::vector<std::string> results;
        std::vector<CKeptAck> acks;
    };
    static std::vector<std::string> Notes();
    static bool Read(const std::string& path, Note& note);
    static std::string Text(const Note& note);
    // A note that cannot be read goes to the kept folder, once.
    static void SetAside(const std::string& path);

    std::set<std::string> m_held;
    std::set<std::string> m_filed; // digests of the notes sent and gone
};
