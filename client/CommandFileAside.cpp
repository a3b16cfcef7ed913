#include "client/CommandFileAside.h"

#include "common/ProgramLog.h"

#include "platform/fs/Files.h"

#include <cstdio>
#include <utility>

namespace {

void Report(const std::string& line) {
    ProgramLog().WriteError(line);
    std::printf("%s\n", line.c_str());
}

// "name.xml", then "name_1.xml", "name_2.xml", ...
std::string Numbered(const std::string& name, int n) {
    if (n == 0)
        return name;
    const size_t dot = name.rfind('.');
    const size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, stem) + "_" + std::to_string(n) + name.substr(stem);
}

} // namespace

CCommandFileAside::CCommandFileAside(std::string folder) : m_folder(std::move(folder)) {}

std::string CCommandFileAside::Underway() const {
    return m_folder + "\\underway";
}

std::string CCommandFileAside::Aside() const {
    return m_folder + "\\aside";
}

std::vector<std::string> CCommandFileAside::SetAsideUnfinished() {
    std::vector<std::string> moved;
    for (const kv::fs::DirEntry& e : kv::fs::FindFiles(Underway() + "\\*.*")) {
        if (e.directory)
            continue;
        const std::string placed = MoveAside(Underway() + "\\" + e.name, e.name);
        if (placed.empty())
            continue;
        Report("ERROR - Command file [" + e.name +
               "] did not finish in an earlier run - set aside as [" + placed + "]");
        moved.push_back(placed);
    }
    return moved;
}

std::string CCommandFileAside::Refuse(const std::string& name, const std::string& why) {
    const std::string placed = MoveAside(m_folder + "\\" + name, name);
    if (!placed.empty())
        Report("ERROR - Command file [" + name + "] " + why + " - refused and set aside as [" +
               placed + "]");
    return placed;
}

bool CCommandFileAside::MarkUnderway(const std::string& name) {
    if (!m_underwayMade)
        m_underwayMade = static_cast<bool>(kv::fs::CreateDirectories(Underway()));
    // A rename: nothing is written, and it outlives any end of the process.
    const kv::fs::Result r =
        kv::fs::MoveFile(m_folder + "\\" + name, Underway() + "\\" + name, false);
    if (!r)
        Report("ERROR - Command file [" + name + "] cannot be marked underway - " + r.text +
               " - left for the next run");
    return static_cast<bool>(r);
}

std::string CCommandFileAside::MoveAside(const std::string& from, const std::string& name) {
    kv::fs::Result r = kv::fs::CreateDirectories(Aside());
    for (int n = 0; r; ++n) {
        const std::string to = Aside() + "\\" + Numbered(name, n);
        r = kv::fs::MoveFile(from, to, false);
        if (r)
            return to;
        if (r.error != kv::fs::kAlreadyExists)
            break;
        r = {};
    }
    Report("ERROR - Command file [" + from + "] cannot be set aside - " + r.text);
    return {};
}
