/*
 * Holds the suite's settings in fixed-width char fields and plain numbers. Every getter and most
 * setters log their own name, and most setters call Changed. Text setters go through Store, which
 * refuses control characters and cuts a text to its field's width on a UTF-8 boundary. When
 * m_keepWholeTexts is set, Store also keeps the uncut text under the field's address, and TextOf
 * returns that text instead of the cut copy. The setters named Quietly, setConfigFileName, and a
 * refused text change no state through Changed.
 */
#include "common/KavrenConfig.h"

#include "common/ProgramLog.h"

#include <cstdio>
#include <cstring>

namespace {

// Shorthand for the shared program log, used by every method here.
CProgramLog& Log() {
    return ProgramLog();
}

// Only a stored value of exactly 1 counts as true. The setters below store only 0 or 1.
bool FlagState(const char* name, int state) {
    Log().WriteFunc(name);
    Log().WriteVinfo("Flag [%x]", state);
    return state == 1;
}

// Only the first character is tested, so "yes", "Y" and "yellow" all pass, while an empty text
// fails.
bool FirstIsOneOf(const std::string& text, const char* letters) {
    return !text.empty() && std::strchr(letters, text[0]) != nullptr;
}

void Print(const char* label, const std::string& value) {
    std::printf("%s%s\n", label, value.c_str());
}

} // namespace

