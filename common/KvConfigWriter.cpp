/*
 * Builds KavrenConfig.xml as text from the configuration model and writes it for one of two builds
 * chosen at construction. ConfigPieces assembles the document in chunks, JoinedPieces and
 * ReturnConfigAsXML concatenate them, and WriteXMLConfig hands the text to WriteClientFile or
 * WriteEditorFile according to m_writerBuild. Both write paths go through WriteConfigFile, so
 * ownership and mode are decided the same way for each. Only the client path keeps a timestamped
 * copy of the previous file first, and only the editor path records a failure in m_writeError.
 */
#include "common/KvConfigWriter.h"

#include "common/MarkupText.h"

#include "common/DateStamp.h"
#include "common/InstallRoot.h"
#include "common/ProgramLog.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"
#include "platform/process/SuiteAccount.h"

namespace {

CProgramLog& Log() {
    return ProgramLog();
}

// The editor has always written here, whatever the install root.
constexpr const char* kEditorFolder = "c:\\xav\\config";

const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

} // namespace

CKvConfigWriter::CKvConfigWriter(Build build) : m_writerBuild(build) {
    Log().WriteObject("CKvConfigWriter");
    if (build == Build::Editor)
        setVersionQuietly(2, 7);
    else
        setVersionQuietly(9, 0);
}

CKvConfigWriter::~CKvConfigWriter() {
    Log().WriteObject("~CKvConfigWriter");
}

// Every quoted string value in ConfigPieces passes through here; numbers and the true/false words
// are written without it.
std::string CKvConfigWriter::EscapeAttribute(const std::string& value) {
    return MarkupText(value);
}

std::string CKvConfigWriter::ReturnConfigAsXML() {
    Log().WriteFunc("CKvConfigWriter::ReturnConfigAsXML()");
    return JoinedPieces();
}

std::string CKvConfigWriter::JoinedPieces() {
    std::string text;
    for (const std::string& piece : ConfigPieces())
        text += piece;
    return text;
}

// Each call to piece() closes one chunk, so the chunk boundaries are part of the output. The
// editor build gives Hosts, Ports and WebServer a chunk each and leaves the closing tag alone in
// the last one, while the client build puts Hosts, ExecDelay and the closing tag into one final
// chunk.
std::vector<std::string> CKvConfigWriter::ConfigPieces() {
    const bool editor = m_writerBuild == Build::Editor;
    auto q = [](const std::string& value) { return EscapeAttribute(value); };
    auto n = [](int value) { return std::to_string(value); };
    std::vector<std::string> pieces;
    std::string x;
    // The moved-from string is cleared explicitly because its contents are unspecified after a
    // move; without the clear, leftover text could begin the next chunk.
    auto piece = [&] { pieces.push_back(std::move(x)); x.clear(); };

    x += "<?xml version='1.0' ?>\r\n";
    piece();
    x += "<Kavren>\r\n";
    x += "<Version major=\"" + n(getVersion(1)) + "\" minor=\"" + n(getVersion(0)) + "\" />\r\n";
    piece();
    x += "<Queues>\r\n";
    x += "\t<ClientQueues site=\"" + q(getPlainQueue()) + "\" cmd=\"" + q(getCmdQueue()) +
         "\" data=\"" + q(getDataQueue()) + "\"";
    if (!editor)
        x += " aes=\"" + q(getAESDataQueue()) + "\"";
    x += " />\r\n";
    x += "\t<SvrQueues  auth=\"" + q(getAuthQueue()) + "\" svr_cmd=\"" + q(getServerCmdQueue()) +
         "\" />\r\n";
    x += "\t<HL7Queues ack_q=\"" + q(getHL7AckQueue()) + "\"  orm_q=\"" + q(getOrdersQueue()) +
         "\"  client_acks=\"" + TrueFalse(getHL7AckState()) + "\"  expiry_acks=\"" +
         n(expiryAcks()) + "\" />\r\n";
    x += "</Queues>\r\n";
    piece();
    x += "<Crypto>\r\n";
    if (!editor)
        x += "\t<AES symmetrickeyid=\"" + q(getAESKeyID()) + "\" />\r\n";
    x += "\t<Algorthm AsymmetricCipher=\"DH\" SymmetricCipher=\"idea\"/>\r\n";
    x += "\t<Key keyid=\"" + q(getKeyID()) + "\" p_hash=\"" + q(getPassPhrase()) + "\" />\r\n";
    x += "\t<ServerKey keyid=\"" + q(getServerPubKeyID()) + "\" />\r\n";
    x += "</Crypto>\r\n";
    piece();
    x += "<FilePaths>\r\n";
    x += "\t<Results folder=\"" + q(getResultsFolder()) + "\" backup=\"" + q(getBackupFolder()) +
         "\" keep_days=\"" + n(getDaysTillPurge()) + "\" />\r\n";
    if (!editor)
        x += "\t<OtherResults folder=\"" + q(getBinaryDataFolder()) + "\" />\r\n";
    x += "\t<DataCopies c1=\"" + q(getCopy2Folder(1)) + "\" c2=\"" + q(getCopy2Folder(2)) +
         "\" c3=\"" + q(getCopy2Folder(3)) + "\" c4=\"" + q(getCopy2Folder(4)) + "\" />\r\n";
    piece();
    x += "\t<DiResults folder=\"" + q(getDiResultsFolder()) + "\" />\r\n";
    x += "</FilePaths>\r\n";
    piece();
    x += "<ACKS>\r\n";
    x += std::string("\t<PIT genpitack=\"") + TrueFalse(getPitAckState()) + "\" uploadpitack=\"" +
         TrueFalse(getPitUploadAckState()) + "\" pitackqueue=\"" + q(getPITAckQueue()) +
         "\" />\r\n";
    // uploadhl7ack is derived rather than stored: it is true when the HL7 ack queue name has two
    // or more characters, so an empty or one-character name gives "false".
    x += std::string("\t<HL7 genhl7ack=\"") + TrueFalse(getHL7AckState()) + "\" uploadhl7ack=\"" +
         TrueFalse(getHL7AckQueue().size() > 1) + "\" />\r\n";
    x += "</ACKS>\r\n";
    piece();
    x += "<Debug level=\"" + n(getDebugOptions()) + "\" runminimised=\"" +
         TrueFalse(getWindowStatusWord(kRunMinimised)) + "\"  deletebatch=\"" +
         TrueFalse(getWindowStatusWord(kDeleteBatch)) + "\" sec_dll=\"" +
         TrueFalse(getWindowStatusWord(kSecurityLibrary)) + "\" wait=\"" +
         TrueFalse(getWindowStatusWord(kWait)) + "\" hide=\"" +
         TrueFalse(getWindowStatusWord(kHide)) + "\" />\r\n";
    piece();
    x += "<SchedulerService sleeptime=\"" + n(schedulerSleepTime()) + "\" polltime=\"" +
         n(schedulerPollTime()) + "\" />\r\n";
    piece();
    if (editor) {
        x += "<Hosts primary=\"" + q(getIP()) + "\" secondary=\"" + q(getIP2()) +
             "\" cluster=\"\" channel=\"\"/>\r\n";
        piece();
        // Ports and the WebServer timeout, folder and default page are fixed text in the editor
        // build; only the web port and the purge days come from the model, and the WebServer
        // element is left out when the port is 0.
        x += "<Ports range=\"true\" first=\"1505\" last=\"1510\"/>\r\n";
        piece();
        if (getWebPort() != 0) {
            x += "<WebServer port=\"" + n(getWebPort()) +
                 "\" timeout=\"10\" folder=\"c:\\xav\\content\" default=\"index.html\" purge=\"" +
                 n(getWebContentDaysTillPurge()) + "\"/>\r\n";
            piece();
        }
    } else {
        const int delay = getDelayWait();
        x += "<Hosts primary=\"" + q(getIP()) + "\" secondary=\"" + q(getIP2()) + "\" channel=\"" +
             q(getChannelName()) + "\" cluster=\"" + q(getClusterName()) + "\" />\r\n";
        // Only a delay from 1 to 59 is written as it stands; anything else becomes 0, so 30 is
        // kept, while 0, -5 and 75 all write value="0".
        x += "<ExecDelay value=\"" + n(delay >= 1 && delay <= 59 ? delay : 0) + "\" />\r\n";
    }
    x += "</Kavren>\r\n";
    piece();
    return pieces;
}

