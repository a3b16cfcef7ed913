#pragma once
// What the collection run asks of a result collector: Init, Run and CleanUp,
// called in that order on a collector made for one collection. The helpers
// below are what both collectors need around a message they have taken off
// its queue.

#include "client/AckQueue.h"
#include "client/PendingPlaces.h"

#include "platform/fs/SafeFile.h"
#include "platform/sync/NamedMutex.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CDataFile;
class CMQSupport;

class CDataProcessor {
public:
    CDataProcessor() = default;
    virtual ~CDataProcessor() = default;
    CDataProcessor(const CDataProcessor&) = delete;
    CDataProcessor& operator=(const CDataProcessor&) = delete;

    virtual void Init() {}
    virtual void CleanUp() {}
    virtual void Run() {}

protected:
    // The unit of work of a collection. The queue's gets are under syncpoint
    // while it lives; the results filed since the last commit leave their
    // queue together, once every file of theirs is on disk and every
    // acknowledgement of theirs (put without waiting meanwhile) is either
    // confirmed by the broker or kept in the outbox (CAckOutbox) for a later
    // run, on disk too. Their files wait under work names (CPendingPlaces)
    // until the note of the batch, which names each file's place, is on
    // disk; then they get their names, and then the results leave their
    // queue. A commit comes after every `batch` results and when the object
    // goes.
    //
    // A result that does not leave its queue (a folder that failed, an
    // acknowledgement that could not even be kept) is set aside until the
    // object goes: the run goes on with the messages it has not seen, and
    // never takes the same one twice. Then every result set aside goes back
    // to its queue for the next run, and the console and the log say how
    // many.
    class CUnitOfWork {
    public:
        static constexpr int kBatch = 50;
        explicit CUnitOfWork(CMQSupport& queue, int batch = kBatch);
        ~CUnitOfWork();
        CUnitOfWork(const CUnitOfWork&) = delete;
        CUnitOfWork& operator=(const CUnitOfWork&) = delete;

        // The last message taken is filed (or kept); false when a commit it
        // brought about failed.
        bool Filed();
        bool Commit();
        // The last message taken could not be filed: it stays on its queue
        // for the next run, what was filed before it is committed, and the
        // console and the log say so.
        void NotFiled(const std::string& what);
        // The last message taken gave the result in `file`. True when an
        // earlier run filed it in full and ended before it left its queue
        // (the broker hands it out again and the outbox holds its note):
        // it leaves its queue now, without being filed again.
        bool FiledBefore(CDataFile& file);
        // The last message taken gave the result in `file`, a work file
        // under a name of the run's making. Content of no known kind and
        // XML are filed under that name: for a message the broker hands out
        // again (an earlier run did not take it off its queue), the name
        // that run filed it under, to which the file is renamed. The name
        // is noted until the message leaves its queue.
        void NameResult(CDataFile& file);

    private:
        // The result of the message `token` stays on its queue.
        void SetAside(std::uint64_t token);
        bool IsSetAside(std::uint64_t token) const;
        // The digest of the last result, computed once.
        std::string DigestOf(CDataFile& file);
        // Keeps what the broker did not take with the note of the results
        // leaving and of their files' places, and brings both to disk;
        // false when nothing may leave. `discardable` is the note when it
        // keeps no acknowledgement.
        bool KeepRefused(std::vector<CAckLedger::Refusal> refused, std::string& discardable);
        // Nothing of the batch leaves its queue, nothing of it is placed.
        void Abandon();
        // The notes whose results left their queue and whose files' names
        // are on disk go.
        void DiscardServed();

        CMQSupport& m_queue;
        CAckLedger m_acks;
        CPendingPlaces m_places;
        kv::fs::SyncBatch m_sync;
        int m_batch;
        int m_pending = 0;
        int m_setAside = 0;
        // The digests of the names noted for results not yet committed, by
        // message.
        std::vector<std::pair<std::uint64_t, std::string>> m_named;
        std::vector<std::uint64_t> m_stay; // set aside since the last commit
        // The digests of the results taken since the last commit, by message.
        std::vector<std::pair<std::uint64_t, std::string>> m_results;
        // Notes that keep no acknowledgement, of batches committed and
        // placed: they go once a flush has brought the names to disk.
        std::vector<std::string> m_served;
    };

    // A message that could not be turned into a result leaves its queue
    // only once it is kept in <root>\path\kept (under `name`, or the
    // received file's own), so that an administrator can recover it; the
    // log and the console say where, once. False (with an error line) when
    // it could not be kept.
    static bool KeepMessage(const unsigned char* data, size_t length, const std::string& name);
    static bool KeepMessage(CDataFile& received);
    // Logs where a message is kept, and that a flush must bring it to disk.
    static void Kept(const std::string& where);

    // The frame of a collection: "Run()" and the opening console lines; the
    // step mutex taken and the audit log opened; the audit log closed, the
    // closing console line and the mutex released.
    static void AnnounceRun();
    static void BeginStep(kv::sync::CNamedMutex& mutex, const char* name);
    static void EndStep(kv::sync::CNamedMutex& mutex);

    // One line on the console.
    static void Console(const std::string& line);
};
