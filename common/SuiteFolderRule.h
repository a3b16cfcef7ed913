#pragma once
// Which folders belong to the suite itself: the install root and everything
// below it. No result, copy, download or purge of a folder that came from
// outside (the configuration, the editor, a server command) may land there:
// a file written into the program folder runs as root with the next
// scheduled run. The suite's fixed places for its own work (the work and
// backup folders under path, the command folder) are not asked about here.
//
// A folder is compared twice: as written, without regard to case, and as
// the host folder it really is, every link resolved; a folder that does not
// exist yet is judged by its deepest existing ancestor. Either match makes
// it the suite's.
//
// A rule may let through a few folders of the suite that the laboratory or
// the configuration must be able to name (the replies' tray for downloads,
// the backups for their purge): exactly such a folder, written as the suite
// names it and reached without a link below the install root. A folder
// below it, another spelling that leads there through a link, or a link
// put in its place stays the suite's.

#include <map>
#include <string>
#include <vector>

class CSuiteFolderRule {
public:
    // The rule for the install root (GetInstallRoot).
    CSuiteFolderRule();
    // The rule for another root, a suite path.
    explicit CSuiteFolderRule(std::string root);

    // True when `folder` (a suite path, relative ones against the current
    // folder) is the root or lies below it. An empty text names no folder
    // and is false. An answer is remembered for the life of the object, so
    // make one for each collection or command.
    bool IsSuiteFolder(const std::string& folder);

    // Lets `suiteFolder` (a folder below the root, as GetDataPath gives it)
    // through, as said above.
    void LetThrough(const std::string& suiteFolder);

    // The host path that a suite path really reaches: links resolved as far
    // as the path exists, the rest as written.
    static std::string RealHostPath(const std::string& suitePath);

private:
    // True when `absolute` is a folder let through.
    bool IsLetThrough(const std::string& absolute) const;
    // True when no name below the root on the way to `absolute` (written
    // below the root) is a link, and each is a folder.
    bool NoLinkBelowRoot(const std::string& absolute) const;

    std::string m_root;
    std::vector<std::string> m_letThrough; // absolute, lower case
    std::string m_realRoot; // resolved on first use
    std::map<std::string, bool> m_answers;
};
