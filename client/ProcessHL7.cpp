/*
 * Handles one HL7 result. BuildAck sends an ACK for each MSH segment through the queue opened at
 * construction. ExtractPatientList checks the version field and then has ProcessPatients write a
 * patient list to the audit log. CHL7 keeps a cursor for getFirstSegment and getNextSegment, so
 * BuildAck, getPatientCount and the count taken inside ProcessPatients each move that shared
 * cursor.
 */
#include "client/ProcessHL7.h"

#include "common/Configuration.h"
#include "common/DateStamp.h"
#include "common/HL7.h"
#include "common/Logger.h"
#include "common/ProgramLog.h"

#include <cstdio>

namespace {

CProgramLog& Log() {
    return ProgramLog();
}

void Audit(const std::string& line) {
    CAuditLog::GetInstance()->Write(line);
}

void Console(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
}

// Family name, given name and one further component of a PID name field.
std::string PatientName(std::string field) {
    // Carets become spaces, and the text is cut at the third space, counting spaces already in the
    // name: "SMITH^JOHN^A^B" gives "SMITH JOHN A". Fewer than three spaces return the whole field.
    int blanks = 0;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '^')
            field[i] = ' ';
        if (field[i] == ' ' && ++blanks == 3)
            return field.substr(0, i);
    }
    return field;
}

std::string Part(const std::string& text, size_t offset, size_t length) {
    // An offset past the end gives an empty string; substr clamps an overlong length.
    return text.size() > offset ? text.substr(offset, length) : std::string();
}

} // namespace

CProcessHL7::CProcessHL7(const AckQueueMaker& makeQueue) {
    Log().WriteObject("CProcessHL7()");
    m_queue = makeQueue();
}

CProcessHL7::~CProcessHL7() {
    Log().WriteObject("~CProcessHL7()");
}

std::string CProcessHL7::AckText(const std::string& site, const CSegment& msh,
                                 const std::string& timeStamp) {
    // The control id is echoed both in the ACK's MSH and in its MSA.
    const std::string controlId = msh.getField(10);
    return "MSH|^~\\&|Kavren^" + site + "|" + msh.getField(5) + "|Xav|ZEVO^6093^N|" + timeStamp +
           "||ACK|" + controlId + "|P|2.3|||NE|NE\r" + "MSA|AA|" + controlId + "||||\r";
}

bool CProcessHL7::SendAck(const std::string& queue, const std::string& site, const CSegment& msh) {
    const std::string text = AckText(site, msh, CDateStamp::GetInstance()->TimeStamp());
    // Logged without its final carriage return.
    Log().WriteVinfo(text.substr(0, text.size() - 1));
    if (m_queue->Put(queue, text))
        return true;
    Log().WriteError("HL7 acknowledgement [%s] not sent to [%s]", msh.getField(10), queue);
    return false;
}

bool CProcessHL7::BuildAck(CHL7& hl7) {
    Log().WriteFunc("BuildAck()");
    CConfiguration& config = *CConfiguration::GetInstance();
    const std::string queue = config.getHL7AckQueue();
    const std::string site = config.getPlainQueue();
    CSegment* msh = hl7.getFirstSegment("MSH");
    if (msh->IsEmpty()) {
        Log().WriteInfo("WARNING - No HL7 segments present");
        return false;
    }
    // An ORR returns success at once, so no MSH segment of the file is acknowledged.
    if (msh->getField(9).substr(0, 3) == "ORR") {
        Log().WriteInfo("Skipping ORR - don't ACK these!");
        Console("Receieved HL7 ORR from Server");
        return true;
    }
    bool sent = SendAck(queue, site, *msh);
    for (msh = hl7.getNextSegment(); !msh->IsEmpty(); msh = hl7.getNextSegment()) {
        // SendAck is called before the &&, so one failed reply does not suppress the replies that
        // follow.
        sent = SendAck(queue, site, *msh) && sent;
        Console("Message [HL7 MSA Sent]");
    }
    return sent;
}

bool CProcessHL7::ExtractPatientList(CHL7& hl7) {
    Log().WriteFunc("ExtractPatientList()");
    const CSegment* msh = hl7.getFirstSegment("MSH");
    const int count = msh->getFieldCount();
    Log().WriteVinfo("Count of fields [%d]", count);
    for (int n = 0; n < count; ++n)
        Log().WriteVinfo("Field %d  [%s]", n, msh->getField(n));
    // Any version other than 2.3 or 2.3.1 is rejected without writing the list.
    const std::string version = msh->getField(12);
    if (version == "2.3" || version == "2.3.1")
        return ProcessPatients(hl7);
    Log().WriteInfo("WARNING - invalid HL7 message format");
    return false;
}

bool CProcessHL7::ProcessPatients(CHL7& hl7) {
    Log().WriteFunc("ProcessPatients()");
    bool expectPID = true;
    bool expectPV1 = false;
    bool expectORC = false;
    std::string patient;
    bool ended = false;
    // A batch is walked once without keeping its segments split.
    hl7.VisitSegments([&](const CSegment& segment) {
        // The flags enforce a PID, PV1, ORC cycle, and segments out of turn are ignored. For
        // example, a second PID before an ORC is skipped, and the name of the first PID is the one
        // used on the ORC line.
        if (segment.IsFHS()) {
            Log().WriteInfo("FHS Found - Begin detail extract");
            Audit("");
            Audit("Extracted patients");
            Audit("==================");
            Audit("Global sequence File: " + segment.getField(8));
            Audit("Site specific File  : " + segment.getField(10));
        } else if (segment.IsFTS()) {
            Log().WriteInfo("FTS Found - Begin detail extract");
            // The count is of PID segments found through the cursor, not of ORC lines written.
            Audit("Count of Patients: " + std::to_string(getPatientCount(hl7)));
            Audit("End of Patient List");
            Audit("===================");
            ended = true;
            // Returning false stops the walk, and ended tells success apart from a batch without
            // FTS.
            return false;
        } else if (segment.IsPID() && expectPID) {
            Log().WriteInfo("PID Found - Begin detail extract");
            patient = PatientName(segment.getField(5));
            expectPID = false;
            expectPV1 = true;
        } else if (segment.IsPV1() && expectPV1) {
            Log().WriteInfo("PV1 Found - Begin detail extract");
            expectPV1 = false;
            expectORC = true;
        } else if (segment.IsORC() && expectORC) {
            Log().WriteVinfo("ORC Found - Begin detail extract");
            expectORC = false;
            expectPID = true;
            const std::string order = segment.getField(3);
            // Characters 0 to 9 and 11 to 15 of the field, skipping the one at index 10:
            // "ABCDEFGHIJ-KLMNO" gives "ABCDEFGHIJ KLMNO".
            Audit(Part(order, 0, 10) + " " + Part(order, 11, 5) + " " + patient);
        }
        return true;
    });
    if (ended)
        return true;
    Log().WriteInfo("WARNING - No FTS segment!");
    return false;
}

int CProcessHL7::getPatientCount(CHL7& hl7) {
    Log().WriteFunc("getPatientCount()");
    if (hl7.getFirstSegment("PID")->IsEmpty()) {
        Log().WriteInfo("WARNING - No PID segments present");
        return 0;
    }
    // One for the first PID, plus one for each non-empty segment getNextSegment yields after it.
    int count = 1;
    while (!hl7.getNextSegment()->IsEmpty())
        ++count;
    return count;
}
