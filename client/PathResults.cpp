#include "client/PathResults.h"

#include "client/CommandFileOrigin.h"
#include "client/PendingPlaces.h"
#include "client/ProcessHL7.h"
#include "client/ProcessPIT.h"
#include "client/WorkFolder.h"

#include "common/Configuration.h"
#include "common/DataFile.h"
#include "common/DateStamp.h"
#include "common/EndProgram.h"
#include "common/HL7.h"
#include "common/InstallRoot.h"
#include "common/Logger.h"
#include "common/ProgramLog.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

namespace {

// Long enough for any name a laboratory means, short enough for every
// file system the suite's folders live on.
constexpr size_t kMaxNameLength = 120;

enum class Content { PIT, HL7, XML, Other };

CProgramLog& Log() {
    return ProgramLog();
}

CConfiguration& Config() {
    return *CConfiguration::GetInstance();
}

void Console(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
}

void ConsoleNoEnd(const std::string& text) {
    std::fputs(text.c_str(), stdout);
}

Content KindOf(CDataFile& file) {
    if (file.IsPIT())
        return Content::PIT;
    if (file.IsHL7())
        return Content::HL7;
    if (file.IsXML())
        return Content::XML;
    return Content::Other;
}

// A configured folder as the data file class joins it: without a closing
// backslash, so "c:\results\" and "c:\results" name the same files.
std::string Folder(std::string folder) {
    while (!folder.empty() && folder.back() == '\\')
        folder.pop_back();
    return folder;
}

std::string OldFolder() {
    return GetDataPath("\\path\\old");
}

std::string TmpFolder() {
    return GetDataPath("\\path\\tmp");
}

// Taken in `folder`, or to be taken there by a result whose files wait
// for their names.
bool Taken(const std::string& folder, const std::string& name) {
    const std::string path = folder + "\\" + name;
    const CPendingPlaces* pending = CPendingPlaces::Open();
    return kv::fs::Exists(path) ||
           (pending != nullptr && pending->Claims(kv::fs::AbsolutePath(path)));
}

// A stamp name ("<stamp>-<pid>.<ext>") not yet taken in `folder`: two
// results within one second must not overwrite each other.
std::string FreeStampName(const std::string& folder, const std::string& extension) {
    const std::string name = CDateStamp::GetInstance()->MakeFileName(extension);
    if (!Taken(folder, name))
        return name;
    const std::string stem = name.substr(0, name.size() - extension.size() - 1);
    for (int n = 1;; ++n) {
        const std::string other = stem + "-" + std::to_string(n) + "." + extension;
        if (!Taken(folder, other))
            return other;
    }
}

std::string PitName(CDataFile& file, const char* prefix) {
    return CPathResults::PlainName(prefix + file.getRunNumber() + ".pit");
}

// The name of an HL7 result from its first MSH segment; empty without one.
std::string Hl7Name(CDataFile& file) {
    CHL7 hl7(file);
    CSegment* msh = hl7.getFirstSegment("MSH");
    if (msh->IsEmpty())
        return {};
    std::string type = msh->getField(9).substr(0, 3);
    for (char& c : type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Log().WriteVinfo("MSH TYPE [%s]", type);
    return CPathResults::PlainName("hl7_" + msh->getField(13) + "." + type);
}

} // namespace

CPathResults::CPathResults(AckQueueMaker makeQueue) : m_makeQueue(std::move(makeQueue)) {
    Log().WriteObject("CPathResults()");
}

CPathResults::~CPathResults() {
    Log().WriteObject("~CPathResults()");
}

std::string CPathResults::PlainName(const std::string& name) {
    std::string plain;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        plain += (c == '\\' || c == '/' || c == ':' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    if (plain.size() > kMaxNameLength)
        plain.erase(kMaxNameLength);
    if (plain.find_first_not_of('.') == std::string::npos)
        plain = std::string(plain.size() < 1 ? 1 : plain.size(), '_');
    return plain;
}

bool CPathResults::CopyTo(CDataFile& file, const std::string& folder, const std::string& name,
                          mode_t mode) {
    CDataFile copy(Folder(folder), name);
    copy.setMode(mode);
    if (!copy.clone(file))
        return false;
    Wrote(Folder(folder));
    return true;
}

void CPathResults::Wrote(const std::string& folder) {
    // Should this folder fail at the flush, only its results stay queued.
    if (CAckLedger* ledger = CAckLedger::Open())
        ledger->Wrote(folder);
}

bool CPathResults::KeepForRecovery(CDataFile& file) {
    // The only lasting copy of the result: kept where nothing purges it.
    const std::string folder = CWorkFolder::KeptResultsFolder();
    const std::string name = FreeStampName(folder, "undelivered");
    CDataFile kept(folder, name);
    if (kept.clone(file)) {
        Log().WriteError("Result not delivered - kept as [%s]", kept.getPathFile());
        Wrote(folder);
        return true;
    }
    Log().WriteError("Result not delivered and not kept [%s]", file.getPathFile());
    return false;
}

bool CPathResults::Deliver(CDataFile& file, const std::string& folder, const std::string& name,
                           mode_t mode) {
    const std::string where = Folder(folder);
    // In a filing every place that others take files from (the practice
    // system its results and copies, the command processing its XML) gets
    // the result under a work name, named once the whole result is: taken
    // once, it must never come again. The work folder's files are work
    // files already, and a backup written again by a later run only
    // replaces itself with the same bytes.
    const bool place = m_filing && where != TmpFolder() && where != OldFolder();
    const std::string written = place ? kv::fs::WorkName(name) : name;
    if (CopyTo(file, where, written, mode)) {
        // Absolute: the next start may have to finish the placing.
        if (place)
            m_placed.push_back(CPlacement{kv::fs::AbsolutePath(where + "\\" + written),
                                          kv::fs::AbsolutePath(where + "\\" + name)});
        m_keptElsewhere = m_keptElsewhere || place;
        return true;
    }
    m_failed = true;
    ReportError(
        "Result not written to [" + where + "\\" + name + "]" +
        (kv::fs::Exists(where) ? std::string() : " - the folder [" + where + "] does not exist"));
    return false;
}

bool CPathResults::Allowed(const std::string& folder) {
    if (!m_rule.IsSuiteFolder(folder))
        return true;
    m_failed = true;
    ReportError("Folder [" + folder + "] holds the suite's own files - no result is filed there");
    return false;
}

bool CPathResults::DeliverTo(CDataFile& file, const std::string& folder, const std::string& name) {
    return Allowed(folder) && Deliver(file, folder, name);
}

bool CPathResults::PlacesAllowed(bool diagnosticImaging, bool xml) {
    // Every place is looked at before anything is written, so that a
    // refused result leaves no part of itself behind and each wrong
    // folder is named.
    CConfiguration& config = Config();
    bool allowed = true;
    if (config.getCopyFolderCount() >= 1)
        for (int n = 1; n <= 4; ++n)
            allowed = Allowed(config.getCopy2Folder(n)) && allowed;
    if (diagnosticImaging)
        allowed = Allowed(config.getDiResultsFolder()) && allowed;
    else if (!xml)
        allowed = Allowed(config.getResultsFolder()) && allowed;
    return allowed;
}

void CPathResults::Keep(CDataFile& file) {
    if (KeepForRecovery(file))
        m_keptElsewhere = true;
    else
        m_failed = true;
}

bool CPathResults::ProcessResultFile(CDataFile& received) {
    m_failed = false;
    m_keptElsewhere = false;
    m_tempBackup.clear();
    m_placed.clear();
    m_filing = true;
    const struct Filing {
        bool& on;
        ~Filing() { on = false; }
    } filing{m_filing};
    Log().WriteFunc("ProcessResultFile()");
    const std::string receivedName = received.getFileName();
    // Filing asks the received result and its CR LF copy the same few
    // questions again and again (kind, run number, bytes). Both are work
    // files that this filing wrote moments ago: one reading of each answers
    // every question, without looking at the disk again for each.
    CDataFile::Steady steadyReceived(received);
    const bool pit = received.IsPIT();
    if (!pit && !received.IsHL7() && !received.IsXML()) {
        Log().WriteInfo("Datafile is unknown format - Not PIT or HL7 or XML");
        Console("[Content - Unknown Type]");
    }

    auto first = std::make_unique<CProcessPIT>(m_makeQueue);
    std::unique_ptr<CDataFile> crlf;
    std::optional<CDataFile::Steady> steadyCopy;
    if (pit) {
        ConsoleNoEnd(" [Content - PIT]");
        const std::string folder = TmpFolder();
        crlf = std::make_unique<CDataFile>(folder, FreeStampName(folder, "tmp"));
        steadyCopy.emplace(*crlf);
        if (!crlf->ConvertToCRLF(received)) {
            Log().WriteError("PIT file CR LF copy error");
            Log().WriteError("Received file kept as [%s]", received.getPathFile());
            Console("===============================");
            Console("");
            Console("ERROR in file copy");
            Console("");
            Console("===============================");
            std::fflush(stdout);
            EndProgram(0);
            return false;
        }
        first->Read(*crlf);
        if (first->isED()) {
            // The results folder is where embedded files go by default.
            if (!Allowed(Config().getResultsFolder())) {
                crlf->DeleteFile();
                return false;
            }
            Console("Processing Embedded data in PIT file");
            if (!first->Process4xx(*crlf)) {
                if (first->embeddedWriteFailed()) {
                    Console("ERROR - Embedded data not written - left on the queue");
                    crlf->DeleteFile();
                    return false;
                }
                // The copy is all that is left of the message: keep it.
                const std::string kept =
                    CWorkFolder::KeepAside(crlf->getPathFile(), CWorkFolder::KeptResultsFolder());
                if (kept.empty())
                    return false;
                Log().WriteError("Embedded data not extracted - PIT file kept as [%s]", kept);
                Wrote(CWorkFolder::KeptResultsFolder());
                return true;
            }
            crlf->DeleteFile();
            return true;
        }
    }
    CDataFile& file = crlf ? *crlf : received;

    if (!PlacesAllowed(first->isDI(), KindOf(file) == Content::XML)) {
        Console("");
        if (crlf)
            crlf->DeleteFile();
        return false;
    }
    if (MakeBackups(file))
        Log().WriteInfo("Results file has been Backed up.");
    // Whole or not at all: once a place fails, the places after it are not
    // written, and what was written goes (below).
    if (!m_failed && MakeCopies(file))
        Log().WriteInfo("Additional copies saved as requested");
    if (!m_failed && first->isDI()) {
        if (MvDIFile2Dest(file))
            Log().WriteInfo("DI Results file copied to DI Folder.");
    } else if (!m_failed && MoveToDestination(file)) {
        Log().WriteInfo("Results file copied to destination.");
    }

    // A result missing from one of its places is not acknowledged to the
    // laboratory: it is filed again, whole, by a later run.
    if (!m_failed && !HandleContent(file)) {
        Log().WriteInfo("WARNING - No handler found for file");
        Console("Backing Up Binary File");
        CAuditLog::GetInstance()->Write("File Download: [" + receivedName + "]");
        const std::string results = Config().getResultsFolder();
        if (results.empty())
            Keep(file);
        else
            DeliverTo(file, results, PlainName(receivedName));
    }

    Console("");
    first.reset();
    if (crlf)
        crlf->DeleteFile();
    // The result's files wait under their work names: for the commit of the
    // unit of work that files it, or, outside one, only for this filing.
    // A result not filed in full leaves none of them.
    if (m_failed)
        CPendingPlaces::Undo(m_placed);
    else if (CPendingPlaces* pending = CPendingPlaces::Open())
        pending->Add(m_placed);
    else if (!CPendingPlaces::Place(m_placed))
        m_failed = true;
    m_placed.clear();
    // The temporary backup is a work file once the result is kept in a
    // place of its own (or goes back to its queue): it leaves with the
    // filing. Where it is all the filing kept of the result, it is kept.
    if (!m_tempBackup.empty() && (m_failed || m_keptElsewhere)) {
        kv::fs::DeleteFile(m_tempBackup);
    } else if (!m_tempBackup.empty()) {
        const std::string kept =
            CWorkFolder::KeepAside(m_tempBackup, CWorkFolder::KeptResultsFolder());
        if (kept.empty())
            return false;
        Log().WriteWarning("Result kept only as [%s]", kept);
        Wrote(CWorkFolder::KeptResultsFolder());
    }
    return !m_failed;
}

bool CPathResults::MakeBackups(CDataFile& file) {
    Log().WriteFunc("MakeBackups()");
    if (Config().getBackupFolder().empty()) {
        Log().WriteVinfo("No backups required.");
        return false;
    }
    const Content kind = KindOf(file);
    if (kind == Content::PIT) {
        const std::string name = PitName(file, "path");
        Log().WriteVinfo("PIT Results file name [%s]", name);
        const bool copied = Deliver(file, OldFolder(), name);
        ConsoleNoEnd(" [Backing Up PIT File - " + name + "]");
        return copied;
    }
    Log().WriteVinfo("Not a PIT file");
    if (kind == Content::HL7) {
        Log().WriteVinfo("Backup HL7 file");
        const std::string name = Hl7Name(file);
        if (!name.empty()) {
            Log().WriteVinfo("HL7 Results file name [%s]", name);
            const bool copied = Deliver(file, OldFolder(), name);
            ConsoleNoEnd(" [Backing Up HL7 File -" + name + "]");
            return copied;
        }
    } else {
        Log().WriteVinfo("Not a HL7 file");
    }
    ConsoleNoEnd(" [Creating Temp Backup]");
    Log().WriteInfo("Not a HL7 file");
    const std::string folder = TmpFolder();
    const std::string name = FreeStampName(folder, "txt");
    if (Deliver(file, folder, name))
        m_tempBackup = folder + "\\" + name;
    Log().WriteInfo("No files to backup ?");
    return false;
}

bool CPathResults::MakeCopies(CDataFile& file) {
    Log().WriteFunc("MakeCopies()");
    CConfiguration& config = Config();
    if (config.getCopyFolderCount() < 1) {
        Log().WriteVinfo("No copies required.");
        return false;
    }
    Console("");
    const Content kind = KindOf(file);
    std::string name;
    if (kind == Content::PIT)
        name = PitName(file, "path");
    else if (kind == Content::Other || kind == Content::XML)
        name = PlainName(file.getFileName());
    int copies = 0;
    for (int n = 1; n <= 4; ++n) {
        const std::string folder = config.getCopy2Folder(n);
        if (folder.empty())
            continue;
        const std::string number = std::to_string(n);
        if (kind == Content::HL7) {
            Log().WriteVinfo("make copy of HL7 file");
            name = Hl7Name(file);
            if (name.empty())
                continue;
            Log().WriteVinfo("HL7 Results file name [%s]", name);
            DeliverTo(file, folder, name);
            Console("Copy <" + number + "> (HL7) [" + name + "]");
        } else if (kind == Content::PIT) {
            DeliverTo(file, folder, name);
            Console("Copy <" + number + "> " + folder + "> (PIT) [" + name + "]");
        } else {
            DeliverTo(file, folder, name);
            Console("Copy <" + number + "> (\?\?\?) [" + name + "]");
        }
        ++copies;
        if (m_failed)
            break; // the result is not filed at this run: no further copy
    }
    if (copies == 0)
        Log().WriteVinfo("WARNING - No file copies performed");
    return true;
}

bool CPathResults::MoveToDestination(CDataFile& file) {
    Log().WriteFunc("MoveToDestination()");
    const std::string results = Config().getResultsFolder();
    if (results.empty()) {
        Log().WriteInfo("WARNING - No destination folder ?");
        Console(" **** WARNING - No results folder ****");
        if (file.IsPIT() || file.IsHL7())
            Keep(file);
        return false;
    }
    const Content kind = KindOf(file);
    if (kind == Content::PIT) {
        const std::string name = PitName(file, "path");
        DeliverTo(file, results, name);
        Console("[Copy PIT file to Results Folder -" + name + "]");
        return true;
    }
    if (kind == Content::HL7) {
        const std::string name = Hl7Name(file);
        if (!name.empty()) {
            DeliverTo(file, results, name);
            Log().WriteVinfo("Destination HL7 Results file [%s]", name);
            Console(" [Copy HL7 file to Results Folder -" + name + "]");
        }
        return true;
    }
    Log().WriteInfo("WARNING - unsupported file format!");
    return false;
}

bool CPathResults::MvDIFile2Dest(CDataFile& file) {
    Log().WriteFunc("MvDIFile2Dest()");
    if (!file.IsPIT())
        return false;
    const std::string name = PitName(file, "di");
    const std::string folder = Config().getDiResultsFolder();
    if (folder.empty()) {
        // No folder would make the copy land wherever the process happens to be.
        Log().WriteInfo("WARNING - No DI results folder ?");
        Keep(file);
        return false;
    }
    DeliverTo(file, folder, name);
    Console("Copy to DI Results Folder -" + name + "]");
    return true;
}

bool CPathResults::HandleContent(CDataFile& file) {
    Log().WriteFunc("HandleContent()");
    CConfiguration& config = Config();
    const Content kind = KindOf(file);
    if (kind == Content::PIT) {
        Log().WriteVinfo("Extracting PIT reports");
        CProcessPIT pit(m_makeQueue);
        Console("Processing PIT file for ACKS");
        if (config.getPitAckState())
            pit.Ack(file);
        Console("Extracting Patient List");
        pit.GenerateReport(file);
        if (pit.isDI()) {
            Log().WriteVinfo("Generate DI PIT File Acks");
            Console("Generating XDI Acknowledgement");
            pit.DIAck(file);
        } else {
            const std::string site = config.getPlainQueue();
            const std::string prefix = site.substr(0, 3);
            if (prefix == "Vel") {
                Log().WriteVinfo("Check for ACKs for Velmont");
                pit.VelAck(file);
            }
            if (prefix == "Ruo") {
                Log().WriteVinfo("Check for ACKs for Ruo");
                pit.RuoAck(file);
            }
            if (prefix == "Kep") {
                Log().WriteVinfo("Check for ACKs for Kepwood");
                pit.KepAck(file);
            }
            if (prefix == "Dnv") {
                Log().WriteVinfo("Check for ACKs for Xav");
                pit.XavAck(file);
            }
            if (prefix == "Tol") {
                Log().WriteVinfo("Check for ACKs for Tol");
                pit.TolAck(file);
            }
        }
        return true;
    }
    if (kind == Content::HL7) {
        ConsoleNoEnd(" [Content - HL7]");
        Log().WriteVinfo("Extracting HL7 reports");
        CHL7 hl7(file);
        CProcessHL7 process(m_makeQueue);
        if (config.getHL7AckState())
            process.BuildAck(hl7);
        process.ExtractPatientList(hl7);
        return true;
    }
    if (kind == Content::XML) {
        ConsoleNoEnd(" [Content - XML]");
        Log().WriteVinfo("Encrypted XML Data is not yet supported.");
        const std::string folder = GetDataPath("\\xfer\\xml");
        // As a command file of the suite's, which the command step runs.
        Deliver(file, folder, FreeStampName(folder, "xml"), CCommandFileOrigin::kMode);
        return true;
    }
    return false;
}

void CPathResults::PurgeOldResults() {
    Log().WriteFunc("PurgeOldResults()");
    CConfiguration& config = Config();
    const int days = config.getDaysTillPurge();
    // A negative number would put the purge date in the future and empty
    // the folder: it counts as no purge day.
    if (days <= 0) {
        Log().WriteInfo("No Purge Day set?");
        return;
    }
    const std::time_t now = std::time(nullptr);
    const std::time_t span = static_cast<std::time_t>(days) * 86400;
    const std::time_t purgeDate = now - span;
    Log().WriteVinfo("TNow [%l] PurgeDate [%l]  Days [%l]", now, purgeDate, span);
    PurgeBackups(purgeDate);
    // Messages kept for an administrator are said once when kept, and go
    // as many days after they were kept as the backups (a move keeps a
    // file's birth: the day kept is its last write). Results kept there
    // have a folder of their own, never purged.
    if (kv::fs::IsDirectory(CWorkFolder::KeptFolder()))
        PurgeFolder(CWorkFolder::KeptFolder(), purgeDate, true);
}

void CPathResults::PurgeBackups(std::time_t purgeDate) {
    CConfiguration& config = Config();
    const std::string folder = Folder(config.getBackupFolder());
    if (config.getBackupFolder().empty()) {
        Log().WriteInfo("No backup Folder?");
        return;
    }
    const std::string where = folder.empty() ? "\\" : folder;
    // Every file of the folder goes once it is old enough: the suite's
    // programs and settings would go with it. The backups' own folder is
    // the one exception, reached as it is (its sub-folders stay).
    CSuiteFolderRule purgeRule;
    purgeRule.LetThrough(OldFolder());
    if (purgeRule.IsSuiteFolder(where)) {
        Log().WriteError("Backup folder [%s] holds the suite's own files - not purged",
                         config.getBackupFolder());
        return;
    }
    if (!kv::fs::IsDirectory(where)) {
        Log().WriteError("Backup Folder path does not exist");
        return;
    }
    Console("Purging old result files");
    Console("========================");
    PurgeFolder(where, purgeDate);
}

void CPathResults::PurgeFolder(const std::string& folder, std::time_t purgeDate, bool byLastWrite) {
    if (!kv::fs::SetCurrentDirectory(folder)) {
        Log().WriteError("Cannot purge [%s] - the folder cannot be opened", folder);
        return;
    }
    const std::string base = kv::fs::CurrentDirectory();
    for (const kv::fs::DirEntry& entry : kv::fs::FindFiles(base + "\\*.*")) {
        if (entry.directory || entry.name == "." || entry.name == "..")
            continue;
        std::printf("%-25s  ", entry.name.c_str());
        if ((byLastWrite ? entry.times.lastWrite : entry.times.creation) >= purgeDate) {
            Console(" - Keep");
            continue;
        }
        const kv::fs::Result deleted = kv::fs::DeleteFile(base + "\\" + entry.name);
        if (deleted) {
            Console("<- Purged!");
            Log().WriteVinfo("Purge Results File [%s]", entry.name);
        } else {
            Console(" - Keep");
            Log().WriteError("Cannot purge [%s] - %s", entry.name, deleted.text);
        }
    }
}
