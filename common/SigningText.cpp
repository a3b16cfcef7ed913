#include "common/SigningText.h"

#include <mutex>
#include <utility>

namespace {

std::mutex g_lock;
SigningTextSource g_source;

} // namespace

const char* DefaultSigningText() {
    return "Kv$1gn!Tx7#Lab09";
}

void SetSigningTextSource(SigningTextSource source) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_source = std::move(source);
}

std::string SigningText() {
    SigningTextSource source;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        source = g_source;
    }
    if (source) {
        std::optional<std::string> text = source();
        if (text && !text->empty())
            return *text;
    }
    return DefaultSigningText();
}
