// The recipients named at the start of a PGP message from the laboratory,
// armoured or binary, read before the message is decrypted.
#include "platform/pgp/Recipients.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kv::pgp::RecipientKeyIds(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
