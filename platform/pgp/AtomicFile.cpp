/*
 * Wraps each SafeFile call so that success becomes an empty result and any failure becomes a write
 * error naming the target and the file layer's text.
 */
#include "platform/pgp/AtomicFile.h"

#include <rnp/rnp_err.h>

namespace kv::pgp {

Result AtomicFile::Converted(const kv::fs::Result& result) const {
    if (result)
        return {};
    return MakeResult(RNP_ERROR_WRITE, target_.string() + " (" + result.text + ")");
}

Result AtomicFile::Create(const std::filesystem::path& target, mode_t mode) {
    // Set before creating, so that a failed creation is already reported under the target's name.
    target_ = target;
    return Converted(file_.CreateHost(target.string(), mode));
}

Result AtomicFile::Write(const void* data, std::size_t size) {
    return Converted(file_.Write(data, size));
}

Result AtomicFile::Commit() {
    return Converted(file_.Commit());
}

} // namespace kv::pgp
