#include "client/DataProcessor.h"

#include "client/AckOutbox.h"
#include "client/PathResults.h"
#include "client/WorkFolder.h"

#include "common/DataFile.h"
#include "common/InstallRoot.h"
#include "common/Logger.h"
#include "common/MQSupport.h"
#include "common/ProgramLog.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/FaultHooks.h"
#include "platform/fs/File.h"
#include "platform/fs/Files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

std::string KeptPath(const std::string& name) {
    const std::string folder = CWorkFolder::KeptFolder();
    return folder + "\\" + CWorkFolder::FreeName(folder, name);
}

// A test's fault, as FaultHooks.h has them: the folder that
// KAVREN_TEST_REMOVE_AT_FLUSH names goes away just before the first flush,
// as an administrator might remove it during a run.
void RemoveFolderBeforeFlush() {
    static bool done = false;
    const char* folder = std::getenv("KAVREN_TEST_REMOVE_AT_FLUSH");
    if (done || folder == nullptr || *folder == '\0')
        return;
    done = true;
    std::error_code ignored;
    std::filesystem::remove_all(kv::fs::HostPath(folder), ignored);
}

} // namespace

CDataProcessor::CUnitOfWork::CUnitOfWork(CMQSupport& queue, int batch)
    : m_queue(queue), m_acks([&queue] { return queue.lastToken(); }),
      m_places([&queue] { return queue.lastToken(); }), m_batch(batch < 1 ? 1 : batch) {
    m_queue.setSyncpoint(true);
}

CDataProcessor::CUnitOfWork::~CUnitOfWork() {
    Commit();
    // The last batch's names reach the disk with one more flush; then its
    // note has served.
    if (!m_served.empty() && m_sync.Flush())
        DiscardServed();
    // What stays on the queue goes back now, each to its place, for the
    // next run.
    if (m_setAside > 0) {
        m_queue.Backout();
        ReportWarning("[" + std::to_string(m_setAside) +
                      "] results left on the queue for the next run");
    }
    m_queue.setSyncpoint(false);
}

bool CDataProcessor::CUnitOfWork::Filed() {
    kv::fs::FaultPoint(); // filed, not yet committed
    return ++m_pending < m_batch || Commit();
}

void CDataProcessor::CUnitOfWork::SetAside(std::uint64_t token) {
    if (token == 0 || IsSetAside(token))
        return;
    m_queue.PutAside(token);
    m_stay.push_back(token);
    ++m_setAside;
}

bool CDataProcessor::CUnitOfWork::IsSetAside(std::uint64_t token) const {
    return std::find(m_stay.begin(), m_stay.end(), token) != m_stay.end();
}

std::string CDataProcessor::CUnitOfWork::DigestOf(CDataFile& file) {
    const std::uint64_t token = m_queue.lastToken();
    if (!m_results.empty() && m_results.back().first == token)
        return m_results.back().second;
    const std::string digest = CWorkFolder::DigestOf(file);
    m_results.emplace_back(token, digest);
    return digest;
}

bool CDataProcessor::CUnitOfWork::FiledBefore(CDataFile& file) {
    const std::string digest = DigestOf(file);
    if (!m_queue.redelivered() || !CAckOutbox::Instance().FiledBefore(digest))
        return false;
    const std::string line = "Result [" + file.getFileName() +
                             "] filed before - taken off its queue without filing it again";
    ProgramLog().WriteInfo(line);
    Console(line);
    return true;
}

