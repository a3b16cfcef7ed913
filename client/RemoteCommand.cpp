/*
 * Carries out remote configuration commands found in an XML document. Exec reads the stored
 * configuration, then handles each "RemoteCommand" element in turn: ExtractAttributes fills the
 * command, parameter and additional texts, Apply acts on them and returns the prior value, and a
 * log line records the change. Folder changes go through FolderAllowed, which records the kept
 * value in m_kept when it refuses one. The configuration is written once, after all elements, and
 * only if something changed it.
 */
#include "client/RemoteCommand.h"

#include "client/RemoteUpgrade.h"
#include "client/ServiceControl.h"
#include "client/UploadConfig.h"

#include "common/ClientXML.h"
#include "common/Configuration.h"
#include "common/Crypto.h"
#include "common/Logger.h"
#include "common/MQSupport.h"
#include "common/ProgramLog.h"
#include "common/SuiteFolderRule.h"
#include "common/XmlParser.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Returned by Apply when there is no prior value to show, the command is unknown, or the command
// only triggers an action.
constexpr const char* kNone = "<none>";

// The C library's reading of a leading decimal number: 0 when there is none.
int Decimal(const std::string& text) {
    // "30" gives 30, while "x" or an empty text gives 0.
    return std::atoi(text.c_str());
}

std::string Format(const char* format, const std::string& value) {
    char line[512];
    // A result longer than the buffer is cut to 511 characters.
    std::snprintf(line, sizeof line, format, value.c_str());
    return line;
}

} // namespace

// The task it returns works on the configuration singleton.
std::unique_ptr<CTask> MakeRemoteCommand() {
    return std::make_unique<CRemoteCommand>();
}

CRemoteCommand::CRemoteCommand() : CRemoteCommand(*CConfiguration::GetInstance()) {}

CRemoteCommand::CRemoteCommand(CConfiguration& config) : m_config(config) {
    ProgramLog().WriteObject("CRemoteCommand()");
}

CRemoteCommand::~CRemoteCommand() {
    ProgramLog().WriteObject("~CRemoteCommand()");
}

void CRemoteCommand::ExtractAttributes(const XERCES_CPP_NAMESPACE::DOMElement& element) {
    ProgramLog().WriteFunc("ExtractAttributes()");
    // Only attributes that are present are assigned, so an element without "Parameter" reuses the
    // parameter of the element handled before it.
    for (const auto& [name, value] : LoggedAttributes(element, "Name: %s   Value: %s")) {
        if (SameName(name, "Command"))
            m_command = value;
        else if (SameName(name, "Parameter"))
            m_parameter = value;
        else if (SameName(name, "Additional"))
            m_additional = value;
    }
}

void CRemoteCommand::Exec(const XERCES_CPP_NAMESPACE::DOMDocument& document) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("CRemoteCommand() - EXEC");
    const auto elements = CXmlParser::ElementsByName(document, "RemoteCommand");
    CConfiguration& config = m_config;
    config.read();
    int pass = 0;
    for (const auto* element : elements) {
        log.WriteVinfo("Attribute Processing Loop - pass <%d>", pass++);
        ExtractAttributes(*element);
        // Cleared for each element, so a refusal logged for one element does not carry into the
        // next.
        m_kept.reset();
        const std::string from = Apply();
        // A refused folder is no change: the line shows the value kept.
        log.WriteVinfo("REMOTE: Change %s   From [%s] to [%s]", m_command, from,
                       m_kept ? *m_kept : m_parameter);
    }
    // If nothing changed, the file is not rewritten.
    if (config.IsDirty())
        config.write();
}

