#pragma once

#include "platform/mq/MqConstants.h"

#include <string>

namespace kv::mq {

// What every queue call hands back: the completion and reason code a queue
// manager would give, and a text for the log that says what went wrong.
struct MqResult {
    MQLONG completion = MQCC_OK;
    MQLONG reason = MQRC_NONE;
    std::string text;

    bool ok() const { return completion != MQCC_FAILED; }

    static MqResult success() { return {}; }
    static MqResult failed(MQLONG reason, std::string text) {
        return {MQCC_FAILED, reason, std::move(text)};
    }
};

} // namespace kv::mq
