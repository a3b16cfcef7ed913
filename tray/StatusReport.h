#pragma once
// Tells the update server how a self-upgrade went: a short text PUT as
// /kavren/incoming/<site>_<status>.txt. A report that cannot be sent is
// dropped; it never holds up the upgrade.

#include <optional>
#include <string>

class CUpdateTransfer;

// The site code: the value of the first site="..." within the first 1023
// bytes of the configuration file, at most 19 characters. None when the
// file or the attribute is missing.
std::optional<std::string> ReadSiteCode(const std::string& configPath);

class CStatusReport {
public:
    // `server` is "https://host[:port]"; `configPath` the configuration
    // file that names the site.
    CStatusReport(CUpdateTransfer& transfer, std::string server, std::string configPath);

    void PostStatusReport(const std::string& status, const std::string& text);

private:
    CUpdateTransfer& m_transfer;
    std::string m_server;
    std::string m_configPath;
};
