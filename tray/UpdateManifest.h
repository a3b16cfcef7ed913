#pragma once
// The update server's manifest: plain text lines "key = value" that say
// whether an update is offered, where it lies beside the manifest, its MD5
// digest and the updater's options.
//
// Every tab, CR, LF and blank is removed from a line first, so no value can
// hold a blank. Empty lines, lines starting with '#' and lines without '='
// are skipped. Keys are compared in lower case, values are kept as written.
// A key given twice keeps its last value, except that "enabled=true" once
// seen stays in force.

#include <string>
#include <string_view>

struct CUpdateManifest {
    std::string currentVersion;
    bool enabled = false;
    std::string options;
    std::string checksum;
    // The update file URL: the manifest URL cut after its last '/' and the
    // `updatefile` value; empty when the manifest names no file.
    std::string updateFileUrl;

    static CUpdateManifest Parse(std::string_view text, const std::string& manifestUrl);
};

// The text without tab, LF, CR and blank; lower-cased when asked.
std::string StripWhitespace(std::string_view text, bool lowerCase);
