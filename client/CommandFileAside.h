#pragma once
// Keeps one command file from stopping every later run. A file is moved
// into <folder>\underway before it is parsed and deleted there once it is
// done, so a run that ends in its middle (the hang watchdog, a kill, a
// crash) leaves it underway; the next run moves it to <folder>\aside with
// an error line instead of carrying it out again. A file beyond the limits
// goes to <folder>\aside without being carried out at all. Neither folder
// is seen by the "*.xml" search of the command folder. A file set aside
// keeps its name, for an administrator to look at; when an earlier file of
// that name lies there already, a counter goes before the extension.
//
// Members of the suite's group may write the command folder, and the
// client often runs as root: each of the three folders is held by its
// descriptor, opened only when its own name is not a link, and files move
// between them by name under those descriptors. A link in the place of a
// folder or a file is refused with an error line and left where it is.

#include "platform/fs/Folder.h"

#include <string>
#include <vector>

class CCommandFileAside {
public:
    // `folder`: the command folder, <root>\xfer\xml.
    explicit CCommandFileAside(std::string folder);

    // Sets aside every file that an earlier run left underway, each with
    // its error line; returns the paths they now have.
    std::vector<std::string> SetAsideUnfinished();
    // Sets aside a file of the command folder that is beyond the limits;
    // `why` ends the error line. The path it now has, empty when it could
    // not be moved (it then stays where it is).
    std::string Refuse(const std::string& name, const std::string& why);
    // Moves a file of the command folder underway. False, with an error
    // line, when it cannot be moved: it is then not carried out and waits
    // for the next run.
    bool MarkUnderway(const std::string& name);
    // Deletes a file that was carried out from underway; false, with an
    // error line, when it cannot be deleted.
    bool Finished(const std::string& name);

    std::string Underway() const;
    std::string Aside() const;

private:
    // The path under which the file now lies aside; empty, with an error
    // line, when it could not be moved.
    std::string MoveAside(const kv::fs::Folder& from, const std::string& path,
                          const std::string& name);
    // Opens `held` on `path` (made first when `make`) unless it is open. A
    // link there is refused with an error line.
    kv::fs::Result Hold(kv::fs::Folder& held, const std::string& path, bool make);

    std::string m_folder;
    kv::fs::Folder m_commands;
    kv::fs::Folder m_underway;
    kv::fs::Folder m_aside;
};
