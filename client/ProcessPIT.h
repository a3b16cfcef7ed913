#pragma once
// The handling of one PIT result file: its header (run number, site code,
// router flag), the signed acknowledgement to the laboratory's server, the
// plain acknowledgement on the laboratory's own queue, the audit trail and
// local web pages, and the data files that a laboratory may embed in it.

#include "client/AckQueue.h"

#include <memory>
#include <string>
#include <vector>

class CDataFile;

class CProcessPIT {
public:
    // Opens the acknowledgement destination at once (by default a queue
    // manager connection of this object's own).
    explicit CProcessPIT(const AckQueueMaker& makeQueue = ConnectAckQueue);
    virtual ~CProcessPIT();
    CProcessPIT(const CProcessPIT&) = delete;
    CProcessPIT& operator=(const CProcessPIT&) = delete;

    void Read(CDataFile& file);
    bool isDI() const { return m_di; }
    bool isED() const { return m_ed; }
    std::string getRouterText() const { return m_router; }

    // Ack and the laboratories' acknowledgements: false when there was
    // nothing to acknowledge or the acknowledgement was not sent.
    bool Ack(CDataFile& file);
    std::string BuildAck(CDataFile& file);
    bool VelAck(CDataFile& file);
    bool RuoAck(CDataFile& file);
    bool KepAck(CDataFile& file);
    bool XavAck(CDataFile& file);
    bool TolAck(CDataFile& file);
    bool DIAck(CDataFile& file);
    bool GenerateReport(CDataFile& file);
    bool Process4xx(CDataFile& file);
    // After Process4xx: an embedded file could not be written (a full disk,
    // a folder gone), as against content that was refused.
    bool embeddedWriteFailed() const { return m_writeFailed; }

    // Where an embedded file whose "401" folder is refused goes, and the
    // folders a "401" record may name (each with the folders below it).
    // Filled from the configuration by default.
    void setEmbeddedFolders(const std::string& fallback, const std::vector<std::string>& allowed);

private:
    struct Header {
        std::string runNumber;
        std::string siteCode;
        std::string router;
    };
    Header ScanHeader(CDataFile& file, const char* scanLine);
    void SetRouterFlags();
    // The plain acknowledgement to one laboratory; `skipEmpty` leaves an
    // empty text unsent.
    bool LabAck(CDataFile& file, const char* lab, bool skipEmpty);
    // One acknowledgement put; false (and an error line) when not sent.
    bool Send(const std::string& queue, const std::string& text);
    std::string EmbeddedFolder(const std::string& requested);
    bool WriteEmbedded(CDataFile& target, const std::string& data);

    std::unique_ptr<CAckQueue> m_queue;
    bool m_di = false;
    bool m_ed = false;
    std::string m_router;
    bool m_foldersSet = false;
    bool m_writeFailed = false;
    std::string m_fallbackFolder;
    std::vector<std::string> m_allowedFolders;
};
