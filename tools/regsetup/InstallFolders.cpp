/*
 * Constructing it makes the log folder, recording each object line.
 */
#include "tools/regsetup/InstallFolders.h"

CInstallFolders::CInstallFolders() {
    m_log.Object("CInstallFolders");
    CInstallLog::CreateFolder();
}

CInstallFolders::~CInstallFolders() { m_log.Object("~CInstallFolders"); }
