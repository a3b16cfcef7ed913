/*
 * Turns a command's program name into the host path to execute and the suite path to report.
 * FindProgram builds candidate paths from the folders and extensions, and Check passes each one to
 * ProgramFile's check until one exists, whether it passes or is refused. Suite paths are resolved
 * through the drive tree, while host paths are used unchanged.
 */
#include "platform/process/ProgramSearch.h"

#include "platform/process/ProgramFile.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/WinError.h"

#include <cctype>

extern char** environ;

namespace kv::process::detail {

namespace {

// Compares the last end.size() characters without regard to case: "RUN.BAT" against ".bat"
// compares ".BAT" and matches; a shorter text never matches.
bool EndsWithNoCase(std::string_view text, std::string_view end) {
    if (text.size() < end.size())
        return false;
    for (std::size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) !=
            std::tolower(static_cast<unsigned char>(end[i])))
            return false;
    return true;
}

// Only the part after the last slash or backslash counts, so "c:\xav.d\run" has no extension: its
// dot lies in a folder name.
bool HasExtension(std::string_view name) {
    const auto cut = name.find_last_of("\\/");
    const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    return last.find('.') != std::string_view::npos;
}

// The separator follows the folder's kind, and none is added when the folder already ends in one:
// "c:\xav\bin" and "Kavren" give "c:\xav\bin\Kavren".
std::string Join(const std::string& folder, std::string_view name) {
    if (IsHostPath(folder))
        return folder + (folder.ends_with('/') ? "" : "/") + std::string(name);
    return folder + (folder.ends_with('\\') ? "" : "\\") + std::string(name);
}

// 0 found, 2 missing, 5 present but not to be run (logged).
long Check(const std::string& path, Program& found) {
    Program p;
    p.suite = IsHostPath(path) ? path : kv::fs::AbsolutePath(path);
    p.host = IsHostPath(path) ? path : kv::fs::HostPath(p.suite);
    p.batch = IsBatchName(p.host);
    const Result checked = CheckProgramFile(p.host, p.batch);
    // Only a refusal is logged and noted in found.refused; found's other fields change only when
    // the check passes.
    if (checked.error == kv::win::ERROR_ACCESS_DENIED) {
        LogRefusal(p.suite, checked.text);
        found.refused = p.suite + ": " + checked.text;
    }
    if (checked)
        found = std::move(p);
    return checked.error;
}

} // namespace

void LogRefusal(const std::string& program, const std::string& reason) {
    LogLine("ERROR - Program file [" + program + "] refused: " + reason);
}

bool IsBatchName(std::string_view path) {
    return EndsWithNoCase(path, ".bat") || EndsWithNoCase(path, ".cmd");
}

bool IsHostPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

// A drive prefix counts as a folder, so "c:Kavren" is taken as a path and not searched for in the
// folders.
bool HasFolder(std::string_view name) {
    return name.find_first_of("\\/") != std::string_view::npos ||
           (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) &&
            name[1] == ':');
}

long FindProgram(std::string_view name, const std::vector<std::string>& folders,
                 const std::vector<std::string>& extensions, Program& found) {
    if (name.empty())
        return kv::win::ERROR_FILE_NOT_FOUND;
    std::vector<std::string> candidates;
    if (HasFolder(name)) {
        candidates.emplace_back(name);
    } else {
        for (const std::string& folder : folders)
            if (!folder.empty())
                candidates.push_back(Join(folder, name));
    }
    for (const std::string& candidate : candidates) {
        std::vector<std::string> tries{candidate};
        // Extensions come after the name as written: "Kavren" tries "Kavren" and then
        // "Kavren.exe", while "run.bat" tries only itself.
        if (!HasExtension(candidate))
            for (const std::string& ext : extensions)
                tries.push_back(candidate + ext);
        for (const std::string& path : tries) {
            // A file that is there but may not run ends the search: the
            // next extension or folder is not what the caller named.
            const long r = Check(path, found);
            if (r != kv::win::ERROR_FILE_NOT_FOUND)
                return r;
        }
    }
    return kv::win::ERROR_FILE_NOT_FOUND;
}

std::vector<std::pair<std::string, std::string>> ProcessEnvironment() {
    std::vector<std::pair<std::string, std::string>> vars;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry = *e;
        const auto eq = entry.find('=');
        // Entries without '=' or with an empty name are left out; an empty value is kept.
        if (eq != std::string_view::npos && eq > 0)
            vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return vars;
}

} // namespace kv::process::detail