bool CKvConfigWriter::WriteXMLConfig() {
    Log().WriteFunc("CKvConfigWriter::WriteXMLConfig()");
    // Cleared first, so that getWriteError after a successful write does not show an earlier
    // failure's text.
    m_writeError.clear();
    return m_writerBuild == Build::Editor ? WriteEditorFile() : WriteClientFile();
}

// The configuration is the suite's, and its group's to change: the suite's
// account replaces it whole (and so takes back a file that a member of the
// group made); anybody else (the editor, and the client that the tray
// program starts, run as the desktop user) rewrites it in place, so that it
// stays the account's. Readable and writable by the group, by nobody else.
kv::fs::Result CKvConfigWriter::WriteConfigFile(const std::string& path, const std::string& text) {
    return kv::fs::RewriteSharedFile(path, text, kv::fs::kSharedFileMode,
                                     kv::process::RunsAsSuiteAccount() ? kv::fs::OtherOwner::Take
                                                                       : kv::fs::OtherOwner::Keep);
}

bool CKvConfigWriter::WriteClientFile() {
    const std::string path = GetInstallRoot() + "\\config\\KavrenConfig.xml";
    const std::string backup = std::string(GetDataPath("\\log")) + "\\Config_" +
                               CDateStamp::GetInstance()->TimeStamp() + ".xml";

    // The copies hold the pass phrase: readable by the suite's account and
    // group only, written whole under a temporary name and renamed, so a
    // link planted at the name is replaced, never written through. The copy
    // is read without following a link, so it never copies another file.
    // It is written first, so that the old text is kept should the
    // rewrite be cut short.
    std::string old;
    // A read failure other than "not found" skips the copy and is only logged. A missing file
    // still yields a copy, holding the empty text left in old.
    kv::fs::Result r = kv::fs::ReadFileNoFollow(path, old);
    if (!r && r.error != kv::fs::kFileNotFound) {
        Log().WriteError("Cannot back up [%s]: %s", path, r.text);
    } else if (r = kv::fs::WriteFileSafely(backup, old, true, kv::fs::kSecretFileMode); !r) {
        Log().WriteError("Cannot write [%s]: %s", backup, r.text);
    }

    // The rewrite is attempted even when the copy could not be made.
    r = WriteConfigFile(path, ReturnConfigAsXML());
    if (!r)
        Log().WriteError("Cannot replace [%s]: %s", path, r.text);
    return true;
}

bool CKvConfigWriter::WriteEditorFile() {
    Log().WriteFunc("write()");
    const std::string path = std::string(kEditorFolder) + "\\KavrenConfig.xml";
    // The editor path joins the pieces directly, so the ReturnConfigAsXML log line is not written
    // for it.
    if (const kv::fs::Result result = WriteConfigFile(path, JoinedPieces()); !result) {
        m_writeError = result.text;
        Log().WriteError("Cannot write [%s]: %s", path, m_writeError);
        return false;
    }
    Log().WriteVinfo("File [%s] written", path);
    return true;
}
