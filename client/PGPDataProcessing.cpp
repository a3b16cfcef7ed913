#include "client/PGPDataProcessing.h"

#include "client/PathResults.h"

#include "common/ClientXML.h"
#include "common/Configuration.h"
#include "common/Crypto.h"
#include "common/DataFile.h"
#include "common/DateStamp.h"
#include "common/InstallRoot.h"
#include "common/MQSupport.h"
#include "common/ProgramLog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* kMaskedPassPhrase = "********";

CConfiguration& Config() {
    return *CConfiguration::GetInstance();
}

// The received and the decrypted file of one message, both in
// <root>\path\tmp, named anew for each message. The message's number is
// part of both names: the decrypted file's name is the name a result of no
// known kind is filed under, and two messages of the same second must not
// take one name.
void NameFiles(CDataFile& received, CDataFile& decrypted, int number) {
    const std::string folder = GetDataPath("\\path\\tmp");
    const std::string n = std::to_string(number);
    decrypted.setPath(folder);
    decrypted.setFileName(CDateStamp::GetInstance()->MakeFileName(n + ".pgp"));
    received.setPath(folder);
    received.setFileName(CDateStamp::GetInstance()->MakeFileName(n + ".txt"));
}

} // namespace

CPGPDataProcessing::CPGPDataProcessing() {
    ProgramLog().WriteObject("CPGPDataProcessing()");
}

CPGPDataProcessing::~CPGPDataProcessing() {
    ProgramLog().WriteObject("~CPGPDataProcessing()");
}

void CPGPDataProcessing::Init() {
    ProgramLog().WriteFunc("Init()");
}

void CPGPDataProcessing::CleanUp() {
    ProgramLog().WriteFunc("CleanUp()");
}

void CPGPDataProcessing::Run() {
    AnnounceRun();
    auto queue = std::make_unique<CMQSupport>();
    BeginStep(m_mutex, "PGP_COLL_MUTEX");
    const int n = CollectAndProcess(*queue);
    if (n > 0)
        ProgramLog().WriteVinfo("[%l] result files downloaded", n);
    EndStep(m_mutex);
}

int CPGPDataProcessing::CollectAndProcess(CMQSupport& queue) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("CollectAndProcess()");
    CConfiguration& config = Config();
    const std::string dataQueue = config.getDataQueue();
    if (dataQueue.empty()) {
        log.WriteError("Queue Name not defined!");
        return 0;
    }
    CCrypto* crypto = CCrypto::GetInstance();
    CDataFile received;
    CDataFile decrypted;
    CPathResults filing;
    CClientXML xml;
    const std::string site = config.getPlainQueue();
    // The model holds at most 127 characters of pass phrase.
    std::array<char, 128> passPhrase{};
    const std::string configured = config.getPassPhrase();
    std::memcpy(passPhrase.data(), configured.data(),
                std::min(configured.size(), passPhrase.size() - 1));

    // Sent as the acknowledgements are: kept when the broker refuses it.
    const auto reportFailure = [&] {
        CMQAckQueue().Put(config.getServerCmdQueue(), xml.msgDecryptFailure(site));
    };
    CUnitOfWork unit(queue);
    log.WriteInfo("Begin MQ collection loop");
    int k = 0;
    for (;;) {
        log.WriteVinfo("Scanning queue [%s] for data", dataQueue);
        NameFiles(received, decrypted, k);
        if (!queue.Queue2DiskFile(dataQueue, received))
            break;
        std::printf("File Downloaded: ");
        ++k;
        log.WriteVinfo("Org file [%s]", queue.getAppID());
        const std::string source = received.getPathFile();
        const std::string destination = decrypted.getPathFile();
        log.WriteVinfo("Using passphrase [%s]", kMaskedPassPhrase);
        log.WriteVinfo("Begin Decrypt() call");
        bool filed = false;
        bool failed = false; // a write failed: the message goes back
        if (crypto->Decrypt(source.c_str(), destination.c_str(), passPhrase.data()) != 0) {
            log.WriteError("Decrypt() call failed");
            reportFailure();
            Console(" **** PGP Decryption Failure! ****");
            Console("");
        } else {
            log.WriteVinfo("Decrypt() call returned - check file sizes");
            if (decrypted.getFileSize() == 0) {
                log.WriteError("Zero length file encountered after decrypt.");
                reportFailure();
                Console("Message [Decryption Failure]");
                Console(" **** PGP Decrypt returned 0 length file ****");
            } else {
                log.WriteVinfo("Decrypt() call returned OK");
                if (unit.FiledBefore(decrypted)) {
                    filed = true;
                } else {
                    // The decrypted file's name is the run's own: a message
                    // that comes again gets the name it was filed under
                    // before.
                    unit.NameResult(decrypted);
                    filed = filing.ProcessResultFile(decrypted);
                    failed = !filed;
                }
            }
        }
        // A message that gave no result leaves its queue only once it is
        // kept.
        const std::string name = received.getFileName();
        const bool kept = !filed && !failed && KeepMessage(received);
        if (!kept)
            received.DeleteFile();
        decrypted.DeleteFile();
        if (filed || kept) {
            if (!unit.Filed())
                break;
            continue;
        }
        unit.NotFiled(name);
        break;
    }
    log.WriteInfo("No more data");
    received.DeleteFile();
    decrypted.DeleteFile();
    return k;
}
