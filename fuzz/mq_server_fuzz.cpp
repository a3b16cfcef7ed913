// The queue connection text (MQSERVER: channel/TCP/host(port)).
#include "platform/mq/Channel.h"

#include <string_view>

// Each input, whatever its bytes, goes whole to CChannel::parse with a fresh channel; the answer
// is discarded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::mq::CChannel channel;
    (void)kv::mq::CChannel::parse(std::string_view(reinterpret_cast<const char*>(data), size), channel);
    return 0;
}
