#pragma once
// Files one decrypted result: recognises its content (PIT, HL7, XML or
// other), keeps a backup, writes the configured extra copies, delivers it to
// the results folder (or the diagnostic-imaging folder) and hands it to the
// content handlers. Also purges old files from the backup folder.
//
// A result is filed whole or not at all: its places are written in order
// (backup, copies, then the results or diagnostic-imaging folder) under
// work names, and get their names only once every one of them is written
// (see CPendingPlaces). A result with no place configured is kept in
// <root>\path\kept\results and the log says where; one whose write fails
// is reported as not filed, and nothing of it reaches a folder. So is one
// whose configured place is one of the suite's own folders: nothing of it is
// written, and it waits on its queue until the configuration is mended.

#include "client/AckQueue.h"
#include "client/PendingPlaces.h"

#include "common/SuiteFolderRule.h"

#include "platform/fs/SafeFile.h"

#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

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
    // Copies `file` into `folder` as `name`, shared with the suite's group
    // unless `mode` says otherwise; false (and the data file's own log line)
    // when it cannot be written.
    static bool CopyTo(CDataFile& file, const std::string& folder, const std::string& name,
                       mode_t mode = kv::fs::kSharedFileMode);
    // Keeps an undelivered result in <root>\path\kept and logs where.
    static bool KeepForRecovery(CDataFile& file);
    // The result under way was written into the folder.
    static void Wrote(const std::string& folder);
    // Deletes the files of the folder created (or, `byLastWrite`, last
    // written) before `purgeDate` (not its sub-folders), a console line for
    // each file.
    static void PurgeFolder(const std::string& folder, std::time_t purgeDate,
                            bool byLastWrite = false);
    void PurgeBackups(std::time_t purgeDate);
    // Copies into one of the result's places; a failure is logged, shown
    // and marks this filing as failed.
    bool Deliver(CDataFile& file, const std::string& folder, const std::string& name,
                 mode_t mode = kv::fs::kSharedFileMode);
    // Deliver into a folder of the configuration, which first must not be
    // one of the suite's own.
    bool DeliverTo(CDataFile& file, const std::string& folder, const std::string& name);
    // False (logged, shown, and the filing marked as failed) when a
    // configured folder is one of the suite's own.
    bool Allowed(const std::string& folder);
    // Every configured place this result would be written to is allowed.
    bool PlacesAllowed(bool diagnosticImaging, bool xml);
    void Keep(CDataFile& file);

    AckQueueMaker m_makeQueue;
    CSuiteFolderRule m_rule;
    bool m_failed = false; // of the filing under way
    // Of the filing under way: the result is in a place other than its
    // temporary backup, which then is only a work file.
    bool m_keptElsewhere = false;
    std::string m_tempBackup;         // the temporary backup written, if any
    std::vector<CPlacement> m_placed; // its files under work names, in order
    bool m_filing = false;            // within ProcessResultFile
};
