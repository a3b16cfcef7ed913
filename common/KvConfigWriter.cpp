#include "common/KvConfigWriter.h"

#include "common/MarkupText.h"

#include "common/DateStamp.h"
#include "common/InstallRoot.h"
#include "common/ProgramLog.h"

#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"

namespace {

CProgramLog& Log() {
    return ProgramLog();
}

const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

} // namespace

CKvConfigWriter::CKvConfigWriter() {
    Log().WriteObject("CKvConfigWriter");
    setVersionQuietly(9, 0);
}

CKvConfigWriter::~CKvConfigWriter() {
    Log().WriteObject("~CKvConfigWriter");
}

std::string CKvConfigWriter::EscapeAttribute(const std::string& value) {
    return MarkupText(value);
}

std::string CKvConfigWriter::ReturnConfigAsXML() {
    Log().WriteFunc("CKvConfigWriter::ReturnConfigAsXML()");
    auto q = [](const std::string& value) { return EscapeAttribute(value); };
    auto n = [](int value) { return std::to_string(value); };
    const int delay = getDelayWait();
    std::string x;
    x += "<?xml version='1.0' ?>\r\n";
    x += "<Kavren>\r\n";
    x += "<Version major=\"" + n(getVersion(1)) + "\" minor=\"" + n(getVersion(0)) + "\" />\r\n";
    x += "<Queues>\r\n";
    x += "\t<ClientQueues site=\"" + q(getPlainQueue()) + "\" cmd=\"" + q(getCmdQueue()) +
         "\" data=\"" + q(getDataQueue()) + "\" aes=\"" + q(getAESDataQueue()) + "\" />\r\n";
    x += "\t<SvrQueues  auth=\"" + q(getAuthQueue()) + "\" svr_cmd=\"" + q(getServerCmdQueue()) +
         "\" />\r\n";
    x += "\t<HL7Queues ack_q=\"" + q(getHL7AckQueue()) + "\"  orm_q=\"" + q(getOrdersQueue()) +
         "\"  client_acks=\"" + TrueFalse(getHL7AckState()) + "\"  expiry_acks=\"" +
         n(expiryAcks()) + "\" />\r\n";
    x += "</Queues>\r\n";
    x += "<Crypto>\r\n";
    x += "\t<AES symmetrickeyid=\"" + q(getAESKeyID()) + "\" />\r\n";
    x += "\t<Algorthm AsymmetricCipher=\"DH\" SymmetricCipher=\"idea\"/>\r\n";
    x += "\t<Key keyid=\"" + q(getKeyID()) + "\" p_hash=\"" + q(getPassPhrase()) + "\" />\r\n";
    x += "\t<ServerKey keyid=\"" + q(getServerPubKeyID()) + "\" />\r\n";
    x += "</Crypto>\r\n";
    x += "<FilePaths>\r\n";
    x += "\t<Results folder=\"" + q(getResultsFolder()) + "\" backup=\"" + q(getBackupFolder()) +
         "\" keep_days=\"" + n(getDaysTillPurge()) + "\" />\r\n";
    x += "\t<OtherResults folder=\"" + q(getBinaryDataFolder()) + "\" />\r\n";
    x += "\t<DataCopies c1=\"" + q(getCopy2Folder(1)) + "\" c2=\"" + q(getCopy2Folder(2)) +
         "\" c3=\"" + q(getCopy2Folder(3)) + "\" c4=\"" + q(getCopy2Folder(4)) + "\" />\r\n";
    x += "\t<DiResults folder=\"" + q(getDiResultsFolder()) + "\" />\r\n";
    x += "</FilePaths>\r\n";
    x += "<ACKS>\r\n";
    x += std::string("\t<PIT genpitack=\"") + TrueFalse(getPitAckState()) + "\" uploadpitack=\"" +
         TrueFalse(getPitUploadAckState()) + "\" pitackqueue=\"" + q(getPITAckQueue()) +
         "\" />\r\n";
    x += std::string("\t<HL7 genhl7ack=\"") + TrueFalse(getHL7AckState()) + "\" uploadhl7ack=\"" +
         TrueFalse(getHL7AckQueue().size() > 1) + "\" />\r\n";
    x += "</ACKS>\r\n";
    x += "<Debug level=\"" + n(getDebugOptions()) + "\" runminimised=\"" +
         TrueFalse(getWindowStatusWord(kRunMinimised)) + "\"  deletebatch=\"" +
         TrueFalse(getWindowStatusWord(kDeleteBatch)) + "\" sec_dll=\"" +
         TrueFalse(getWindowStatusWord(kSecurityLibrary)) + "\" wait=\"" +
         TrueFalse(getWindowStatusWord(kWait)) + "\" hide=\"" +
         TrueFalse(getWindowStatusWord(kHide)) + "\" />\r\n";
    x += "<SchedulerService sleeptime=\"" + n(schedulerSleepTime()) + "\" polltime=\"" +
         n(schedulerPollTime()) + "\" />\r\n";
    x += "<Hosts primary=\"" + q(getIP()) + "\" secondary=\"" + q(getIP2()) + "\" channel=\"" +
         q(getChannelName()) + "\" cluster=\"" + q(getClusterName()) + "\" />\r\n";
    x += "<ExecDelay value=\"" + n(delay >= 1 && delay <= 59 ? delay : 0) + "\" />\r\n";
    x += "</Kavren>\r\n";
    return x;
}

bool CKvConfigWriter::WriteXMLConfig() {
    Log().WriteFunc("CKvConfigWriter::WriteXMLConfig()");
    const std::string path = GetInstallRoot() + "\\config\\KavrenConfig.xml";
    const std::string backup = std::string(GetDataPath("\\log")) + "\\Config_" +
                               CDateStamp::GetInstance()->TimeStamp() + ".xml";

    // The file and its copies hold the pass phrase: readable by the suite's
    // account and group only. Both are written whole under a temporary name
    // and renamed, so a link planted at either name is replaced, never
    // written through, and a reader in another process, or a crash halfway,
    // never meets a missing or half-written configuration. The copy is read
    // without following a link, so it never copies another file.
    std::string old;
    kv::fs::Result r = kv::fs::ReadFileNoFollow(path, old);
    if (!r && r.error != kv::fs::kFileNotFound) {
        Log().WriteError("ERROR - Cannot back up [%s]: %s", path, r.text);
    } else if (r = kv::fs::WriteFileSafely(backup, old, true, kv::fs::kSecretFileMode); !r) {
        Log().WriteError("ERROR - Cannot write [%s]: %s", backup, r.text);
    }

    r = kv::fs::WriteFileSafely(path, ReturnConfigAsXML(), true, kv::fs::kSecretFileMode);
    if (!r)
        Log().WriteError("ERROR - Cannot replace [%s]: %s", path, r.text);
    return true;
}
