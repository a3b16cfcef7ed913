#include "client/XMLCmdProcessing.h"

#include "client/CommandFileAside.h"
#include "client/CommandFileLimits.h"
#include "client/CommandFileOrigin.h"
#include "client/SAXHandler.h"
#include "common/Configuration.h"
#include "common/DataFile.h"
#include "common/DateStamp.h"
#include "common/InstallRoot.h"
#include "common/MQSupport.h"
#include "common/ProgramLog.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/sync/NamedMutex.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void Console(const std::string& line) {
    std::printf("%s\n", line.c_str());
}

const char* CommandFolder() {
    return GetDataPath("\\xfer\\xml");
}

// Marks a step for other processes; nobody waits on it. The handle stays
// open until the process ends, as the step's mark always did.
class StepMark {
public:
    explicit StepMark(kv::sync::CNamedMutex& mutex, const char* name) : m_mutex(mutex) {
        if (!m_mutex.IsOpen())
            m_mutex.Create(name, true);
        else
            m_mutex.Wait(0);
    }
    ~StepMark() { m_mutex.Release(); }
    StepMark(const StepMark&) = delete;
    StepMark& operator=(const StepMark&) = delete;

private:
    kv::sync::CNamedMutex& m_mutex;
};

kv::sync::CNamedMutex& CollectMutex() {
    static kv::sync::CNamedMutex mutex;
    return mutex;
}

kv::sync::CNamedMutex& ProcessMutex() {
    static kv::sync::CNamedMutex mutex;
    return mutex;
}

} // namespace

CXMLCmdProcessing::CXMLCmdProcessing() : m_queue(std::make_unique<CMQSupport>()) {
    ProgramLog().WriteObject("CXMLCmdProcessing()");
}

CXMLCmdProcessing::~CXMLCmdProcessing() {
    ProgramLog().WriteObject("~CXMLCmdProcessing()");
}

void CXMLCmdProcessing::Run() {
    {
        StepMark mark(CollectMutex(), "CMD_COLL_MUTEX");
        Collect();
    }
    StepMark mark(ProcessMutex(), "XML_CMD_MUTEX");
    Process();
}

std::string CXMLCmdProcessing::NewCommandFileName(const std::string& folder) {
    const std::string first = CDateStamp::GetInstance()->MakeFileName("xml");
    if (!kv::fs::Exists(folder + "\\" + first))
        return first;
    // "_" sorts after ".", so the counted names follow the first one.
    const std::string stem = first.substr(0, first.size() - 4);
    for (int n = 1;; ++n) {
        char counter[16];
        std::snprintf(counter, sizeof counter, "_%03d", n);
        const std::string next = stem + counter + ".xml";
        if (!kv::fs::Exists(folder + "\\" + next))
            return next;
    }
}

void CXMLCmdProcessing::Collect() {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("Collect()");
    CConfiguration* config = CConfiguration::GetInstance();
    config->read();
    const std::string queue = config->getCmdQueue();

    log.WriteVinfo("Scaning Queue for XML files");
    const std::string folder = CommandFolder();
    // The get is destructive: a message must never be taken while its file
    // has nowhere to go.
    kv::fs::CreateDirectories(folder);
    CDataFile file(folder, NewCommandFileName(folder));
    file.setMode(CCommandFileOrigin::kMode);
    Console("Checking for commands");
    kv::fs::SetCurrentDirectory(folder);
    while (m_queue->Queue2DiskFile(queue, file)) {
        log.WriteVinfo("File [%s] written", file.getFileName());
        log.WriteVinfo("%s", file.getPathFile());
        Console("[CMD Received] - " + file.getPathFile());
        file.setFileName(NewCommandFileName(folder));
    }
    Console("Collection completed");
    Console("");
}

void CXMLCmdProcessing::Process() {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("Process()");
    Console("Processing Commands");
    log.WriteVinfo("Scaning for XML files to Process");
    const std::string folder = CommandFolder();
    kv::fs::SetCurrentDirectory(folder);
    // A file that an earlier run could not finish would end this run the
    // same way, and every run after it.
    CCommandFileAside aside(folder);
    aside.SetAsideUnfinished();
    std::vector<kv::fs::DirEntry> found = kv::fs::FindFiles(folder + "\\*.xml");
    std::erase_if(found, [](const kv::fs::DirEntry& e) { return e.directory; });
    if (found.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const kv::fs::DirEntry& entry : found) {
        CDataFile file(folder, entry.name);
        // Only the client itself writes here (collected commands and result
        // content); a file that another account dropped is never carried out.
        if (const CCommandFileOrigin::Origin origin = CCommandFileOrigin::Of(file.getPathFile());
            origin != CCommandFileOrigin::Origin::Suite) {
            log.WriteError("Command file [%s] was not written by the suite - refused", entry.name);
            Console("Refused Command File [" + entry.name + "]");
            // A file of the suite's that a member may have filled stays for
            // an administrator to see where it came from.
            if (origin == CCommandFileOrigin::Origin::Foreign)
                file.DeleteFile();
            continue;
        }
        if (const std::string why = CCommandFileLimits::Exceeded(file.getPathFile());
            !why.empty()) {
            aside.Refuse(entry.name, why);
            continue;
        }
        log.WriteVinfo("Process XML File [%s]", entry.name);
        Console("Process Command File [" + entry.name + "]");
        if (!aside.MarkUnderway(entry.name))
            continue;
        CDataFile underway(aside.Underway(), entry.name);
        CommandProcess(underway);
        // Once only, parsed or not: a bad file must not come back every run.
        aside.Finished(entry.name);
    }
    Console("Command Processing Completed");
    Console("");
}

bool CXMLCmdProcessing::CommandProcess(CDataFile& file) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("CommandProcess(CDataFile)");
    log.WriteFunc("set parser parameters");
    log.WriteFunc("create SAXHandler object");
    SAXHandler handler;
    if (!handler.makeDocument(file)) {
        log.WriteFunc("ERROR - makeDocument() failed!");
        return false;
    }
    log.WriteFunc("setup error handler");
    log.WriteFunc("parser->setDocumentHandler(saxObj);");
    log.WriteFunc("parser->setErrorHandler(errHandler);");
    log.WriteFunc("Try parser->parse");
    log.WriteVinfo("Begin XML SAX parse of: %s", file.getPathFile());
    const CXmlParser::SaxResult parsed = CXmlParser::ParseSaxFile(file.getPathFile(), handler);
    if (!parsed) {
        Console("SAX Processing error has occured: " + parsed.error);
        log.WriteError(std::string(parsed.failure == CXmlParser::Failure::Parse
                                       ? "ERROR - SAX Parsing Exception "
                                       : "ERROR - SAX Processing Exception "));
        return false;
    }
    log.WriteVinfo("End of CommandProcess()");
    return true;
}