// The configuration file is XML 1.0, which has no way to carry the other
// control characters (a command file in XML 1.1 can bring them in); a value
// holding one is refused, because written out it would make the next run's
// reader throw the whole file away.
bool CKavrenConfig::FitsTheFile(const std::string& text) {
    // Tab, LF and CR are allowed. Bytes from 0x20 up, including UTF-8 sequences, are not tested
    // here.
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

// At most width - 1 bytes, never splitting a UTF-8 sequence, so that a cut
// text still makes a well-formed file when it is written back.
template <size_t N> bool CKavrenConfig::Store(char (&field)[N], const std::string& text) {
    if (!FitsTheFile(text)) {
        // The field and any kept whole text stay as they were, and the setter macro skips Changed
        // because false is returned.
        Log().WriteError("A setting holding a control character was refused; it keeps its value");
        return false;
    }
    // N - 1 bytes at most, leaving room for the terminating NUL.
    size_t length = text.size() < N - 1 ? text.size() : N - 1;
    // If the cut lands on a continuation byte (10xxxxxx), it steps back to just before the lead
    // byte, so the whole sequence is dropped. For example, with N = 5, "abc\xC3\xA9" (5 bytes)
    // cuts at 4, which is continuation byte A9, so it steps back to 3 and stores "abc".
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(field, text.data(), length);
    // Zeroes the rest of the field, so no bytes of a longer earlier value survive past the new
    // NUL.
    std::memset(field + length, 0, N - length);
    // A whole text is kept only when a cut actually happened and keeping is switched on. Any other
    // store drops an earlier whole text for this field, so TextOf falls back to the field itself.
    if (m_keepWholeTexts && length < text.size())
        m_wholeTexts[field] = text;
    else
        m_wholeTexts.erase(field);
    return true;
}

template <size_t N> std::string CKavrenConfig::Get(const char* name, const char (&field)[N]) const {
    Log().WriteFunc(name);
    // Reads across the field's full width, N.
    return TextOf(field, N);
}

std::string CKavrenConfig::TextOf(const char* field, size_t width) const {
    // A kept uncut text takes precedence over the field's cut copy.
    if (auto whole = m_wholeTexts.find(field); whole != m_wholeTexts.end())
        return whole->second;
    // Stops at the first NUL, or at width bytes if the field holds none.
    return std::string(field, strnlen(field, width));
}

// Every text setter is the same three steps; the log name is the only
// difference.
#define KV_SET_TEXT(name, field)                                                                   \
    do {                                                                                           \
        Log().WriteFunc(name);                                                                     \
        if (Store(field, text))                                                                    \
            Changed();                                                                             \
    } while (false)

CKavrenConfig::CKavrenConfig() {
    Log().WriteObject("CKavrenConfig()");
    // The defaults go in through Store alone, without Changed, so a new object does not count them
    // as a change.
    Store(m_htmlConfigQueue, "dnv_html_configs");
    Store(m_xmlConfigQueue, "dnv_xml_configs");
    Store(m_schedulerConfigQueue, "dnv_xml_scheduler_configs");
}

CKavrenConfig::~CKavrenConfig() {
    Log().WriteObject("~CKavrenConfig()");
}

int CKavrenConfig::getVersion(int part) const {
    Log().WriteFunc("getVersion()");
    // 0 gives the minor number and any other value the major one.
    return part == 0 ? m_versionMinor : m_versionMajor;
}

void CKavrenConfig::setVersion(int major, int minor) {
    Log().WriteFunc("setVersion()");
    setVersionQuietly(major, minor);
    Changed();
    Log().WriteVinfo("Version is %l %l", major, minor);
}

// Sets both numbers without logging or calling Changed.
void CKavrenConfig::setVersionQuietly(int major, int minor) {
    m_versionMajor = major;
    m_versionMinor = minor;
}

int CKavrenConfig::getDaysTillPurge() const {
    Log().WriteFunc("getDaysTillPurge()");
    return m_daysTillPurge;
}

void CKavrenConfig::setDaysTillPurge(int days) {
    Log().WriteFunc("setDaysTillPurge()");
    // No range check is made on the number of days.
    m_daysTillPurge = days;
    Changed();
}

int CKavrenConfig::getDelayWait() const {
    Log().WriteFunc("getDelayWait()");
    return m_delayWait;
}

void CKavrenConfig::setDelayWait(int seconds) {
    Log().WriteFunc("setDelayWait()");
    m_delayWait = seconds;
    Changed();
}

bool CKavrenConfig::getPitUploadAckState() const {
    return FlagState("getPitUploadAckState()", m_pitUploadAckState);
}

void CKavrenConfig::setPitUploadAckState(const std::string& yes) {
    Log().WriteFunc("setPitUploadAckState()");
    m_pitUploadAckState = FirstIsOneOf(yes, "Yy") ? 1 : 0;
    Log().WriteVinfo(m_pitUploadAckState ? "set pit ack upload true" : "set pit ack upload false");
    Changed();
}

bool CKavrenConfig::getHL7AckState() const {
    return FlagState("getHL7AckState()", m_hl7AckState);
}

void CKavrenConfig::setHL7AckState(const std::string& yes) {
    Log().WriteFunc("setHL7AckState()");
    // Unlike the other two flags, this one also accepts T or t as yes.
    m_hl7AckState = FirstIsOneOf(yes, "YyTt") ? 1 : 0;
    Log().WriteVinfo(m_hl7AckState ? "set hl7 ack true" : "set hl7 ack false");
    Changed();
}

bool CKavrenConfig::getPitAckState() const {
    return FlagState("getPitAckState()", m_pitAckState);
}

void CKavrenConfig::setPitAckState(const std::string& yes) {
    Log().WriteFunc("setPitAckState()");
    m_pitAckState = FirstIsOneOf(yes, "Yy") ? 1 : 0;
    Changed();
}

// Sets the PIT and HL7 ack flags together, without Changed. The PIT upload ack flag is left
// untouched.
void CKavrenConfig::setAckStatesQuietly(bool on) {
    m_pitAckState = on ? 1 : 0;
    m_hl7AckState = on ? 1 : 0;
}

std::string CKavrenConfig::getIP() const {
    // getIP and getHostName both read the same primary host field and differ only in the name they
    // log.
    return Get("getIP()", m_primaryHost);
}
std::string CKavrenConfig::getHostName() const {
    return Get("getHostName()", m_primaryHost);
}
void CKavrenConfig::setIP(const std::string& text) {
    KV_SET_TEXT("setIP()", m_primaryHost);
}
std::string CKavrenConfig::getIP2() const {
    return Get("getIP2()", m_secondaryHost);
}
void CKavrenConfig::setIP2(const std::string& text) {
    KV_SET_TEXT("setIP2()", m_secondaryHost);
}
std::string CKavrenConfig::getClusterName() const {
    return Get("getClusterName()", m_clusterName);
}
void CKavrenConfig::setClusterName(const std::string& text) {
    KV_SET_TEXT("setClusterName()", m_clusterName);
}
std::string CKavrenConfig::getChannelName() const {
    return Get("getChannelName()", m_channelName);
}
void CKavrenConfig::setChannelName(const std::string& text) {
    KV_SET_TEXT("setChannelName()", m_channelName);
}
std::string CKavrenConfig::getServerPubKeyID() const {
    return Get("getServerPubKeyID()", m_serverPubKeyID);
}
void CKavrenConfig::setServerPubKeyID(const std::string& text) {
    KV_SET_TEXT("setServerPubKeyID()", m_serverPubKeyID);
}

// Maps each window status constant to its own byte field. Any other value gives null.
uint8_t* CKavrenConfig::StatusFlag(int bit) {
    switch (bit) {
    case kRunMinimised:
        return &m_runMinimised;
    case kWait:
        return &m_wait;
    case kDeleteBatch:
        return &m_deleteBatch;
    case kSecurityLibrary:
        return &m_securityLibrary;
    case kHide:
        return &m_hide;
    default:
        return nullptr;
    }
}

bool CKavrenConfig::getWindowStatusWord(int bit) const {
    Log().WriteFunc("getWindowStatusWord()");
    // The const_cast only reuses the lookup; the flag is read, not written. An unknown bit reads
    // false.
    const uint8_t* flag = const_cast<CKavrenConfig*>(this)->StatusFlag(bit);
    return flag && *flag != 0;
}

void CKavrenConfig::setWindowStatusWord(int bit, int value) {
    Log().WriteFunc("setWindowStatusWord()");
    // Any value other than 1 clears the flag. For an unknown bit nothing is stored, yet Changed is
    // still called.
    if (uint8_t* flag = StatusFlag(bit))
        *flag = value == 1 ? 1 : 0;
    Changed();
}

bool CKavrenConfig::isRunMinimised() const {
    return getWindowStatusWord(kRunMinimised);
}
bool CKavrenConfig::isWait() const {
    return getWindowStatusWord(kWait);
}

int CKavrenConfig::getDebugOptions() const {
    Log().WriteFunc("getDebugOptions()");
    return m_debugOptions;
}

void CKavrenConfig::setDebugOptions(int bits) {
    Log().WriteFunc("setDebugptions()");
    // Bits are ORed in and only clearDebugOptions drops them, e.g. setting 1 and then 4 leaves 5.
    m_debugOptions |= bits;
    Changed();
}

void CKavrenConfig::clearDebugOptions() {
    m_debugOptions = 0;
    Changed();
}

std::string CKavrenConfig::getKeyID() const {
    return Get("getKeyID()", m_keyID);
}
void CKavrenConfig::setKeyID(const std::string& text) {
    KV_SET_TEXT("setKeyID()", m_keyID);
}
std::string CKavrenConfig::getPassPhrase() const {
    return Get("getPassPhrase()", m_passPhrase);
}
void CKavrenConfig::setPassPhrase(const std::string& text) {
    KV_SET_TEXT("setPassPhrase()", m_passPhrase);
}
std::string CKavrenConfig::getAESKeyID() const {
    return Get("getAESKeyID()", m_aesKeyID);
}
void CKavrenConfig::setAESKeyID(const std::string& text) {
    KV_SET_TEXT("setAESKeyID()", m_aesKeyID);
}

std::string CKavrenConfig::getDataQueue() const {
    return Get("getDataQueue()", m_dataQueue);
}
void CKavrenConfig::setDataQueue(const std::string& text) {
    KV_SET_TEXT("setDataQueue()", m_dataQueue);
}
std::string CKavrenConfig::getCmdQueue() const {
    return Get("getCmdQueue()", m_cmdQueue);
}
void CKavrenConfig::setCmdQueue(const std::string& text) {
    KV_SET_TEXT("setCmdQueue()", m_cmdQueue);
}
std::string CKavrenConfig::getPlainQueue() const {
    return Get("getPlainQueue()", m_plainQueue);
}
void CKavrenConfig::setPlainQueue(const std::string& text) {
    KV_SET_TEXT("setPlainQueue()", m_plainQueue);
}
std::string CKavrenConfig::getAuthQueue() const {
    return Get("getAuthQueue()", m_authQueue);
}
void CKavrenConfig::setAuthQueue(const std::string& text) {
    KV_SET_TEXT("setAuthQueue()", m_authQueue);
}
std::string CKavrenConfig::getServerCmdQueue() const {
    return Get("getServerCmdQueue()", m_serverCmdQueue);
}
void CKavrenConfig::setServerCmdQueue(const std::string& text) {
    KV_SET_TEXT("setServerCmdQueue()", m_serverCmdQueue);
}
std::string CKavrenConfig::getHL7AckQueue() const {
    return Get("getHL7AckQueue()", m_hl7AckQueue);
}
void CKavrenConfig::setHL7AckQueue(const std::string& text) {
    KV_SET_TEXT("setHL7AckQueue()", m_hl7AckQueue);
}
std::string CKavrenConfig::getOrdersQueue() const {
    return Get("getOrdersQueue()", m_ordersQueue);
}
void CKavrenConfig::setHL7OrmQueue(const std::string& text) {
    // Fills the same field that getOrdersQueue reads, despite the different name.
    KV_SET_TEXT("setHL7OrmQueue()", m_ordersQueue);
}
std::string CKavrenConfig::getPITAckQueue() const {
    return Get("getPITAckQueue()", m_pitAckQueue);
}
void CKavrenConfig::setPITAckQueue(const std::string& text) {
    KV_SET_TEXT("setPITAckQueue()", m_pitAckQueue);
}
std::string CKavrenConfig::getAESDataQueue() const {
    return Get("getAESDataQueue()", m_aesDataQueue);
}
void CKavrenConfig::setAESDataQueue(const std::string& text) {
    KV_SET_TEXT("setAESDataQueue()", m_aesDataQueue);
}

std::string CKavrenConfig::getBackupFolder() const {
    return Get("getBackupFolder()", m_backupFolder);
}
void CKavrenConfig::setBackupFolder(const std::string& text) {
    KV_SET_TEXT("setBackupFolder()", m_backupFolder);
}
std::string CKavrenConfig::getResultsFolder() const {
    return Get("getResultsFolder()", m_resultsFolder);
}
void CKavrenConfig::setResultsFolder(const std::string& text) {
    KV_SET_TEXT("setResultsFolder()", m_resultsFolder);
}
std::string CKavrenConfig::getBinaryDataFolder() const {
    // Reads the field that dump prints as "Other Results".
    return Get("getBinaryDataFolder()", m_otherResultsFolder);
}
void CKavrenConfig::setBinaryDataFolder(const std::string& text) {
    KV_SET_TEXT("setBinaryDataFolder()", m_otherResultsFolder);
}

std::string CKavrenConfig::getCopy2Folder(int n) {
    Log().WriteFunc("getCopy2Folder()");
    // Recounts the non-empty copy folders on every call, whatever n is. This side effect is why
    // the method is not const. A gap does not stop the count, so folders 1 and 3 set give 2.
    m_copyFolderCount = 0;
    for (const auto& folder : m_copyFolders)
        if (folder[0] != '\0')
            ++m_copyFolderCount;
    // n runs from 1 to 4. Any other n gives an empty text but still updates the count.
    if (n < 1 || n > 4)
        return {};
    return TextOf(m_copyFolders[n - 1], kPathWidth);
}

void CKavrenConfig::setCopy2Folder(int n, const std::string& folder) {
    Log().WriteFunc("setCopy2Folder()");
    Log().WriteVinfo("Folder is [%s]", folder);
    // An out-of-range slot is ignored without calling Changed.
    if (n < 1 || n > 4)
        return;
    if (Store(m_copyFolders[n - 1], folder))
        Changed();
}

int CKavrenConfig::getCopyFolderCount() {
    // 99 is outside 1 to 4, so the call only refreshes the count.
    getCopy2Folder(99);
    return m_copyFolderCount;
}

std::string CKavrenConfig::getDiResultsFolder() const {
    return Get("getDiResultsFolder()", m_diResultsFolder);
}

void CKavrenConfig::setDiResultsFolder(const std::string& folder) {
    // Unlike the other text setters, this one logs nothing.
    if (Store(m_diResultsFolder, folder))
        Changed();
}

std::string CKavrenConfig::getXMLConfigQueue() const {
    return Get("getXMLConfigQueue()", m_xmlConfigQueue);
}
void CKavrenConfig::setXMLConfigQueue(const std::string& text) {
    KV_SET_TEXT("setXMLConfigQueue()", m_xmlConfigQueue);
}
std::string CKavrenConfig::getHTMLConfigQueue() const {
    return Get("getHTMLConfigQueue()", m_htmlConfigQueue);
}
void CKavrenConfig::setHTMLConfigQueue(const std::string& text) {
    KV_SET_TEXT("setHTMLConfigQueue()", m_htmlConfigQueue);
}
std::string CKavrenConfig::getSchedulerConfigQueue() const {
    return Get("getSchedulerConfigQueue()", m_schedulerConfigQueue);
}
void CKavrenConfig::setSchedulerConfigQueue(const std::string& text) {
    KV_SET_TEXT("setSchedulerConfigQueue()", m_schedulerConfigQueue);
}
std::string CKavrenConfig::getXMLSysStatusQueue() const {
    return Get("getXMLSysStatusQueue()", m_xmlSysStatusQueue);
}
void CKavrenConfig::setXMLSysStatusQueue(const std::string& text) {
    KV_SET_TEXT("setXMLSysStatusQueue()", m_xmlSysStatusQueue);
}

std::string CKavrenConfig::getConfigFileName() const {
    return Get("getConfigFileName()", m_configFileName);
}

void CKavrenConfig::setConfigFileName(const std::string& name) {
    Log().WriteFunc("setConfigFileName()");
    // Does not call Changed. A refused name leaves the old one in place.
    Store(m_configFileName, name);
}

std::string CKavrenConfig::getQmgrName() const {
    return Get("getQmgrName()", m_qmgrName);
}
void CKavrenConfig::setQmgrName(const std::string& text) {
    KV_SET_TEXT("setQmgrName()", m_qmgrName);
}

void CKavrenConfig::setWebServerParameters(int port, int timeout, const std::string& folder,
                                           const std::string& defaultPage) {
    Log().WriteFunc("setWebServerParameters()");
    // A zero number or an empty text keeps the current value. Changed is called even when nothing
    // was replaced, and a refused text is not reported.
    if (port != 0)
        m_webPort = port;
    if (timeout != 0)
        m_webTimeout = timeout;
    if (!folder.empty())
        Store(m_webFolder, folder);
    if (!defaultPage.empty())
        Store(m_webDefaultPage, defaultPage);
    Changed();
}

int CKavrenConfig::getWebPort() const {
    Log().WriteFunc("getWebPort()");
    return m_webPort;
}

void CKavrenConfig::setWebPort(int port) {
    Log().WriteFunc("setWebPort()");
    m_webPort = port;
    Changed();
}

int CKavrenConfig::getWebTimeout() const {
    Log().WriteFunc("getWebTimeout()");
    return m_webTimeout;
}

std::string CKavrenConfig::getWebPath() const {
    return Get("getWebPath()", m_webFolder);
}
void CKavrenConfig::setWebPath(const std::string& text) {
    KV_SET_TEXT("setWebPath()", m_webFolder);
}
std::string CKavrenConfig::getWebDefaultPage() const {
    return Get("getWebDefaultPage()", m_webDefaultPage);
}

int CKavrenConfig::getWebContentDaysTillPurge() const {
    Log().WriteFunc("getWebContentDaysTillPurge()");
    return m_webContentDaysTillPurge;
}

void CKavrenConfig::setWebContentDaysTillPurge(int days) {
    Log().WriteFunc("setWebContentDaysTillPurge()");
    m_webContentDaysTillPurge = days;
    Changed();
}

std::string CKavrenConfig::ConvertMinutesToTime(int minutes) const {
    Log().WriteFunc("ConvertMinutesToTime()");
    Log().WriteVinfo("Value: [%d]", minutes);
    char text[32];
    // Hours are not wrapped at 24. For example, 135 gives "02:15", 45 gives "00:45" and 1500 gives
    // "25:00". A negative value takes the else branch, so -5 gives "00:-5".
    if (minutes >= 60) {
        const int hours = minutes / 60;
        Log().WriteVinfo("Process Value: [%d]", minutes);
        Log().WriteVinfo("Process num:[%d] tot:[%d] rem:[%d]", hours, hours * 60, minutes % 60);
        std::snprintf(text, sizeof text, "%02d:%02d", hours, minutes % 60);
    } else {
        std::snprintf(text, sizeof text, "00:%02d", minutes);
    }
    return text;
}

void CKavrenConfig::dump() const {
    // Reads each field directly up to its width, so a setting with a kept whole text is shown cut.
    // Only some of the settings are printed.
    auto text = [](const auto& field) { return std::string(field, strnlen(field, sizeof field)); };
    std::printf("Dump of data structure\n\n");
    std::printf("Configuration Version: %d.%d\n", m_versionMajor, m_versionMinor);
    std::printf("Debug Level:  %d\n", m_debugOptions);
    std::printf("Run Minimised: %d\n\n", m_runMinimised ? 1 : 0);
    std::printf("Queues\n\n");
    Print("Command: ", text(m_cmdQueue));
    Print("Data   : ", text(m_dataQueue));
    Print("Plain  : ", text(m_plainQueue));
    Print("AES    : ", text(m_aesDataQueue));
    Print("Auth   : ", text(m_authQueue));
    Print("Server : ", text(m_serverCmdQueue));
    Print("HL7 Ack: ", text(m_hl7AckQueue));
    Print("HL7 Orm: ", text(m_ordersQueue));
    Print("PIT ACK: ", text(m_pitAckQueue));
    std::printf("\n");
    Print("Backup copies to: ", text(m_backupFolder));
    Print("Purge Days      : ", std::to_string(m_daysTillPurge));
    Print("Results folder  : ", text(m_resultsFolder));
    Print("Copy folder 1   : ", text(m_copyFolders[0]));
    Print("Copy folder 2   : ", text(m_copyFolders[1]));
    Print("Copy folder 3   : ", text(m_copyFolders[2]));
    Print("Copy folder 4   : ", text(m_copyFolders[3]));
    Print("DI Results      : ", text(m_diResultsFolder));
    Print("Other Results   : ", text(m_otherResultsFolder));
    std::printf("\n");
    Print("IP (pri)   : ", text(m_primaryHost));
    Print("IP (sec)   : ", text(m_secondaryHost));
    Print("Ch         : ", text(m_channelName));
    Print("Cluster    : ", text(m_clusterName));
    Print("Srv Pub Key: ", text(m_serverPubKeyID));
    // The pass phrase unlocks the site's secret key: show only whether one is set.
    Print("Key Phrase : ", m_passPhrase[0] ? "********" : "");
    Print("Key ID     : ", text(m_keyID));
    Print("AES Key ID : ", text(m_aesKeyID));
    std::printf("\n");
    // Flushes so the dump reaches the console before any later output.
    std::fflush(stdout);
}
