// A decrypted result read as HL7: segments, fields and the searches the
// acknowledgements use.
#include "common/DataFile.h"
#include "common/HL7.h"
#include "common/Segment.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::Prepare();
    kv::fuzz::WriteInput("c:\\xav\\path\\tmp\\fuzz.hl7", data, size);
    CDataFile file("c:\\xav\\path\\tmp", "fuzz.hl7");
    (void)file.IsHL7();
    (void)file.getSequenceNumber();
    CHL7 hl7;
    if (!hl7.BuildSegments(file))
        return 0;
    for (CSegment* s = hl7.getFirstSegment("MSH"); !s->IsEmpty(); s = hl7.getNextSegment())
        (void)s->IsMSH();
    (void)hl7.getSegmentCount();
    return 0;
}
