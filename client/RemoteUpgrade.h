#pragma once
// Command FileUpgrade: copies the first message of a distribution queue
// (it stays on the queue) into <root>\upgrade under the file name the
// message carries, then either leaves the marker that lets the tray program
// look for a web update, or installs the libraries and programs that this
// task fetched and that are new to <root>\bin\dll and <root>\bin. Files that
// would replace existing ones wait there for the scheduler service; files
// that something else left in <root>\upgrade are never installed by it.
//
// Also fetches the server's public key from a queue into the key rings.

#include "client/Task.h"

#include <xercesc/dom/DOMElement.hpp>

#include <set>
#include <string>

class CDataFile;

class CRemoteUpgrade : public CTask {
public:
    CRemoteUpgrade();
    ~CRemoteUpgrade() override;

    void Exec(const XERCES_CPP_NAMESPACE::DOMDocument& document) override;
    void ExtractAttributes(const XERCES_CPP_NAMESPACE::DOMElement& element);

    void RetrieveFile(const std::string& queue, CDataFile& file);
    bool IsDLLPresent();
    bool IsEXEPresent();
    void MoveFiles(const std::string& extension);

    void RemovePubKey();
    void RetrievePubKey(const std::string& queue);
    void RetrievePubKey();

    // Program files are taken only from the server's distribution queues,
    // whose names begin with this prefix (setting UpgradeQueuePrefix,
    // "dnv_sw_" unless set): other queues, which sites may write to, could
    // otherwise place code in another site's program folders.
    static std::string DistributionQueuePrefix();
    static bool IsDistributionQueue(const std::string& queue);
    // A queue name that may name a key file in <root>\security: a plain
    // name that is neither a key ring, nor a key file of the site's, nor a
    // temporary file of the rings.
    static bool IsKeyFileName(const std::string& name);

    // Records a file that this task wrote into <root>\upgrade: the only
    // files that MoveFiles installs.
    void NoteFetched(const std::string& name);

private:
    bool IsPresent(const char* pattern);
    bool WasFetched(const std::string& name) const;

    std::string m_queue;
    std::string m_method;
    int m_webUpgrade = 0;
    // The names of the files that this task wrote into <root>\upgrade,
    // folded to lower case as the drive tree matches them.
    std::set<std::string> m_fetched;
};
