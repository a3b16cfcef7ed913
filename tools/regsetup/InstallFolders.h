#pragma once
// Creates the suite's log folder with the access list that lets every user
// of the machine write logs into it.

#include "tools/regsetup/InstallLog.h"

class CInstallFolders {
public:
    CInstallFolders();
    virtual ~CInstallFolders();
    CInstallFolders(const CInstallFolders&) = delete;
    CInstallFolders& operator=(const CInstallFolders&) = delete;

private:
    CInstallLog m_log;
};
