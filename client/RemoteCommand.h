#pragma once
// The task of the command element RemoteCommand: the laboratory's server
// changes the site's settings, manages keys, asks for the configuration
// reports and controls services. Settings changed by the elements of one
// file are written once, after the last element.

#include "client/Task.h"

#include <optional>
#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

class CConfiguration;

class CRemoteCommand : public CTask {
public:
    CRemoteCommand(); // on the program's configuration
    explicit CRemoteCommand(CConfiguration& config);
    ~CRemoteCommand() override;

    void Exec(const XERCES_CPP_NAMESPACE::DOMDocument& document) override;
    void ExtractAttributes(const XERCES_CPP_NAMESPACE::DOMElement& element);

private:
    // Carries out the command of the element last read; returns the
    // from-text of its change line.
    std::string Apply();
    std::string KeyChange();
    std::string ServerPubKey();
    std::string RevokeServerPubKey();
    // A folder setting may not name one of the suite's own folders: false
    // (with an error line) when the parameter does, and `kept`, the value
    // that stays, goes into the change line.
    bool FolderAllowed(const std::string& kept);

    CConfiguration& m_config;
    std::string m_parameter;
    std::string m_additional;
    std::string m_command;
    std::optional<std::string> m_kept; // of a refused folder setting
};
