#pragma once
// Files one decrypted result: recognises its content (PIT, HL7, XML or
// other), keeps a backup, writes the configured extra copies, delivers it to
// the results folder (or the diagnostic-imaging folder) and hands it to the
// content handlers. Also purges old files from the backup folder.
//
// A result with no place configured is kept in <root>\path\tmp and the log
// says where; one whose write fails is reported as not filed.

#include "client/AckQueue.h"

#include <string>

class CDataFile;

class CPathResults {
public:
    // `makeQueue` opens the acknowledgement destination of each handler.
    explicit CPathResults(AckQueueMaker makeQueue = ConnectAckQueue);
    virtual ~CPathResults();
    CPathResults(const CPathResults&) = delete;
    CPathResults& operator=(const CPathResults&) = delete;

    // False when the result is not in every place it belongs (a write
    // failed): then nothing was acknowledged to the laboratory for it, and
    // the caller must not take it off its queue.
    bool ProcessResultFile(CDataFile& file);
    bool MakeBackups(CDataFile& file);
    bool MakeCopies(CDataFile& file);
    bool MoveToDestination(CDataFile& file);
    bool MvDIFile2Dest(CDataFile& file);
    bool HandleContent(CDataFile& file);
    void PurgeOldResults();

    // A name from outside (a message's application identity, a field of a
    // result) made fit to be one plain file name inside a folder: no drive,
    // no folder parts, no "." or "..", no control characters, not overlong.
    static std::string PlainName(const std::string& name);

private:
    // Copies `file` into `folder` as `name`; false (and the data file's own
    // log line) when it cannot be written.
    static bool CopyTo(CDataFile& file, const std::string& folder, const std::string& name);
    // Keeps an undelivered result in <root>\path\tmp and logs where.
    static bool KeepForRecovery(CDataFile& file);
    // Copies into one of the result's places; a failure is logged, shown
    // and marks this filing as failed.
    bool Deliver(CDataFile& file, const std::string& folder, const std::string& name);
    void Keep(CDataFile& file);

    AckQueueMaker m_makeQueue;
    bool m_failed = false; // of the filing under way
};