std::string CRemoteCommand::Apply() {
    CConfiguration& c = m_config;
    const std::string& p = m_parameter;
    const std::string& cmd = m_command;

    if (cmd == "DaysTillPurge") {
        const std::string from = std::to_string(c.getDaysTillPurge());
        const int days = Decimal(p);
        // A value of 0, whether written as "0" or given as text with no leading digits, sets 60
        // days: "abc" → 0 → 60.
        c.setDaysTillPurge(days == 0 ? 60 : days);
        return from;
    }
    struct TextSetting {
        const char* command;
        std::string (CKavrenConfig::*get)() const;
        void (CKavrenConfig::*set)(const std::string&);
    };
    static const TextSetting kFolders[] = {
        {"BackUpFolder", &CKavrenConfig::getBackupFolder, &CKavrenConfig::setBackupFolder},
        {"ResultsFolder", &CKavrenConfig::getResultsFolder, &CKavrenConfig::setResultsFolder},
        {"DIResultsFolder", &CKavrenConfig::getDiResultsFolder, &CKavrenConfig::setDiResultsFolder},
    };
    for (const auto& setting : kFolders) {
        if (cmd == setting.command) {
            const std::string from = (c.*setting.get)();
            // The check is on the requested folder held in m_parameter. `from` is only passed in
            // so that a refusal can record it as the kept value.
            if (FolderAllowed(from))
                (c.*setting.set)(p);
            return from;
        }
    }
    static const TextSetting kTexts[] = {
        {"SiteDataQueue", &CKavrenConfig::getDataQueue, &CKavrenConfig::setDataQueue},
        {"SiteCommandQueue", &CKavrenConfig::getCmdQueue, &CKavrenConfig::setCmdQueue},
        {"SitePlainQueue", &CKavrenConfig::getPlainQueue, &CKavrenConfig::setPlainQueue},
        {"ServerAuthQueue", &CKavrenConfig::getAuthQueue, &CKavrenConfig::setAuthQueue},
        {"ServerCommandQueue", &CKavrenConfig::getServerCmdQueue,
         &CKavrenConfig::setServerCmdQueue},
        {"HL7AckQueue", &CKavrenConfig::getHL7AckQueue, &CKavrenConfig::setHL7AckQueue},
        {"HL7OrmQueue", &CKavrenConfig::getOrdersQueue, &CKavrenConfig::setHL7OrmQueue},
    };
    // Queue names are set as given, with no folder check.
    for (const auto& setting : kTexts) {
        if (cmd == setting.command) {
            const std::string from = (c.*setting.get)();
            (c.*setting.set)(p);
            return from;
        }
    }
    if (cmd == "CopyFolder") {
        const int n = Decimal(m_additional);
        // "Additional" picks copy folder 1 to 4; any other number, including 0 from non-numeric
        // text, changes nothing.
        if (n < 1 || n > 4)
            return kNone;
        const std::string from = c.getCopy2Folder(n);
        if (FolderAllowed(from))
            c.setCopy2Folder(n, p);
        return from;
    }
    if (cmd == "KvHL7Ack") {
        // The prior value is shown as a description of the state, not as the stored value.
        const std::string from =
            c.getHL7AckState() ? "Kavren HL7 Acks Enabled" : "PMS HL7 Acks Enabled";
        c.setHL7AckState(p);
        return from;
    }
    if (cmd == "KvPITAck") {
        const std::string from = c.getPitAckState() ? "PIT Acks Enabled" : "PIT Acks Disabled";
        c.setPitAckState(p);
        return from;
    }
    if (cmd == "DebugLevel") {
        const std::string from = std::to_string(c.getDebugOptions());
        const int mask = Decimal(p);
        // The stored options are cleared before the new mask is set. The logger takes the same
        // mask at once, so logging follows the new level without waiting for a restart.
        c.clearDebugOptions();
        c.setDebugOptions(mask);
        CLogger::GetInstance()->setLoggingFlags(static_cast<uint32_t>(mask));
        return from;
    }
    if (cmd == "NoDebug") {
        const std::string from = std::to_string(c.getDebugOptions());
        c.clearDebugOptions();
        return from;
    }
    if (cmd == "KeyChange")
        return KeyChange();
    if (cmd == "ServerPubKey")
        return ServerPubKey();
    if (cmd == "RevokeServerPubKey")
        return RevokeServerPubKey();
    if (cmd == "RevokeKey") {
        // A key is removed only when the name has at least two characters, but the name is
        // returned either way.
        if (p.size() >= 2) {
            CCrypto crypto;
            crypto.RemoveKey(p.c_str());
        }
        return p;
    }
    if (cmd == "NewHost" || cmd == "PrimaryHost") {
        const std::string from = Format("Existing Host: [%s]", c.getIP());
        c.setIP(p);
        return from;
    }
    if (cmd == "SecondaryHost" || cmd == "FailOverHost") {
        const std::string from = Format("Existing Host: [%s]", c.getIP2());
        c.setIP2(p);
        return from;
    }
    if (cmd == "UploadConfig" || cmd == "UploadHTMLConfig") {
        CUploadConfig(m_config).WriteConfigAsHTML();
        return kNone;
    }
    if (cmd == "UploadXMLConfig") {
        CUploadConfig(m_config).WriteConfigAsXML();
        return kNone;
    }
    if (cmd == "UploadScheduler") {
        CUploadConfig(m_config).WriteSchedulerSite();
        return kNone;
    }
    if (cmd == "ServiceControl") {
        CServiceControl().ExecCommand(p, m_additional);
        return kNone;
    }
    return kNone;
}

bool CRemoteCommand::FolderAllowed(const std::string& kept) {
    // A folder outside the suite's own folders is allowed without a log line.
    if (!CSuiteFolderRule().IsSuiteFolder(m_parameter))
        return true;
    ProgramLog().WriteError("Folder [%s] holds the suite's own files - %s not changed", m_parameter,
                            m_command);
    m_kept = kept;
    return false;
}

std::string CRemoteCommand::KeyChange() {
    CConfiguration& c = m_config;
    const std::string from = "Key ID: " + c.getKeyID();
    const std::string site = c.getPlainQueue();
    {
        CCrypto crypto;
        // The site key is named after the site's plain queue.
        crypto.RemoveKey(site.c_str());
    }
    // A PGP site without a pass phrase makes a new key pair on its next run.
    c.setPassPhrase("");
    CClientXML xml;
    CMQSupport queue;
    // The revocation notice names the site.
    queue.String2Queue("dnv_cmd_queue", xml.msgKeyRevokeRcvd(site));
    return from;
}

std::string CRemoteCommand::ServerPubKey() {
    CRemoteUpgrade upgrade;
    // "Remove" in Additional takes priority. Otherwise a non-empty parameter picks the key to
    // fetch, and an empty one fetches without a name.
    if (m_additional == "Remove")
        upgrade.RemovePubKey();
    else if (!m_parameter.empty())
        upgrade.RetrievePubKey(m_parameter);
    else
        upgrade.RetrievePubKey();
    return kNone;
}

std::string CRemoteCommand::RevokeServerPubKey() {
    CConfiguration& c = m_config;
    const std::string from = "Srv Key ID: " + c.getServerPubKeyID();
    if (m_parameter.size() >= 2) {
        CCrypto crypto;
        crypto.RemoveKey(m_parameter.c_str());
    }
    // The stored server key ID is cleared even when the parameter is too short for a key to be
    // removed.
    c.setServerPubKeyID("");
    return from;
}
