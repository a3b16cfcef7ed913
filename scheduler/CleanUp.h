#pragma once
// Keeps the local web server's content folder small: deletes its pages and
// data files created more than a number of days ago.

#include <string>

class CCleanUp {
public:
    CCleanUp() = default;
    virtual ~CCleanUp() = default;
    CCleanUp(const CCleanUp&) = delete;
    CCleanUp& operator=(const CCleanUp&) = delete;

    // The .html and then the .data files of c:\xav\content.
    void PurgeContent(int days);
    // Files "*.<extension>" of one folder created before now - days; folders
    // whose names match are left alone.
    void PurgeFolder(const std::string& folder, int days, const std::string& extension);
};
