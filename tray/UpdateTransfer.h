#pragma once
// The tray program's transfers with the update server: HTTPS only, the
// server's certificate and host name always checked (against the system's
// authorities and, when set, the extra bundle of UpdateCABundle), the update
// account given to libcurl as user and password and never put into a URL,
// no redirects followed, and only a 2xx answer taken as an answer.
// Failures are written to the program log without URL or account.

#include "tray/UpdateSettings.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

class CLog;

struct CTransferLimits {
    long connectSeconds = 30;
    // A transfer slower than one byte a second for this long is given up.
    long stalledSeconds = 60;
    // The longest a whole transfer may take (an update of some size over a
    // slow line included).
    long totalSeconds = 30 * 60;
};

class CUpdateTransfer {
public:
    // A stop asked for through `stop` ends a transfer under way within
    // about a second, as a failed one.
    CUpdateTransfer(const CUpdateSettings& settings, CLog& log, CTransferLimits limits = {},
                    std::stop_token stop = {});
    ~CUpdateTransfer();
    CUpdateTransfer(const CUpdateTransfer&) = delete;
    CUpdateTransfer& operator=(const CUpdateTransfer&) = delete;

    // HTTPS GET of the whole body. None when the transfer failed, the server
    // did not answer 2xx, or the body was empty.
    std::optional<std::string> DownloadToMemory(const std::string& url);
    // HTTPS PUT of `body`; true when the server answered 2xx.
    bool Put(const std::string& url, std::string_view body);

private:
    // One handle for the transfers of a check: the server's connection and
    // the loaded certificate authorities serve them all.
    struct Handle;
    void* Prepare(const std::string& url);
    bool Perform();

    const CUpdateSettings& m_settings;
    CLog& m_log;
    CTransferLimits m_limits;
    std::stop_token m_stop;
    std::unique_ptr<Handle> m_handle;
    std::string m_caBundleHost;
};

// URL checks, done with libcurl's own parser so that they agree with what a
// transfer would reach.
bool IsHttpsUrl(const std::string& url);
// Both URLs reach the same scheme, host and port.
bool SameServer(const std::string& a, const std::string& b);
// "https://host[:port]" of a URL; empty when it cannot be parsed.
std::string ServerOrigin(const std::string& url);
// Removes "user:password@" from a URL, leaving the rest as written; the
// removed parts go to user and password (left as they were when the URL
// has none). Empty when the URL cannot be parsed.
std::string TakeUserInfo(const std::string& url, std::string& user, std::string& password);
