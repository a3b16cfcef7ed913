#include "client/HL7Processing.h"

#include "client/SharedFolder.h"

#include "common/ClientXML.h"
#include "common/Configuration.h"
#include "common/DataFile.h"
#include "common/InstallRoot.h"
#include "common/MQSupport.h"
#include "common/ProgramLog.h"

#include "platform/fs/FileLock.h"
#include "platform/fs/Files.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The names of the files of a kind in one folder; folders are passed over.
// The practice system's account writes there: what a link points at is
// never uploaded (nor deleted), whether the link stands among the files or
// in the folder's place.
std::vector<std::string> StagedFiles(const std::string& folder, const char* pattern) {
    const SharedFolderReport report = [](const std::string& line) {
        ProgramLog().WriteError(line);
    };
    kv::fs::Folder staged;
    if (!OpenSharedFolder(staged, folder, report))
        return {};
    return SharedFolderFiles(staged, folder, pattern, report);
}

CConfiguration& Config() {
    CConfiguration& config = *CConfiguration::GetInstance();
    config.read();
    return config;
}

} // namespace

CHL7Processing::CHL7Processing() {
    ProgramLog().WriteObject("CHL7Processing()");
}

CHL7Processing::~CHL7Processing() {
    ProgramLog().WriteObject("~CHL7Processing()");
}

bool CHL7Processing::UploadFile(CMQSupport& queue, const std::string& queueName, CDataFile& file) {
    const bool done = queue.DiskFile2Queue(queueName.c_str(), file);
    std::printf(done ? " - Successfull\n" : " - ERROR!\n");
    std::fflush(stdout);
    return done;
}

void CHL7Processing::UploadAndDelete(CMQSupport& queue, const std::string& queueName,
                                     CDataFile& file) {
    // The queue object answers false both for an empty file and for a put
    // that did not happen; only the empty file may go.
    const bool empty = file.getFileSize() <= 0;
    if (UploadFile(queue, queueName, file)) {
        ++m_uploaded;
    } else {
        ++m_failed;
        if (!empty) {
            ProgramLog().WriteError("Upload failed, [%s] kept for the next run",
                                    file.getPathFile());
            return;
        }
    }
    // Read-only or not: a file kept here would go up again at every run.
    file.DeleteFile(kv::fs::ReadOnlyFiles::Delete);
}

int CHL7Processing::UploadAcksToServer() {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("UploadAcksToServer()");
    m_ackMutex.Create("ACK_UPLD_MUTEX", true);

    CConfiguration& config = Config();
    auto queue = std::make_unique<CMQSupport>();
    const std::string queueName = config.getHL7AckQueue();
    m_uploaded = 0;
    m_failed = 0;
    std::printf("Checking for HL7 ACKs to upload\n");

    const std::string folder = GetDataPath("\\xfer\\ack");
    const std::vector<std::string> names = StagedFiles(folder, "*.ack");
    if (names.empty()) {
        std::printf("No HL7 Acknowledgements to send\n");
        m_ackMutex.Release();
        return 0;
    }
    for (const std::string& name : names) {
        CDataFile file(folder, name);
        log.WriteVinfo("Found HL7 Ack File [%s]", name);
        std::printf("Uploading ACK [%s]", name.c_str());
        UploadAndDelete(*queue, queueName, file);
    }

    const std::string cmdQueue = config.getCmdQueue();
    if (!cmdQueue.empty() && m_uploaded > 0)
        queue->String2Queue(cmdQueue,
                            CClientXML().msgUploadedPMSAcks(config.getPlainQueue(), m_uploaded));

    queue.reset();
    log.WriteVinfo("HL7 ACKs (Uploaded  Ok) [%l]", m_uploaded);
    log.WriteVinfo("HL7 ACKs (Failed Upload)[%l]", m_failed);
    m_ackMutex.Release();
    return m_failed;
}

int CHL7Processing::UploadOrdersToServer() {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("UploadOrdersToServer()");
    m_ormMutex.Create("ORM_UPLD_MUTEX", true);
    CMQSupport queue;
    const std::string queueName = Config().getOrdersQueue();

    const std::string folder = GetDataPath("\\xfer\\orders");
    const std::vector<std::string> names = StagedFiles(folder, "*.orm");
    if (names.empty()) {
        std::printf("No HL7 Orders to send\n");
        m_ormMutex.Release();
        return 0;
    }
    bool first = true;
    for (const std::string& name : names) {
        const bool firstFile = first;
        first = false;
        CDataFile file(folder, name);
        const std::string path = file.getPathFile();
        if (firstFile)
            log.WriteVinfo("Found ORM File [%s]", name);

        // A practice system that still writes the order holds it open (or
        // locks it): such a file waits for the next run.
        kv::fs::CUnsharedFile test;
        if (!test.Open(path)) {
            if (firstFile)
                log.WriteVinfo("File locked [%s]", path);
            else
                log.WriteError("CreateFile handle failure!");
            continue;
        }
        const bool unlocked = static_cast<bool>(test.TestLock(0, kv::fs::FileSize(path)));
        test.Close();
        if (!unlocked) {
            if (firstFile) {
                log.WriteError("File locking failure [%s]", path);
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            } else {
                log.WriteError("File locking failure");
            }
            continue;
        }
        if (!firstFile)
            log.WriteVinfo("Found ORM File [%s]", name);

        std::printf("Uploading Order [%s]", path.c_str());
        UploadAndDelete(queue, queueName, file);
    }
    m_ormMutex.Release();
    return m_failed;
}
