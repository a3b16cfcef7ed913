#pragma once
// Writes the whole of KavrenConfig.xml from the configuration model. Only
// the elements this writer knows are written, so a rewrite drops anything
// else the file held. Two programs write the file, each with a build of its
// own:
//  - Client: the current element set, version 9.0, into the install root's
//    config folder after keeping a copy of the old file in the log folder.
//  - Editor: the configuration editor's older element set (no AES queue or
//    key, no OtherResults or ExecDelay, Hosts without channel and cluster,
//    Ports, and WebServer once a web port is set), version 2.7, into the
//    fixed c:\xav\config, no copy kept.
// Either keeps the file the suite's account's, 0660 for the suite's group:
// a writer of another account (the desktop user) rewrites it in place, and
// the file's own permissions decide whether it may.

#include "common/KavrenConfig.h"

#include "platform/fs/Files.h"

#include <string>
#include <vector>

class CKvConfigWriter : public virtual CKavrenConfig {
public:
    enum class Build { Client, Editor };

    explicit CKvConfigWriter(Build build = Build::Client);
    ~CKvConfigWriter() override;

    // The file's text, lines ending in CR LF.
    std::string ReturnConfigAsXML();
    // The same text in the pieces the editor has always written it in.
    std::vector<std::string> ConfigPieces();
    // Replaces the file whole or not at all. The client's build answers true
    // whatever happened (the failures are logged); the editor's answers
    // false when the file was not replaced, with the reason in
    // getWriteError().
    bool WriteXMLConfig();
    const std::string& getWriteError() const { return m_writeError; }
    Build getWriterBuild() const { return m_writerBuild; }

    // A value ready to stand between double quotes: '"', '<', '>' and '&'
    // become character references so that the file stays well formed.
    static std::string EscapeAttribute(const std::string& value);

private:
    bool WriteClientFile();
    bool WriteEditorFile();
    std::string JoinedPieces();
    static kv::fs::Result WriteConfigFile(const std::string& path, const std::string& text);

    Build m_writerBuild;
    std::string m_writeError;
};
