#pragma once
// A site's whole configuration in memory: queue names, queue-manager hosts,
// keys and pass phrase, result folders, acknowledgement switches, debug
// options, the window status word the starters obey, and a few numbers.
// Texts live in fixed-size fields and are cut to fit; every setter but that
// of the file name marks the model dirty so that the program knows to write
// the file back. The configuration editor alone keeps a text that its field
// had to cut whole (KeepWholeTexts).
//
// The scheduler and the editor use a few older members besides (web server
// settings, web content purge days, queue-manager name); they are part of
// the one class, unused by the client.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class CKavrenConfig {
public:
    // Field widths, the terminating zero included.
    static constexpr size_t kHostWidth = 32;
    static constexpr size_t kNameWidth = 48; // queues, cluster, channel, queue manager
    static constexpr size_t kPathWidth = 128;
    static constexpr size_t kKeyWidth = 128;
    static constexpr size_t kServerKeyWidth = 32;
    static constexpr size_t kDefaultPageWidth = 32;

    // Bits of the window status word.
    static constexpr int kRunMinimised = 0x01;
    static constexpr int kWait = 0x02;
    static constexpr int kDeleteBatch = 0x04;
    static constexpr int kSecurityLibrary = 0x08;
    static constexpr int kHide = 0x10;

    CKavrenConfig();
    CKavrenConfig(const CKavrenConfig&) = delete;
    CKavrenConfig& operator=(const CKavrenConfig&) = delete;
    virtual ~CKavrenConfig();

    // 0 gives the minor part, anything else the major part.
    int getVersion(int part) const;
    void setVersion(int major, int minor);

    int getDaysTillPurge() const;
    void setDaysTillPurge(int days);
    int getDelayWait() const;
    void setDelayWait(int seconds);

    bool getPitUploadAckState() const;
    void setPitUploadAckState(const std::string& yes);
    bool getHL7AckState() const;
    void setHL7AckState(const std::string& yes);
    bool getPitAckState() const;
    void setPitAckState(const std::string& yes);

    std::string getIP() const;
    std::string getHostName() const;
    void setIP(const std::string& host);
    std::string getIP2() const;
    void setIP2(const std::string& host);
    std::string getClusterName() const;
    void setClusterName(const std::string& name);
    std::string getChannelName() const;
    void setChannelName(const std::string& name);
    std::string getServerPubKeyID() const;
    void setServerPubKeyID(const std::string& id);

    bool getWindowStatusWord(int bit) const;
    void setWindowStatusWord(int bit, int value);
    bool isRunMinimised() const;
    bool isWait() const;

    bool IsDirty() const { return m_dirty != 0; }
    void setDirty(bool dirty) { m_dirty = dirty ? 1 : 0; }

    int getDebugOptions() const;
    void setDebugOptions(int bits); // adds bits, never removes
    void clearDebugOptions();

    std::string getKeyID() const;
    void setKeyID(const std::string& id);
    std::string getPassPhrase() const;
    void setPassPhrase(const std::string& phrase);
    std::string getAESKeyID() const;
    void setAESKeyID(const std::string& id);

    std::string getDataQueue() const;
    void setDataQueue(const std::string& queue);
    std::string getCmdQueue() const;
    void setCmdQueue(const std::string& queue);
    std::string getPlainQueue() const;
    void setPlainQueue(const std::string& queue);
    std::string getAuthQueue() const;
    void setAuthQueue(const std::string& queue);
    std::string getServerCmdQueue() const;
    void setServerCmdQueue(const std::string& queue);
    std::string getHL7AckQueue() const;
    void setHL7AckQueue(const std::string& queue);
    std::string getOrdersQueue() const;
    void setHL7OrmQueue(const std::string& queue);
    std::string getPITAckQueue() const;
    void setPITAckQueue(const std::string& queue);
    std::string getAESDataQueue() const;
    void setAESDataQueue(const std::string& queue);

    std::string getBackupFolder() const;
    void setBackupFolder(const std::string& folder);
    std::string getResultsFolder() const;
    void setResultsFolder(const std::string& folder);
    std::string getBinaryDataFolder() const;
    void setBinaryDataFolder(const std::string& folder);
    // Copy folders 1 to 4; any other number reads empty and stores nothing.
    // Reading recounts the copy folders in use.
    std::string getCopy2Folder(int n);
    void setCopy2Folder(int n, const std::string& folder);
    int getCopyFolderCount();
    std::string getDiResultsFolder() const;
    void setDiResultsFolder(const std::string& folder);

    std::string getXMLConfigQueue() const;
    void setXMLConfigQueue(const std::string& queue);
    std::string getHTMLConfigQueue() const;
    void setHTMLConfigQueue(const std::string& queue);
    std::string getSchedulerConfigQueue() const;
    void setSchedulerConfigQueue(const std::string& queue);
    std::string getXMLSysStatusQueue() const;
    void setXMLSysStatusQueue(const std::string& queue);

    std::string getConfigFileName() const;
    void setConfigFileName(const std::string& name); // does not mark dirty

    // Older members (scheduler and editor).
    std::string getQmgrName() const;
    void setQmgrName(const std::string& name);
    // Stores the numbers only when not zero and the texts only when not empty.
    void setWebServerParameters(int port, int timeout, const std::string& folder,
                                const std::string& defaultPage);
    int getWebPort() const;
    void setWebPort(int port);
    int getWebTimeout() const;
    std::string getWebPath() const;
    void setWebPath(const std::string& folder);
    std::string getWebDefaultPage() const;
    int getWebContentDaysTillPurge() const;
    void setWebContentDaysTillPurge(int days);

    // Whether a text setter keeps this text: the file is XML 1.0, which
    // cannot carry the control characters other than TAB, LF and CR, so a
    // text holding one is refused and the field keeps its value. Texts are
    // counted in bytes of UTF-8: a field of width n holds n - 1 of them.
    static bool FitsTheFile(const std::string& text);

    // From now on a text longer than its field is kept whole beside the
    // field's cut copy, and the getter answers the whole text, until the
    // next text is stored into that field. The configuration editor works
    // so: a save writes back byte for byte what the file held for every
    // setting that the user did not change, while a change goes through the
    // editor's own limits. The other programs keep to the fields' widths.
    void KeepWholeTexts() { m_keepWholeTexts = true; }

    // "02:05" for 125 minutes.
    std::string ConvertMinutesToTime(int minutes) const;

    // The model on the console, for the client's -dump option.
    void dump() const;

