#include "client/StateMachine.h"

#include "client/AESDataProcessing.h"
#include "client/AckOutbox.h"
#include "client/HL7Processing.h"
#include "client/InTray.h"
#include "client/OutTray.h"
#include "client/PGPDataProcessing.h"
#include "client/PathResults.h"
#include "client/WorkFolder.h"
#include "client/XMLCmdProcessing.h"

#include "common/ClientXML.h"
#include "common/Configuration.h"
#include "common/Crypto.h"
#include "common/DataFile.h"
#include "common/InstallRoot.h"
#include "common/MQSupport.h"
#include "common/ProgramLog.h"
#include "common/SecurityCode.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/process/SuiteAccount.h"

#include <cstdio>

namespace {

constexpr const char* kRule = "----------------------------------------";
constexpr const char* kRunMutex = "KAVREN_ALREADY_RUNNING";

void Console(const std::string& line) {
    std::printf("%s\n", line.c_str());
}

CConfiguration& Config() {
    return *CConfiguration::GetInstance();
}

// A collector is driven the same way whichever it is, and lives for one
// collection. It takes messages while the queue gives one, those that
// arrive meanwhile too.
void Collect(std::unique_ptr<CDataProcessor> collector) {
    collector->Init();
    collector->Run();
    collector->CleanUp();
}

} // namespace

CStateMachine::CStateMachine(kv::mq::CQueueManager& queueManager)
    : m_queueManager(queueManager), m_queue(std::make_unique<CMQSupport>()),
      m_crypto(CCrypto::GetInstance()), m_xml(std::make_unique<CClientXML>()) {
    ProgramLog().WriteObject("CStateMachine()");
    CConfiguration& config = Config();
    m_serverCmdQueue = config.getServerCmdQueue();
    m_authQueue = config.getAuthQueue();
    m_site = config.getPlainQueue();
    m_cmdQueue = config.getCmdQueue();
    m_dataQueue = config.getDataQueue();
    if (m_dataQueue.empty())
        m_aesQueue = m_site + ".aes";
    m_serverPubKeyId = config.getServerPubKeyID();
}

CStateMachine::~CStateMachine() {
    ProgramLog().WriteObject("~CStateMachine()");
}

void CStateMachine::Put(const std::string& queue, const std::string& message, bool oneDayExpiry) {
    if (oneDayExpiry)
        m_queue->String2Queue(queue, message, 1);
    else
        m_queue->String2Queue(queue, message);
}

