#pragma once
// Upload of the practice system's staged files: each HL7 acknowledgement of
// \xfer\ack to the HL7 acknowledgement queue (with a statistics message to
// the server), each order of \xfer\orders that nobody is still writing to
// the order queue. A file leaves its folder once it is on its queue; an
// empty one is dropped; one whose put failed stays for the next run.

#include "platform/sync/NamedMutex.h"

#include <string>

class CDataFile;
class CMQSupport;

class CHL7Processing {
public:
    CHL7Processing();
    virtual ~CHL7Processing();
    CHL7Processing(const CHL7Processing&) = delete;
    CHL7Processing& operator=(const CHL7Processing&) = delete;

    // Each returns the count of failed uploads of this object so far: the
    // acknowledgements start both counts afresh, the orders add to them.
    int UploadAcksToServer();
    int UploadOrdersToServer();
    // One put with its console result.
    bool UploadFile(CMQSupport& queue, const std::string& queueName, CDataFile& file);

    int getUploadedCount() const { return m_uploaded; }
    int getFailedCount() const { return m_failed; }

private:
    // Uploads one staged file, counts the outcome and deletes the file
    // unless a put of its contents failed.
    void UploadAndDelete(CMQSupport& queue, const std::string& queueName, CDataFile& file);

    kv::sync::CNamedMutex m_ackMutex;
    kv::sync::CNamedMutex m_ormMutex;
    int m_uploaded = 0;
    int m_failed = 0;
};