protected:
    // For the file reader and writer, which set these without marking the
    // model changed.
    void setVersionQuietly(int major, int minor);
    void setDebugOptionsQuietly(int options) { m_debugOptions = options; }
    void setAckStatesQuietly(bool on);

    // Written to the file; nothing sets them.
    int expiryAcks() const { return m_expiryAcks; }
    int schedulerSleepTime() const { return m_schedulerSleepTime; }
    int schedulerPollTime() const { return m_schedulerPollTime; }

private:
    void Changed() { m_dirty = 1; }
    uint8_t* StatusFlag(int bit);
    // Stores a text into a field (cut, or refused: FitsTheFile), and reads
    // it back; both mind the whole texts the editor keeps.
    template <size_t N> bool Store(char (&field)[N], const std::string& text);
    template <size_t N> std::string Get(const char* name, const char (&field)[N]) const;
    std::string TextOf(const char* field, size_t width) const;

    int m_versionMinor = 0;
    int m_versionMajor = 0;
    int m_copyFolderCount = 0;
    int m_daysTillPurge = 0; // 0: old backups are kept
    int m_pitUploadAckState = 0;
    int m_hl7AckState = 1;
    int m_pitAckState = 1;
    char m_primaryHost[kHostWidth] = {};
    char m_secondaryHost[kHostWidth] = {};
    char m_clusterName[kNameWidth] = {};
    char m_channelName[kNameWidth] = {};
    char m_serverPubKeyID[kServerKeyWidth] = {};
    int m_delayWait = 0;
    int m_expiryAcks = 0;
    int m_schedulerSleepTime = 0;
    int m_schedulerPollTime = 0;
    uint8_t m_hide = 1;
    uint8_t m_securityLibrary = 0;
    uint8_t m_deleteBatch = 1;
    uint8_t m_wait = 1;
    uint8_t m_runMinimised = 1;
    uint8_t m_dirty = 0;
    int m_debugOptions = 0;
    char m_keyID[kKeyWidth] = {};
    char m_passPhrase[kKeyWidth] = {};
    char m_aesKeyID[kKeyWidth] = {};
    char m_dataQueue[kNameWidth] = {};
    char m_cmdQueue[kNameWidth] = {};
    char m_plainQueue[kNameWidth] = {};
    char m_authQueue[kNameWidth] = {};
    char m_serverCmdQueue[kNameWidth] = {};
    char m_hl7AckQueue[kNameWidth] = {};
    char m_ordersQueue[kNameWidth] = {};
    char m_pitAckQueue[kNameWidth] = {};
    char m_aesDataQueue[kNameWidth] = {};
    char m_backupFolder[kPathWidth] = {};
    char m_resultsFolder[kPathWidth] = {};
    char m_otherResultsFolder[kPathWidth] = {};
    char m_copyFolders[4][kPathWidth] = {};
    char m_diResultsFolder[kPathWidth] = {};
    char m_xmlConfigQueue[kNameWidth] = {};
    char m_htmlConfigQueue[kNameWidth] = {};
    char m_schedulerConfigQueue[kNameWidth] = {};
    char m_xmlSysStatusQueue[kNameWidth] = {};
    char m_configFileName[kPathWidth] = {};

    char m_qmgrName[kNameWidth] = {};
    int m_webPort = 0;
    int m_webTimeout = 0;
    char m_webFolder[kPathWidth] = {};
    char m_webDefaultPage[kDefaultPageWidth] = {};
    int m_webContentDaysTillPurge = 0;

    bool m_keepWholeTexts = false;
    std::map<const char*, std::string> m_wholeTexts; // by field: a text longer than it
};
