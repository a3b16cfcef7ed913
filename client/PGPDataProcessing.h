#pragma once
// The collector for sites with a PGP data queue: every message of that queue
// is taken into a temporary file, decrypted with the site's key rings and
// pass phrase, and the plain result handed to the result filing. A failed
// or empty decryption is reported to the server.

#include "client/DataProcessor.h"

#include "platform/sync/NamedMutex.h"

class CMQSupport;

class CPGPDataProcessing : public CDataProcessor {
public:
    CPGPDataProcessing();
    ~CPGPDataProcessing() override;

    void Init() override;
    void CleanUp() override;
    void Run() override;

    // Takes every message off the data queue; the number taken, failed ones
    // included.
    int CollectAndProcess(CMQSupport& queue);

private:
    kv::sync::CNamedMutex m_mutex;
};
