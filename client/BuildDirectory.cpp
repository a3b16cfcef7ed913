#include "client/BuildDirectory.h"

#include "common/ProgramLog.h"
#include "common/SuiteFolderRule.h"
#include "common/XmlParser.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <cstdio>

namespace {

// The progress lines keep a failure at the level of the walk, where the
// usual level mask drops it: a folder the command does not make is also an
// error line of its own, with the folder, that every log keeps.
void Refused(const std::string& folder, const std::string& reason) {
    ProgramLog().WriteError("Folder [%s] not created - %s", folder, reason);
}

} // namespace

std::unique_ptr<CTask> MakeBuildDirectory() {
    return std::make_unique<CBuildDirectory>();
}

CBuildDirectory::CBuildDirectory() {
    ProgramLog().WriteObject("CBuildDirectory()");
}

CBuildDirectory::~CBuildDirectory() {
    ProgramLog().WriteObject("~CBuildDirectory()");
}

void CBuildDirectory::ExtractAttributes(const XERCES_CPP_NAMESPACE::DOMElement& element) {
    ProgramLog().WriteFunc("ExtractAttributes()");
    for (const auto& [name, value] : LoggedAttributes(element, "%s %s")) {
        if (SameName(name, "drive"))
            m_drive = value;
        else if (SameName(name, "path"))
            m_path = value;
    }
}

void CBuildDirectory::Exec(const XERCES_CPP_NAMESPACE::DOMDocument& document) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("CBuildDirectory() - EXEC");
    for (const auto* element : CXmlParser::ElementsByName(document, "BuildDirectory"))
        ExtractAttributes(*element);

    if (!ChangeDrive(m_drive)) {
        log.WriteVinfo("ERROR - Drive [%s] does not exist!", m_drive);
        Refused(m_drive + m_path, "drive [" + m_drive + "] does not exist");
        std::printf("ERROR - Drive does not exist!\n");
        return;
    }
    log.WriteVinfo("Drive changed to %s", m_drive);
    kv::fs::SetCurrentDirectory("\\");

    // The levels to make, "." and ".." folded (never above the drive's
    // root), with "/" a separator as much as "\\": the drive tree takes
    // both, so a level written "a/../../xav" must not walk past the check.
    // Each level is made and entered by its whole path, so that a level
    // that looks like a drive ("e:") is a name and not another drive.
    const std::vector<std::string> levels = Levels(m_path);
    std::vector<std::string> folders;
    std::string folder = kv::fs::CurrentDirectory().substr(0, 2); // "c:"
    for (const std::string& level : levels)
        folders.push_back(folder += "\\" + level);
    // The folder is the suite's when any level on the way is: a command
    // never makes a folder among the suite's files, where a folder in
    // place of a program would stop the program's upgrade for good.
    CSuiteFolderRule rule;
    for (const std::string& made : folders) {
        if (rule.IsSuiteFolder(made)) {
            log.WriteError("Folder [%s] holds the suite's own files - not created", m_path);
            std::printf("ERROR - Folder in the suite's own folders refused!\n");
            return;
        }
    }

    // Once a level cannot be entered, the levels below it have no place to
    // go: they are reported, not made in the wrong folder.
    bool entered = true;
    for (size_t i = 0; i < levels.size(); ++i) {
        log.WriteVinfo("Build Directory -> %s", levels[i]);
        const kv::fs::Result made = entered ? kv::fs::CreateDirectory(folders[i])
                                            : kv::fs::Result{kv::fs::kPathNotFound, {}};
        if (made)
            log.WriteVinfo("%s created", levels[i]);
        else if (made.error == kv::fs::kAlreadyExists)
            log.WriteVinfo("Path already exists");
        else {
            log.WriteVinfo("ERROR - Path cannot be created");
            Refused(folders[i],
                    made.text.empty() ? "the folder above it could not be entered" : made.text);
        }
        entered = entered && kv::fs::SetCurrentDirectory(folders[i]);
    }
}

std::vector<std::string> CBuildDirectory::Levels(const std::string& path) {
    // The text before the first separator is no part of the path; the rest
    // is taken from the drive's root, as the drive tree folds a path.
    const size_t first = path.find_first_of("\\/");
    const std::string walked = first == std::string::npos ? path : path.substr(first + 1);
    const std::string folded = kv::fs::AbsolutePath("\\" + walked); // "c:\\a\\b"
    return kv::fs::PathComponents(std::string_view(folded).substr(2), "\\");
}
