/*
 * Reads the site code from the start of the configuration file and uses it to name the report that
 * the transfer PUTs on the server. When the code is missing or the server is empty, the report is
 * quietly skipped.
 */
#include "tray/StatusReport.h"

#include "platform/fs/File.h"
#include "tray/UpdateTransfer.h"

#include <curl/curl.h>

namespace {

constexpr std::size_t kSearchedBytes = 1023;
constexpr std::size_t kSiteCodeCapacity = 20;

// The site code goes into a URL path: anything but letters, digits and
// "-._~" is percent-encoded so that it stays one file name on the server.
std::string EscapeForPath(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    if (!escaped)
        return {};
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

} // namespace

std::optional<std::string> ReadSiteCode(const std::string& configPath) {
    kv::fs::FilePtr file(kv::fs::OpenFile(configPath, "r"));
    if (!file)
        return std::nullopt;
    std::string head(kSearchedBytes, '\0');
    // The string shrinks to the bytes actually read, so a file shorter than 1023 bytes is searched
    // only over its own contents.
    head.resize(std::fread(head.data(), 1, head.size(), file.get()));
    file.reset();

    const std::string marker = "site=\"";
    const std::size_t at = head.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t start = at + marker.size();
    std::size_t end = head.find('"', start);
    // A value whose closing quote is missing takes the rest of the searched bytes.
    if (end == std::string::npos)
        end = head.size();
    // Longer values are cut to their first 19 characters. An empty value gives an empty code, not
    // none.
    return head.substr(start, std::min(end - start, kSiteCodeCapacity - 1));
}

CStatusReport::CStatusReport(CUpdateTransfer& transfer, std::string server, std::string configPath)
    : m_transfer(transfer), m_server(std::move(server)), m_configPath(std::move(configPath)) {}

void CStatusReport::PostStatusReport(const std::string& status, const std::string& text) {
    const std::optional<std::string> site = ReadSiteCode(m_configPath);
    if (!site || m_server.empty())
        return;
    m_transfer.Put(m_server + "/kavren/incoming/" + EscapeForPath(*site) + "_" + status + ".txt",
                   text);
}
