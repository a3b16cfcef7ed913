#pragma once
// The handling of one HL7 result file: an ACK message with an MSA segment
// for each message it holds, and the list of its patients in the audit log.

#include "client/AckQueue.h"

#include <memory>
#include <string>

class CHL7;
class CSegment;

class CProcessHL7 {
public:
    explicit CProcessHL7(const AckQueueMaker& makeQueue = ConnectAckQueue);
    virtual ~CProcessHL7();
    CProcessHL7(const CProcessHL7&) = delete;
    CProcessHL7& operator=(const CProcessHL7&) = delete;

    // False when there is nothing to acknowledge, or a reply was not sent.
    bool BuildAck(CHL7& hl7);
    bool ExtractPatientList(CHL7& hl7);
    bool ProcessPatients(CHL7& hl7);
    int getPatientCount(CHL7& hl7);

    // The acknowledgement of one MSH segment, both carriage returns included,
    // stamped with `timeStamp` (14 digits).
    static std::string AckText(const std::string& site, const CSegment& msh,
                               const std::string& timeStamp);

private:
    bool SendAck(const std::string& queue, const std::string& site, const CSegment& msh);

    std::unique_ptr<CAckQueue> m_queue;
};
