// KavrenConfig.xml as each of the three readers takes it into the model.
#include "common/KvConfigReader.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::Prepare();
    kv::fuzz::WriteInput("c:\\xav\\config\\KavrenConfig.xml", data, size);
    for (auto variant : {CKvConfigReader::Variant::Current, CKvConfigReader::Variant::OlderScheduler,
                         CKvConfigReader::Variant::OlderEditor}) {
        CKvConfigReader reader(variant);
        (void)reader.ReadXMLConfig();
    }
    return 0;
}
