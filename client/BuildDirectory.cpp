#include "client/BuildDirectory.h"

#include "common/ProgramLog.h"
#include "common/XmlParser.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <cstdio>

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
        std::printf("ERROR - Drive does not exist!\n");
        return;
    }
    log.WriteVinfo("Drive changed to %s", m_drive);
    kv::fs::SetCurrentDirectory("\\");

    // The text before the first backslash is no part of the path.
    const size_t first = m_path.find('\\');
    size_t at = first == std::string::npos ? 0 : first + 1;
    // Once a level cannot be entered, the levels below it have no place to
    // go: they are reported, not made in the wrong folder.
    bool entered = true;
    while (at < m_path.size()) {
        size_t end = m_path.find('\\', at);
        if (end == std::string::npos)
            end = m_path.size();
        const std::string component = m_path.substr(at, end - at);
        at = end + 1;
        if (component.empty())
            continue; // a doubled backslash names no folder
        log.WriteVinfo("Build Directory -> %s", component);
        const kv::fs::Result made = entered ? kv::fs::CreateDirectory(component)
                                            : kv::fs::Result{kv::fs::kPathNotFound, {}};
        if (made)
            log.WriteVinfo("%s created", component);
        else if (made.error == kv::fs::kAlreadyExists)
            log.WriteVinfo("Path already exists");
        else
            log.WriteVinfo("ERROR - Path cannot be created");
        entered = entered && kv::fs::SetCurrentDirectory(component);
    }
}
