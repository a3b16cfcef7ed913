#include "client/DataProcessor.h"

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
    return std::string(GetDataPath("\\path\\tmp")) + "\\" + name;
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
      m_batch(batch < 1 ? 1 : batch) {
    m_queue.setSyncpoint(true);
}

CDataProcessor::CUnitOfWork::~CUnitOfWork() {
    Commit();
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
    if (token == 0 || std::find(m_stay.begin(), m_stay.end(), token) != m_stay.end())
        return;
    m_queue.PutAside(token);
    m_stay.push_back(token);
    ++m_setAside;
}

bool CDataProcessor::CUnitOfWork::Commit() {
    m_pending = 0;
    // Noted before the messages leave their queues, and synced with the
    // results: a file the next start takes for a result collected again
    // must never be the only copy of a message.
    CWorkFolder::NoteCommitted();
    // An acknowledgement is sent before its result leaves the queue, never
    // after: one that the broker did not take is sent again with its result
    // at the next run.
    // One line for the batch: a refusal that broke the connection loses
    // the confirmations of every put after it.
    std::size_t refused = 0;
    for (const std::uint64_t token : m_acks.Settle()) {
        if (token == 0)
            continue;
        SetAside(token);
        ++refused;
    }
    if (refused > 0) {
        ReportError("Acknowledgement not taken by the broker - [" + std::to_string(refused) +
                    "] results left on the queue for the next run");
    }
    RemoveFolderBeforeFlush();
    if (const kv::fs::Result synced = m_sync.Flush(); !synced) {
        // Only the results written into a folder that failed stay queued;
        // when none can be named, every result of the batch does.
        const std::vector<std::uint64_t> unsynced = m_acks.Unsynced();
        ReportError("Results not flushed to disk (" + synced.text +
                    ") - left on the queue for the next run");
        if (unsynced.empty()) {
            m_queue.Backout();
            m_named.clear();
            m_stay.clear();
            return false;
        }
        for (const std::uint64_t token : unsynced)
            SetAside(token);
    } else {
        m_acks.FoldersSynced();
    }
    kv::fs::FaultPoint(); // on disk, not yet off the queue
    const bool committed = m_queue.Commit();
    if (!committed) {
        ReportError("Results filed but not taken off the queue - the next run files them again");
    } else if (!m_named.empty()) {
        // The results that left their queue will not come again: their
        // names need no keeping.
        std::vector<std::string> gone;
        for (const auto& [token, digest] : m_named)
            if (std::find(m_stay.begin(), m_stay.end(), token) == m_stay.end())
                gone.push_back(digest);
        CWorkFolder::ForgetFiledNames(gone);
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
    const std::string digest = CWorkFolder::DigestOf(file);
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
    ProgramLog().WriteError("Message kept for recovery in [%s]", where);
    if (CAckLedger* ledger = CAckLedger::Open())
        ledger->Wrote(GetDataPath("\\path\\tmp"));
}

bool CDataProcessor::KeepMessage(CDataFile& received, const std::string& name) {
    const std::string where = KeptPath(name);
    if (where != received.getPathFile() &&
        !kv::fs::MoveFile(received.getPathFile(), where, false)) {
        ProgramLog().WriteError("Cannot keep message [%s] as [%s]", received.getPathFile(), where);
        return false;
    }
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
