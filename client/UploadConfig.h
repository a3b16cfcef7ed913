#pragma once
// Reports the site's configuration and state to the laboratory's server:
// an HTML page (site settings, an empty scheduler box and a listing of the
// client's working folders), the configuration file's XML text, and a
// one-line site message for the server's scheduler bookkeeping. Each goes
// to the queue the configuration names for it.

#include <ctime>
#include <string>

class CConfiguration;

class CUploadConfig {
public:
    // Reports on the configuration singleton.
    CUploadConfig();
    // Reports on a configuration of the caller's.
    explicit CUploadConfig(CConfiguration& config);
    virtual ~CUploadConfig();

    CUploadConfig(const CUploadConfig&) = delete;
    CUploadConfig& operator=(const CUploadConfig&) = delete;

    void WriteConfigAsHTML();
    void WriteConfigAsXML();
    void WriteSchedulerSite();

    // The whole HTML page with one time stamp throughout.
    std::string BuildReport();
    std::string BuildHeader();
    std::string BuildSiteTable();
    std::string BuildSchedulerTable();
    std::string BuildFileSystemReport();
    // "<SITE>" site "</SITE>" CR LF.
    std::string BuildSchedulerSite();

private:
    // The stamp of the report being built, or of this moment outside one.
    std::string Stamp() const;
    std::string FolderRow(const std::string& title) const;
    std::string FileRow(const std::string& name, long long size, std::time_t created,
                        std::time_t accessed, std::time_t written);

    CConfiguration& m_config;
    bool m_whiteRow = false;
    std::string m_reportStamp;
};
