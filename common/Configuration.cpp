/*
 * Keeps one process-wide configuration object and the read and write policy wrapped around the
 * reader and writer bases. SelectBuild stores a build in an atomic that GetInstance reads only
 * when it first creates the instance, so a later selection does not change it. read touches the
 * file at most once per object, and write refuses in the tray build.
 */
#include "common/Configuration.h"

#include "common/ProgramLog.h"

#include <atomic>

namespace {
// Client is used when SelectBuild is never called.
std::atomic<CConfiguration::Build> g_build{CConfiguration::Build::Client};
}

void CConfiguration::SelectBuild(Build build) {
    g_build.store(build);
}

CConfiguration* CConfiguration::GetInstance() {
    // Never destroyed: programs reach it until they end.
    static CConfiguration* instance = [] {
        ProgramLog().WriteInfo("New Configuration Instance Created");
        return new CConfiguration(g_build.load());
    }();
    return instance;
}

// The build chooses both the reader's variant and the writer's element set.
CConfiguration::CConfiguration(Build build)
    : CKavrenConfig(),
      CKvConfigReader(build == Build::Editor ? Variant::OlderEditor : Variant::Current),
      CKvConfigWriter(build == Build::Editor ? CKvConfigWriter::Build::Editor
                                             : CKvConfigWriter::Build::Client),
      m_build(build) {
    ProgramLog().WriteObject("CConfiguration");
    // Only the non-editor builds fix the file name here.
    if (build != Build::Editor)
        setConfigFileName("KavrenConfig.xml");
    else
        KeepWholeTexts(); // a save keeps what the user did not change as the file had it
}

CConfiguration::~CConfiguration() {
    ProgramLog().WriteObject("~CConfiguration");
}

bool CConfiguration::read() {
    ProgramLog().WriteFunc("CConfiguration::read()");
    if (m_readDone) {
        if (m_build == Build::Client)
            ProgramLog().WriteInfo("Config data clean - using memory copy");
        return true;
    }
    ProgramLog().WriteInfo("Force read of config file");
    // Set before the read, so a failure also counts as done.
    m_readDone = true;
    const bool ok = ReadXMLConfig();
    if (!ok)
        ProgramLog().WriteError("XML read failure ?");
    // The client's model is marked clean even when the read failed.
    if (m_build == Build::Client)
        setDirty(false);
    return ok;
}

bool CConfiguration::write() {
    ProgramLog().WriteFunc("CConfiguration::write()");
    if (m_build == Build::Tray)
        return false;
    return WriteXMLConfig();
}