void CStateMachine::run() {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("run()");
    log.WriteFunc(kRule);
    m_start = std::time(nullptr);
    Console("Site [" + m_site + "]");

    // What an earlier run that ended early left behind, before anything is
    // taken from a queue (and before the results folder's own test changes
    // that folder): the files its notes say are filed in full get their
    // names, and what it began and did not note goes.
    CAckOutbox& outbox = CAckOutbox::Instance();
    CWorkFolder::AccountForLeftovers(FilingPlaces(), outbox.FinishPlacing());
    if (!CheckForResultPath()) {
        ReportError("Results folder is not accessable!!!");
        ResultsFolderInvalid();
        // The acknowledgements need no results folder.
        outbox.SendKept();
        outbox.ReportWaiting();
        return;
    }
    if (!m_crypto->getSubSystemStatus()) {
        log.WriteError("Crypto Sub-System has failed initialisation - abort!");
        // A ring that a desktop user's run made is the one cause the
        // install repairs: say that, not the library.
        const auto& ring = m_crypto->getUnreadableRing();
        if (ring && kv::process::RunsAsSuiteAccount()) {
            const std::string line = "ERROR - The key ring [" + ring->path +
                                     "] cannot be read by the suite's account (" +
                                     ring->refusal.why + ", it belongs to " + ring->refusal.owner +
                                     "): run the install again to give it back";
            log.WriteError(line);
            Console(line);
        } else {
            Console("ERROR - Crypto sub-system has failed - check DLL's");
        }
        Console("");
        return;
    }
    if (!m_dataQueue.empty() && m_aesQueue.empty() && Config().getPassPhrase().empty())
        RequireKeyGen();

    auto inTray = std::make_unique<CInTray>();
    auto outTray = std::make_unique<COutTray>();
    outTray->Do();

    const bool loggedIn = !m_authQueue.empty() && !m_site.empty();
    if (loggedIn) {
        Put(m_authQueue, m_xml->msgLogin(m_site), true);
        Console("Message [Login]");
        Put(m_serverCmdQueue, m_xml->msgRequestUpgrade(m_site), true);
        Console("Message [Upgrade Request]");
    }

    // What earlier runs could not acknowledge goes first, in order; what
    // waits still holds back this run's acknowledgements to its queue.
    outbox.SendKept();

    Console("Checking for AES data.");
    log.WriteInfo("Checking AES queue");
    const long aesDepth = m_queue->getQueueDepth(m_aesQueue);
    if (aesDepth != 0 && aesDepth != -2) {
        Console("Data Present [" + std::to_string(aesDepth) + "] messages to collect.");
        Collect(std::make_unique<CAESDataProcessing>(*m_queue));
    } else
        log.WriteInfo("AES Queue empty");
    Console("End AES Data check.");

    Console("Checking for PGP data.");
    log.WriteInfo("Checking PGP queue");
    if (!m_dataQueue.empty()) {
        const long pgpDepth = m_queue->getQueueDepth(m_dataQueue);
        if (pgpDepth != 0 && pgpDepth != -2) {
            Console("PGP Data Present [" + std::to_string(pgpDepth) + "] messages to collect.");
            Collect(std::make_unique<CPGPDataProcessing>());
        } else
            log.WriteInfo("PGP Queue empty");
        Console("End PGP Data check.");
    }
    outbox.DiscardSpent();
    outbox.ReportWaiting();

    log.WriteVinfo("Key ID [%s]", m_serverPubKeyId);
    if (!m_serverPubKeyId.empty()) {
        Put(m_serverCmdQueue, m_xml->msgRequestServerKeyID(m_site), true);
        Console("Message [Request Srv Public Key ID]");
    } else {
        Put(m_serverCmdQueue, m_xml->msgRequestServerPublicKey(m_site), true);
        Console("Message [Fetch Srv Pub. Key]");
    }

    if (!Config().getCmdQueue().empty()) {
        Console("");
        Console("Collect any waiting commands.");
        CXMLCmdProcessing commands;
        commands.Run();
    }

    inTray->Do();
    {
        CHL7Processing hl7;
        if (!Config().getHL7AckQueue().empty())
            hl7.UploadAcksToServer();
        if (!Config().getOrdersQueue().empty())
            hl7.UploadOrdersToServer();
    }

    m_end = std::time(nullptr);
    const int duration = static_cast<int>(m_end - m_start);
    Console("Connected for " + std::to_string(duration) + " seconds");
    if (loggedIn) {
        Put(m_authQueue, m_xml->msgLogout(m_site, duration), true);
        Console("Message [Logout]");
    }

    {
        CPathResults purge;
        purge.PurgeOldResults();
    }
    outTray.reset();
    inTray.reset();
    CWorkFolder::NoteSettled(FilingPlaces());
    log.WriteVinfo("Returning to main()");
    log.WriteFunc(kRule);
}

std::vector<std::string> CStateMachine::FilingPlaces() {
    CKavrenConfig& config = Config();
    std::vector<std::string> places{config.getResultsFolder(), config.getDiResultsFolder(),
                                    GetDataPath("\\path\\old"), GetDataPath("\\xfer\\xml")};
    for (int n = 1; n <= 4; ++n)
        places.push_back(config.getCopy2Folder(n));
    return places;
}

bool CStateMachine::CheckForResultPath() {
    ProgramLog().WriteFunc("CheckForResultPath()");
    std::string folder = Config().getResultsFolder();
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    Console("Testing Results folder [" + folder + "]");
    // An empty setting names no folder at all; "\" alone would test the
    // root of the current drive instead.
    if (folder == "\\" || !kv::fs::SetCurrentDirectory(folder)) {
        ProgramLog().WriteError("[%s] does not exist", folder);
        return false;
    }
    // A probe without a name where the file system allows: the folder,
    // which may hold years of results, is neither searched nor changed.
    return kv::fs::CanWriteIn(folder, "kavren.results.test");
}