bool CDataProcessor::CUnitOfWork::KeepRefused(std::vector<CAckLedger::Refusal> refused,
                                              std::string& discardable) {
    CAckOutbox& outbox = CAckOutbox::Instance();
    const auto digestOf = [this](std::uint64_t token) {
        for (const auto& [t, digest] : m_results)
            if (t == token)
                return digest;
        return std::string();
    };
    std::vector<CKeptAck> acks;
    std::vector<std::uint64_t> acknowledgedLater;
    for (CAckLedger::Refusal& r : refused) {
        // What follows for this queue in this run waits behind it.
        outbox.Hold(r.queue);
        // A result that stays on its queue is acknowledged again with it.
        if (IsSetAside(r.result))
            continue;
        acks.push_back(CKeptAck{digestOf(r.result), std::move(r.queue), std::move(r.text)});
        acknowledgedLater.push_back(r.result);
    }
    std::vector<std::string> results;
    for (const auto& [token, digest] : m_results)
        if (!digest.empty() && !IsSetAside(token) &&
            std::find(acknowledgedLater.begin(), acknowledgedLater.end(), token) ==
                acknowledgedLater.end())
            results.push_back(digest);
    m_results.clear();
    const std::vector<CPlacement> places =
        m_places.Leaving([this](std::uint64_t token) { return IsSetAside(token); });
    if (acks.empty() && results.empty() && places.empty())
        return true;
    std::string why;
    const std::string note = outbox.Keep(results, acks, places, &why);
    if (note.empty()) {
        if (!acks.empty()) {
            // Only an acknowledgement that is kept lets its result go.
            const int before = m_setAside;
            for (const std::uint64_t token : acknowledgedLater)
                SetAside(token);
            ReportError("Acknowledgement not taken by the broker and not kept - [" +
                        std::to_string(m_setAside - before) +
                        "] results left on the queue for the next run");
        }
        // The others are filed in full and leave their queue without a note
        // of them: after a fault before they have left it, they come again
        // and are filed again.
        if (!results.empty())
            ReportWarning("Outbox [" + CAckOutbox::Folder() + "] cannot keep the note of [" +
                          std::to_string(results.size()) + "] results (" + why +
                          ") - one handed out again is not recognised as filed and is filed "
                          "again");
        return true;
    }
    kv::fs::FaultPoint("acks-kept"); // kept, not yet on disk
    if (const kv::fs::Result synced = m_sync.Flush(); !synced) {
        ReportError("Acknowledgements not flushed to disk (" + synced.text +
                    ") - results left on the queue for the next run");
        outbox.Discard(note);
        Abandon();
        return false;
    }
    if (acks.empty()) {
        discardable = note;
    } else {
        // One line for the batch: a refusal that broke the connection
        // loses the confirmations of every put after it.
        ReportWarning("Acknowledgement not taken by the broker - [" + std::to_string(acks.size()) +
                      "] kept in [" + note + "] for the next run");
    }
    return true;
}

void CDataProcessor::CUnitOfWork::Abandon() {
    m_places.UndoAll();
    m_queue.Backout();
    m_named.clear();
    m_stay.clear();
    m_results.clear();
}

void CDataProcessor::CUnitOfWork::DiscardServed() {
    for (const std::string& note : m_served)
        CAckOutbox::Instance().Discard(note);
    m_served.clear();
}

