/*
 * Builds a Result from an RNP code. Success leaves text empty; otherwise the text is RNP's
 * description, or "Unknown error" when it has none, with ": about" appended when about is given.
 */
#include "platform/pgp/Result.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

namespace kv::pgp {

Result MakeResult(std::uint32_t rnpCode, const std::string& about) {
    Result result;
    result.code = rnpCode;
    if (rnpCode == RNP_SUCCESS)
        return result;
    const char* text = rnp_result_to_string(rnpCode);
    result.text = text ? text : "Unknown error";
    if (!about.empty())
        result.text += ": " + about;
    return result;
}

} // namespace kv::pgp
