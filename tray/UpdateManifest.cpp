/*
 * Reads the manifest one line at a time. Each line loses its blanks, is split at its first '=',
 * and its lowered key is matched against five known keys, so any other key is ignored. The update
 * file's name is resolved against the folder of the manifest URL.
 */
#include "tray/UpdateManifest.h"

#include <cctype>

std::string StripWhitespace(std::string_view text, bool lowerCase) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            continue;
        // The cast to unsigned char keeps std::tolower defined for bytes above 127.
        out += lowerCase ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
    }
    return out;
}

CUpdateManifest CUpdateManifest::Parse(std::string_view text, const std::string& manifestUrl) {
    CUpdateManifest manifest;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string line = StripWhitespace(text.substr(0, end), false);
        // When no '\n' is left, end is npos: substr(0, npos) takes the rest of the text and the
        // view is emptied, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string::npos)
            continue;
        const std::string key = StripWhitespace(std::string_view(line).substr(0, equals), true);
        const std::string value = line.substr(equals + 1);
        if (key == "currentversion") {
            manifest.currentVersion = value;
        } else if (key == "enabled") {
            if (value == "true")
                manifest.enabled = true;
        } else if (key == "updateoptions") {
            manifest.options = value;
        } else if (key == "checksum") {
            manifest.checksum = value;
        } else if (key == "updatefile") {
            const std::size_t slash = manifestUrl.rfind('/');
            manifest.updateFileUrl =
                slash == std::string::npos ? std::string() : manifestUrl.substr(0, slash + 1) + value;
        }
    }
    return manifest;
}
