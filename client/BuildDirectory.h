#pragma once
// Command BuildDirectory: creates a folder path, level by level, on a drive
// of the site. The last element of the file that names a drive or a path
// decides it.

#include "client/Task.h"

#include <xercesc/dom/DOMElement.hpp>

#include <string>

class CBuildDirectory : public CTask {
public:
    CBuildDirectory();
    ~CBuildDirectory() override;

    void Exec(const XERCES_CPP_NAMESPACE::DOMDocument& document) override;
    void ExtractAttributes(const XERCES_CPP_NAMESPACE::DOMElement& element);

private:
    std::string m_drive;
    std::string m_path;
};