void CStateMachine::ResultsFolderInvalid() {
    ProgramLog().WriteFunc("ResultsFolderInvalid()");
    Put(m_serverCmdQueue, m_xml->msgResultsFolderError(m_site, Config().getResultsFolder()), false);
}

void CStateMachine::RequireKeyGen() {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("RequireKeyGen()");
    if (m_dataQueue.empty() || m_site.empty() || m_cmdQueue.empty() || m_serverCmdQueue.empty())
        return;
    CConfiguration& config = Config();
    log.WriteInfo("Conditions are ok for key generation.");
    log.WriteInfo("Generating Passphrase");
    CSecurityCode code;
    const std::string passPhrase = code.MakeCode();
    config.setPassPhrase(passPhrase.c_str());
    // The pass phrase is a secret: the log says that one was made, not what.
    log.WriteVinfo("New Passphrase is [%s]", std::string(passPhrase.size(), '*'));
    config.write();

    log.WriteInfo("Sending Msg - New Key Generation started");
    Put(m_serverCmdQueue, m_xml->msgKeyID(m_site, config.getKeyID()), false);
    Console("Message [PGP KEY GEN]");

    config.setPassPhrase(passPhrase.c_str());
    m_crypto->RemoveKey(m_site.c_str());
    log.WriteInfo("Generating new key now.");
    m_crypto->KeyGen(m_site.c_str(), passPhrase.c_str());

    const char* newId = m_crypto->getKeyID(m_site.c_str());
    const std::string keyId = newId ? newId : "";
    if (keyId.empty()) {
        // No key of the site's name came out of the generation: keep the
        // old id and upload nothing; the next run tries again.
        log.WriteError("Key generation gave no key for [%s]", m_site);
        config.setPassPhrase("");
        config.write();
        return;
    }
    config.setKeyID(keyId.c_str());
    log.WriteVinfo("Key ID is [%s]", keyId);
    config.write();

    log.WriteVinfo("Attempt key extraction to disk");
    if (!m_crypto->Extract2Disk(keyId.c_str())) {
        log.WriteInfo("      *************************  ");
        log.WriteInfo("ERROR - Unable to extract key to disk");
        log.WriteInfo("      *************************  ");
        return;
    }
    CDataFile keyFile(GetDataPath("\\security"), keyId + ".key");
    keyFile.getFileSize();
    log.WriteVinfo("Reading key file to buffer [%s]", keyFile.getPathFile());
    log.WriteInfo("Uploading buffer to Key Manager");
    if (m_queue->DiskFile2Queue("KEY_REPOSITORY", keyFile)) {
        log.WriteVinfo("Key file uploaded");
        Console("Message [KEY UPLOADED]");
    } else {
        log.WriteError("Cannot upload key file");
    }
    log.WriteInfo("Sending keyUpgrade msg");
    Put(m_serverCmdQueue, m_xml->msgKeyUpgrade(m_site, config.getKeyID()), false);
    Console("Message [KEY UPGRADE PERFORMED]");
}

bool CStateMachine::IsAlreadyRunning() {
    kv::sync::CNamedMutex other;
    if (!other.Open(kRunMutex).ok())
        return false;
    const uint32_t wait = other.Wait(100);
    if (wait == kv::sync::WAIT_OBJECT_0)
        return false; // acquired: nobody else runs (ownership is kept, as before)
    return wait == kv::sync::WAIT_TIMEOUT || wait == kv::sync::WAIT_ABANDONED;
}

void CStateMachine::CreateRunMutex() {
    ProgramLog().WriteFunc("CreateRunMutex()");
    m_runMutex.Create(kRunMutex, true);
}

void CStateMachine::ReleaseRunMutex() {
    ProgramLog().WriteFunc("ReleaseRunMutex()");
    m_runMutex.Release();
    m_runMutex.Close();
}
