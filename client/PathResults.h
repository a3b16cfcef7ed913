#pragma once
// Files one decrypted result: recognises its content (PIT, HL7, XML or
// other), keeps a backup, writes the configured extra copies, delivers it to
// the results folder (or the diagnostic-imaging folder) and hands it to the
// content handlers. Also purges old files from the backup folder.
//
// A result that cannot be delivered is kept in <root>\path\tmp and the log
// says where, so nothing taken off a queue is lost.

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

    void ProcessResultFile(CDataFile& file);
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
    static void KeepForRecovery(CDataFile& file);

    AckQueueMaker m_makeQueue;
};
