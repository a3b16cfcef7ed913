// A decrypted result read as a PIT file: its records, router flags, run
// number, acknowledgement text and report page.
#include "client/AckQueue.h"
#include "client/ProcessPIT.h"
#include "common/DataFile.h"
#include "fuzz/FuzzSupport.h"

#include <memory>
#include <string>

namespace {

class NoQueue : public CAckQueue {
public:
    bool Put(const std::string&, const std::string&) override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::Prepare();
    kv::fuzz::WriteInput("c:\\xav\\path\\tmp\\fuzz.pit", data, size);
    CDataFile file("c:\\xav\\path\\tmp", "fuzz.pit");
    (void)file.IsPIT();
    (void)file.getRunNumber();
    CProcessPIT pit([] { return std::make_unique<NoQueue>(); });
    pit.Read(file);
    (void)pit.BuildAck(file);
    return 0;
}
