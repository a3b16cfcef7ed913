#pragma once
// Writes the whole of KavrenConfig.xml from the configuration model, after
// keeping a copy of the old file in the log folder. Only the elements this
// writer knows are written, so a rewrite drops anything else the file held.

#include "common/KavrenConfig.h"

#include <string>

class CKvConfigWriter : public virtual CKavrenConfig {
public:
    CKvConfigWriter();
    ~CKvConfigWriter() override;

    // The file's text, 29 lines ending in CR LF.
    std::string ReturnConfigAsXML();
    // Backs up and replaces the file; true whatever the file operations did
    // (they log their own failures).
    bool WriteXMLConfig();

    // A value ready to stand between double quotes: '"', '<', '>' and '&'
    // become character references so that the file stays well formed.
    static std::string EscapeAttribute(const std::string& value);
};
