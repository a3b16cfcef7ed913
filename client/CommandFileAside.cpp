/*
 * Moves command files between the command folder, its underway folder and its aside folder, each
 * opened at its first use through Hold and then kept open. A run calls SetAsideUnfinished first,
 * then for each file either Refuse, or MarkUnderway followed by Finished once the file is carried
 * out. Every move into aside goes through MoveAside, which counts up until it finds a free name.
 */
#include "client/CommandFileAside.h"

#include "client/SharedFolder.h"

#include "common/ProgramLog.h"

#include "platform/fs/Files.h"

#include <utility>

namespace {

// "name.xml", then "name_1.xml", "name_2.xml", ...
std::string Numbered(const std::string& name, int n) {
    if (n == 0)
        return name;
    const size_t dot = name.rfind('.');
    // A name without a dot, or whose only dot is its first character, takes the counter at its
    // end: "cmd.xml" with n 2 gives "cmd_2.xml", and ".profile" with n 1 gives ".profile_1".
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

kv::fs::Result CCommandFileAside::Hold(kv::fs::Folder& held, const std::string& path, bool make) {
    // A folder already open is reused, so a folder is opened only until one open succeeds.
    if (held.IsOpen())
        return {};
    // A name that cannot be made a folder is found out by the open.
    if (make)
        kv::fs::CreateDirectories(path);
    return OpenSharedFolder(held, path, ReportError);
}

std::vector<std::string> CCommandFileAside::SetAsideUnfinished() {
    std::vector<std::string> moved;
    // No folder, nothing underway.
    if (!Hold(m_underway, Underway(), false))
        return moved;
    for (const std::string& name : SharedFolderFiles(m_underway, Underway(), "*.*", ReportError)) {
        const std::string path = Underway() + "\\" + name;
        const std::string placed = MoveAside(m_underway, path, name);
        // MoveAside has already written the error line for a file it could not move.
        if (placed.empty())
            continue;
        ReportError("Command file [" + name +
                    "] did not finish in an earlier run - set aside as [" + placed + "]");
        moved.push_back(placed);
    }
    return moved;
}

std::string CCommandFileAside::Refuse(const std::string& name, const std::string& why) {
    const std::string path = m_folder + "\\" + name;
    std::string placed;
    if (const kv::fs::Result r = Hold(m_commands, m_folder, false); !r)
        ReportError("Command file [" + path + "] cannot be set aside - " + r.text);
    else
        placed = MoveAside(m_commands, path, name);
    if (!placed.empty())
        ReportError("Command file [" + name + "] " + why + " - refused and set aside as [" +
                    placed + "]");
    return placed;
}

bool CCommandFileAside::MarkUnderway(const std::string& name) {
    // Each step runs only when the one before it succeeded, so r holds the text of the first
    // failure.
    kv::fs::Result r = Hold(m_commands, m_folder, false);
    if (r)
        r = Hold(m_underway, Underway(), true);
    // A rename: nothing is written, and it outlives any end of the process.
    if (r)
        r = m_commands.Move(name, m_underway, name, false);
    if (!r)
        ReportError("Command file [" + name + "] cannot be marked underway - " + r.text +
                    " - left for the next run");
    return static_cast<bool>(r);
}

bool CCommandFileAside::Finished(const std::string& name) {
    // Relies on m_underway having been opened by an earlier MarkUnderway or SetAsideUnfinished of
    // this object.
    const kv::fs::Result r = m_underway.Delete(name);
    if (!r)
        ProgramLog().WriteError("Delete failed for [%s]", Underway() + "\\" + name);
    return static_cast<bool>(r);
}

std::string CCommandFileAside::MoveAside(const kv::fs::Folder& from, const std::string& path,
                                         const std::string& name) {
    kv::fs::Result r = Hold(m_aside, Aside(), true);
    // Tries name, name_1, name_2 and so on. Only a target that already exists leads to the next
    // number; any other failure ends the loop with its text in r.
    for (int n = 0; r; ++n) {
        const std::string placed = Numbered(name, n);
        r = from.Move(name, m_aside, placed, false);
        if (r)
            return Aside() + "\\" + placed;
        if (r.error != kv::fs::kAlreadyExists)
            break;
        r = {};
    }
    ReportError("Command file [" + path + "] cannot be set aside - " + r.text);
    return {};
}