bool CDataProcessor::CUnitOfWork::Commit() {
    m_pending = 0;
    // Noted before the messages leave their queues, and synced with the
    // results: a file the next start takes for a result collected again
    // must never be the only copy of a message.
    CWorkFolder::NoteCommitted();
    // Every confirmation is in; what the broker did not take is kept below,
    // once the results are on disk.
    std::vector<CAckLedger::Refusal> refused = m_acks.Settle();
    RemoveFolderBeforeFlush();
    if (const kv::fs::Result synced = m_sync.Flush(); !synced) {
        // Only the results written into a folder that failed stay queued;
        // when none can be named, every result of the batch does.
        const std::vector<std::uint64_t> unsynced = m_acks.Unsynced();
        ReportError("Results not flushed to disk (" + synced.text +
                    ") - left on the queue for the next run");
        if (unsynced.empty()) {
            Abandon();
            return false;
        }
        for (const std::uint64_t token : unsynced)
            SetAside(token);
    } else {
        m_acks.FoldersSynced();
        // The names the batches before gave are on disk now.
        DiscardServed();
    }
    // The results are on disk, under work names. Written after them, the
    // note of the results leaving and of their files' places, with what of
    // their acknowledgements the broker did not take, can only ever name
    // results filed in full.
    std::string discardable;
    if (!KeepRefused(std::move(refused), discardable))
        return false;
    // The note is on disk: now the files get their names.
    const bool placed = m_places.Settle([this](std::uint64_t token) { return IsSetAside(token); });
    kv::fs::FaultPoint("commit"); // on disk, not yet off the queue
    const bool committed = m_queue.Commit();
    if (!committed) {
        ReportError("Results filed but not taken off the queue - the next run takes them off");
    } else {
        // The results left their queue: a note that keeps no
        // acknowledgement has served once their names are on disk too.
        if (!discardable.empty() && placed)
            m_served.push_back(discardable);
        if (!m_named.empty()) {
            // The results that left their queue will not come again: their
            // names need no keeping.
            std::vector<std::string> gone;
            for (const auto& [token, digest] : m_named)
                if (!IsSetAside(token))
                    gone.push_back(digest);
            CWorkFolder::ForgetFiledNames(gone);
        }
    }
    m_named.clear();
    m_stay.clear();
    return committed;
}

void CDataProcessor::CUnitOfWork::NotFiled(const std::string& what) {
    SetAside(m_queue.lastToken());
    ReportError("Result [" + what + "] not filed - left on the queue for the next run");
    Commit();
}

void CDataProcessor::CUnitOfWork::NameResult(CDataFile& file) {
    // PIT and HL7 results are named by what they hold.
    if (file.IsPIT() || file.IsHL7())
        return;
    const std::string digest = DigestOf(file);
    if (digest.empty())
        return;
    if (m_queue.redelivered()) {
        const std::string noted = CWorkFolder::FiledName(digest);
        const std::string before = noted.empty() ? noted : CPathResults::PlainName(noted);
        if (!before.empty() && before != file.getFileName()) {
            if (kv::fs::MoveFile(file.getPathFile(), file.getPath() + "\\" + before, true)) {
                ProgramLog().WriteInfo("Result filed before as [%s] - filed under that name again",
                                       before);
                file.setFileName(before);
            }
        }
    }
    CWorkFolder::NoteFiledName(digest, file.getFileName());
    m_named.emplace_back(m_queue.lastToken(), digest);
}

bool CDataProcessor::KeepMessage(const unsigned char* data, size_t length,
                                 const std::string& name) {
    const std::string where = KeptPath(name);
    const kv::fs::Result written = kv::fs::WriteFileSafely(
        where, std::string_view(reinterpret_cast<const char*>(data), length));
    if (!written) {
        ProgramLog().WriteError("Cannot keep message as [%s] - %s", where, written.text);
        return false;
    }
    Kept(where);
    return true;
}

void CDataProcessor::Kept(const std::string& where) {
    // Said here, once: the kept folder is not reported at later starts.
    ReportError("Message kept for recovery in [" + where + "]");
    if (CAckLedger* ledger = CAckLedger::Open())
        ledger->Wrote(CWorkFolder::KeptFolder());
}

bool CDataProcessor::KeepMessage(CDataFile& received) {
    const std::string where = CWorkFolder::KeepAside(received.getPathFile());
    if (where.empty())
        return false;
    Kept(where);
    return true;
}

void CDataProcessor::Console(const std::string& line) {
    std::printf("%s\n", line.c_str());
}

void CDataProcessor::AnnounceRun() {
    ProgramLog().WriteFunc("Run()");
    Console("");
    Console("Begin Results Collection");
}

void CDataProcessor::BeginStep(kv::sync::CNamedMutex& mutex, const char* name) {
    // Marks the step for others; it waits for nobody.
    mutex.Create(name, true);
    CAuditLog::GetInstance()->Open();
}

void CDataProcessor::EndStep(kv::sync::CNamedMutex& mutex) {
    CAuditLog::GetInstance()->Close();
    Console("End of Results Collection.");
    mutex.Release();
}
