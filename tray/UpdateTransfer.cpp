/*
 * Wraps one libcurl easy handle that is reset and set up again for every transfer. Prepare applies
 * the options that all transfers share, DownloadToMemory or Put adds its own method and body
 * callbacks, and Perform runs the transfer and checks the status. The free functions parse URLs
 * with libcurl's URL API, so a check and a transfer read a URL the same way.
 */
#include "tray/UpdateTransfer.h"

#include "platform/fs/DriveTree.h"
#include "tray/Log.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

void InitialiseOnce() {
    static std::once_flag once;
    // curl_global_init must run before any other libcurl call; call_once runs it once even when
    // transfers start on several threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

struct UrlDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

UrlPtr ParseUrl(const std::string& url) {
    UrlPtr parsed(curl_url());
    // Null both when no URL object can be made and when libcurl rejects the text, so callers treat
    // both as unparseable.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return nullptr;
    return parsed;
}

std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    // A part the URL lacks, such as a user, comes back as an error code and so as an empty string;
    // the libcurl-made copy is freed with curl_free.
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
        return {};
    std::string result(text);
    curl_free(text);
    return result;
}

// Appends each chunk into the std::string given as WRITEDATA, so the body grows with no limit but
// memory.
size_t MemoryWriteCallback(char* data, size_t size, size_t count, void* user) {
    auto* buffer = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    try {
        buffer->append(data, bytes);
    } catch (const std::bad_alloc&) {
        return 0; // ends the transfer as failed
    }
    return bytes;
}

struct UploadSource {
    std::string_view rest;
};

size_t MemoryReadCallback(char* data, size_t size, size_t count, void* user) {
    auto* source = static_cast<UploadSource*>(user);
    // Hands libcurl at most the space it offers. Once rest is empty the callback returns 0, which
    // libcurl takes as the end of the upload; a 10-byte body is sent in one call and followed by a
    // 0.
    const size_t bytes = std::min(size * count, source->rest.size());
    std::memcpy(data, source->rest.data(), bytes);
    source->rest.remove_prefix(bytes);
    return bytes;
}

// libcurl asks this at least once a second, also while nothing arrives;
// non-zero ends the transfer.
int StopRequested(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // user is &m_stop, a member of the transfer, so it outlives every perform.
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// Adds the extra authorities to those libcurl loaded from the system.
CURLcode AddExtraAuthorities(CURL*, void* sslContext, void* user) {
    const auto* bundle = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    // X509_STORE_load_file gives 1 on success. Any other result fails the handshake with a CA-file
    // error, so an unreadable bundle ends the transfer.
    return X509_STORE_load_file(store, bundle->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

} // namespace

// Holds the CURL handle behind the header's forward declaration, and curl_easy_cleanup frees it
// with the transfer object.
struct CUpdateTransfer::Handle {
    struct Cleanup {
        void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
    };
    std::unique_ptr<CURL, Cleanup> curl;
};

CUpdateTransfer::CUpdateTransfer(const CUpdateSettings& settings, CLog& log, CTransferLimits limits,
                                 std::stop_token stop)
    : m_settings(settings), m_log(log), m_limits(limits), m_stop(std::move(stop)),
      m_handle(std::make_unique<Handle>()) {}

CUpdateTransfer::~CUpdateTransfer() = default;

// The handle set for a transfer of `url` with every option that all
// transfers share; null when no handle can be made.
void* CUpdateTransfer::Prepare(const std::string& url) {
    InitialiseOnce();
    // Made on first use; when curl_easy_init failed once, the next Prepare tries again.
    if (!m_handle->curl)
        m_handle->curl.reset(curl_easy_init());
    CURL* curl = m_handle->curl.get();
    if (!curl) {
        m_log.Func("curl_easy_init() failed");
        return nullptr;
    }
    // Clears the previous transfer's options, for example UPLOAD left by a Put before a GET.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // With both protocol lists limited to https and FOLLOWLOCATION off, a 3xx answer is returned
    // as it is, and Perform's status check rejects it.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A token with no stop state can never be stopped, so the progress callback stays off.
    if (m_stop.stop_possible()) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, StopRequested);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_stop);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    } else {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    }
    // Keeps libcurl from using signals for its timeouts, as a threaded caller needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_limits.connectSeconds);
    // Together with LOW_SPEED_TIME: an average below 1 byte a second for stalledSeconds aborts the
    // transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_limits.stalledSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, m_limits.totalSeconds);
    // Without a user name no account is sent at all; with one, the password is sent even when it
    // is empty.
    if (!m_settings.user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, m_settings.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, m_settings.password.c_str());
    }
    if (!m_settings.caBundle.empty()) {
        // Kept in a member because libcurl stores only the pointer given as SSL_CTX_DATA and reads
        // it during the perform. It is set again on each Prepare because the reset cleared the
        // callback.
        m_caBundleHost = kv::fs::HostPath(m_settings.caBundle);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, AddExtraAuthorities);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &m_caBundleHost);
    }
    // Returned as void* to keep CURL out of the header; the callers cast it back.
    return curl;
}

