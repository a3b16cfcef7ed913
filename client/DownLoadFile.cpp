#include "client/DownLoadFile.h"

#include "client/PathResults.h"
#include "common/DataFile.h"
#include "common/InstallRoot.h"
#include "common/MQSupport.h"
#include "common/ProgramLog.h"
#include "common/SuiteFolderRule.h"
#include "common/XmlParser.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/SafeFile.h"

#include <cstdio>

namespace {

void Console(const std::string& line) {
    std::printf("%s\n", line.c_str());
}

} // namespace

std::unique_ptr<CTask> MakeDownLoadFile() {
    return std::make_unique<CDownLoadFile>();
}

CDownLoadFile::CDownLoadFile() {
    ProgramLog().WriteObject("CDownLoadFile()");
}

CDownLoadFile::~CDownLoadFile() {
    ProgramLog().WriteObject("~CDownLoadFile()");
}

void CDownLoadFile::ExtractAttributes(const XERCES_CPP_NAMESPACE::DOMElement& element) {
    for (const auto& [name, value] : LoggedAttributes(element, "Name=%s Value=%s")) {
        Console("\t" + name + "=" + value);
        if (SameName(name, "drive"))
            m_drive = value;
        else if (SameName(name, "path"))
            m_path = value;
        else if (SameName(name, "queue"))
            m_queue = value;
    }
}

std::string CDownLoadFile::FileNameOf(const std::string& identity) {
    if (identity.empty())
        return "_unknown_.xxx";
    return CPathResults::PlainName(identity);
}

void CDownLoadFile::Exec(const XERCES_CPP_NAMESPACE::DOMDocument& document) {
    CProgramLog& log = ProgramLog();
    log.WriteInfo("CDownLoadFile EXEC called");
    log.WriteInfo("find tag");
    log.WriteInfo("enter loop");
    for (const auto* element : CXmlParser::ElementsByName(document, "DownLoadFile"))
        ExtractAttributes(*element);
    log.WriteInfo("exit loop");

    if (!ChangeDrive(m_drive)) {
        log.WriteError("Drive [%s] does not exist!", m_drive);
        Console("ERROR - Drive does not exist!");
        return;
    }
    log.WriteInfo("Drive changed to %s", m_drive);
    // The get is destructive, so nothing is taken while the folder is
    // missing: the files wait on the queue for a later command.
    if (!kv::fs::SetCurrentDirectory(m_path)) {
        log.WriteError("Folder [%s] does not exist!", m_path);
        Console("ERROR - Folder does not exist!");
        return;
    }
    const std::string folder = kv::fs::CurrentDirectory();
    // Refused before anything is taken off the queue, so the files wait
    // there for a command with another folder. The laboratory's replies
    // have a tray of their own in the suite's folders, which the in-tray
    // step empties into the practice system's.
    CSuiteFolderRule rule;
    rule.LetThrough(GetDataPath("\\xfer\\orm_ack"));
    if (rule.IsSuiteFolder(folder)) {
        log.WriteError("Folder [%s] holds the suite's own files - download refused", m_path);
        Console("ERROR - Download into the suite's own folders refused!");
        return;
    }

    CMQSupport queue;
    for (;;) {
        log.WriteInfo("=== Attempt File Download ===");
        unsigned char* raw = nullptr;
        uint32_t length = 0;
        if (!queue.FetchFromQueue(m_queue, &raw, &length))
            break;
        MessageBuffer data(raw);
        log.WriteInfo("File retrieved - %s", queue.getAppID());
        if (!Store(queue, folder, data.get(), length))
            break;
    }
    log.WriteInfo("No file available?");
    Console("No file available?");
    log.WriteInfo("CDownLoadFile() - All Done");
}

bool CDownLoadFile::Store(CMQSupport& queue, const std::string& folder, const unsigned char* data,
                          uint32_t length) {
    CProgramLog& log = ProgramLog();
    const std::string identity = queue.getAppID();
    // A name that would reach outside the folder is made one plain name,
    // as results are filed: the file is kept, and stays in the folder.
    const std::string name = FileNameOf(identity);
    if (!identity.empty() && name != identity)
        log.WriteWarning("File name [%s] is not a plain name - written as [%s]", identity, name);
    CDataFile file(folder, name);
    // Written whole under a temporary name and renamed over an older file of
    // that name; a link at the name is replaced, not written through.
    const kv::fs::Result written = kv::fs::WriteFileSafely(
        file.getPathFile(), std::string_view(reinterpret_cast<const char*>(data), length));
    if (!written) {
        log.WriteError("Cannot write [%s] - file returned to queue [%s]", file.getPathFile(),
                       m_queue);
        queue.setApplicationID(identity.c_str());
        queue.Buffer2Queue(m_queue.c_str(), data, static_cast<long>(length));
        return false;
    }
    log.WriteInfo("Downloaded File written");
    log.WriteInfo("%s", file.getPathFile());
    return true;
}
