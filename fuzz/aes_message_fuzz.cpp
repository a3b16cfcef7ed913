// An AES result message as it comes off the queue: the 44-byte header and
// the cipher text, checked and decrypted as the AES collector does before it
// files anything.
#include "client/AESDataProcessing.h"
#include "fuzz/FuzzSupport.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::Prepare();
    using Aes = CAESDataProcessing;
    if (size < Aes::kHeaderSize)
        return 0;
    const uint32_t length = Aes::PlainLength(data);
    (void)Aes::PaddedLength(data);
    (void)Aes::HeaderDigest(data);
    // The collector's own gate: no length 0, no cipher text shorter than the
    // header says.
    if (length == 0 || Aes::kHeaderSize + Aes::Padded(length) > size)
        return 0;
    unsigned char* plain = nullptr;
    Aes::DecryptAESBlock(data, "SITE.aesKEY01", data + Aes::kHeaderSize, &plain, length);
    std::free(plain);
    return 0;
}
