// The data file's content tests: what kind of result a file is, and its run
// and sequence numbers.
#include "common/DataFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::Prepare();
    kv::fuzz::WriteInput("c:\\xav\\path\\tmp\\fuzz.dat", data, size);
    CDataFile file("c:\\xav\\path\\tmp", "fuzz.dat");
    (void)file.IsHL7();
    (void)file.IsPIT();
    (void)file.IsXML();
    (void)file.getRunNumber();
    (void)file.getSequenceNumber();
    return 0;
}