bool CUpdateTransfer::Perform() {
    CURL* curl = m_handle->curl.get();
    // Uses the handle without a null check, so it may only follow a Prepare that returned
    // non-null.
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        m_log.Func(std::string("curl_easy_perform() failed: ") + curl_easy_strerror(code));
        return false;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A transport success with another status fails too, for example a 302 that is not followed or
    // a 401 for a wrong account; status stays 0 when no response code was received.
    if (status < 200 || status > 299) {
        m_log.Func("Update server answered HTTP status " + std::to_string(status));
        return false;
    }
    return true;
}

std::optional<std::string> CUpdateTransfer::DownloadToMemory(const std::string& url) {
    CURL* curl = static_cast<CURL*>(Prepare(url));
    if (!curl)
        return std::nullopt;
    std::string body;
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, MemoryWriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // A 2xx answer with an empty body also yields none.
    if (!Perform() || body.empty())
        return std::nullopt;
    return body;
}

bool CUpdateTransfer::Put(const std::string& url, std::string_view body) {
    CURL* curl = static_cast<CURL*>(Prepare(url));
    if (!curl)
        return false;
    // source and answer live on this frame and are used only inside Perform, which ends before the
    // return.
    UploadSource source{body};
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, MemoryReadCallback);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    // With the size given in advance, the upload length is known before the body is sent.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, MemoryWriteCallback);
    // The server's reply is collected into answer and then dropped; without a write function
    // libcurl would write it to stdout.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    return Perform();
}

bool IsHttpsUrl(const std::string& url) {
    UrlPtr parsed = ParseUrl(url);
    return parsed && Part(parsed.get(), CURLUPART_SCHEME) == "https" &&
           !Part(parsed.get(), CURLUPART_HOST).empty();
}

bool SameServer(const std::string& a, const std::string& b) {
    const std::string origin = ServerOrigin(a);
    // An empty origin never matches, so two unparseable URLs are not the same server.
    return !origin.empty() && origin == ServerOrigin(b);
}

std::string ServerOrigin(const std::string& url) {
    UrlPtr parsed = ParseUrl(url);
    if (!parsed)
        return {};
    const std::string scheme = Part(parsed.get(), CURLUPART_SCHEME);
    const std::string host = Part(parsed.get(), CURLUPART_HOST);
    const std::string port = Part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme.empty() || host.empty())
        return {};
    std::string lowerHost;
    for (char c : host)
        lowerHost += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme + "://" + lowerHost + ":" + port;
}

std::string TakeUserInfo(const std::string& url, std::string& user, std::string& password) {
    UrlPtr parsed = ParseUrl(url);
    if (!parsed)
        return {};
    const std::string u = Part(parsed.get(), CURLUPART_USER, CURLU_URLDECODE);
    // With no user in the URL, the text is returned unchanged and user and password stay as they
    // were.
    if (u.empty())
        return url;
    user = u;
    password = Part(parsed.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
    // The account is cut out of the text as written, not out of the
    // parser's rebuilt URL: the update file's URL is made from this text,
    // and a URL without a path must stay without one.
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return {};
    const std::size_t authority = scheme + 3;
    const std::size_t authorityEnd = std::min(url.find_first_of("/?#", authority), url.size());
    const std::size_t at = url.find('@', authority);
    if (at == std::string::npos || at >= authorityEnd)
        return {};
    return url.substr(0, authority) + url.substr(at + 1);
}
