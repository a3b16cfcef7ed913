#pragma once
// The configuration of the running program: one model under the file
// reader and the file writer, read once per process and written back when
// it has changed. The tray program's build only reads. The configuration
// editor's build reads the older way, writes its own element set, keeps
// texts longer than their fields whole, and starts read-only: only then
// does leaving with changes offer to save.

#include "common/KvConfigReader.h"
#include "common/KvConfigWriter.h"

class CConfiguration : public CKvConfigReader, public CKvConfigWriter {
public:
    enum class Build {
        Client, // reads once, writes when asked
        Tray,   // reads; never writes the file
        Editor, // the configuration editor's
    };

    // Chooses the build that GetInstance makes; call before its first use.
    static void SelectBuild(Build build);
    static CConfiguration* GetInstance();

    explicit CConfiguration(Build build = Build::Client);
    ~CConfiguration() override;

    // The first call reads the file (a failed read is not tried again) and
    // then, in the client's build, marks the model clean; later calls keep
    // the model in memory. False only when the first read failed.
    bool read();
    // Writes the file from the model; the tray build writes nothing and
    // answers false.
    bool write();

    Build getBuild() const { return m_build; }

    // The editor's access mode.
    bool IsReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }

private:
    Build m_build;
    bool m_readOnly = true;
};
