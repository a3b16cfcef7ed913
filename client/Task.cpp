#include "client/Task.h"

#include "common/ProgramLog.h"
#include "common/XmlParser.h"

#include "platform/fs/DriveTree.h"

#include <strings.h>

CTask::~CTask() = default;

void CTask::PostExec() {}

void CTask::Exec(const XERCES_CPP_NAMESPACE::DOMDocument&) {}

bool CTask::SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool CTask::IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        // '/' too: the drive tree takes it for a folder separator.
        if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool CTask::ChangeDrive(const std::string& drive) {
    if (drive.empty() || drive[0] < 'A' || drive[0] > 'Z')
        return false;
    const std::string letter{drive[0], ':'};
    // The drive's own current folder first, as a drive change keeps it; its
    // root when that folder has gone since.
    return kv::fs::SetCurrentDirectory(letter) || kv::fs::SetCurrentDirectory(letter + "\\");
}

CTask::AttributeList CTask::LoggedAttributes(const XERCES_CPP_NAMESPACE::DOMElement& element,
                                             const char* lineFormat) {
    CProgramLog& log = ProgramLog();
    AttributeList attributes = CXmlParser::Attributes(element);
    log.WriteVinfo("Attribute count: %d", static_cast<int>(attributes.size()));
    for (const auto& [name, value] : attributes)
        log.WriteVinfo(lineFormat, name, value);
    return attributes;
}
