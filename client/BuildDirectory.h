#pragma once
// Command BuildDirectory: creates a folder path, level by level, on a drive
// of the site. The last element of the file that names a drive or a path
// decides it. No level of it may be one of the suite's own folders (the
// install root and all below it), as for downloads.

#include "client/Task.h"

#include <xercesc/dom/DOMElement.hpp>

#include <string>
#include <vector>

class CBuildDirectory : public CTask {
public:
    CBuildDirectory();
    ~CBuildDirectory() override;

    void Exec(const XERCES_CPP_NAMESPACE::DOMDocument& document) override;
    void ExtractAttributes(const XERCES_CPP_NAMESPACE::DOMElement& element);

    // The levels a path names below the drive's root: split at "\\" and
    // "/", the text before the first separator skipped, "." dropped and
    // ".." taking back the level before it (never above the root).
    static std::vector<std::string> Levels(const std::string& path);

private:
    std::string m_drive;
    std::string m_path;
};
