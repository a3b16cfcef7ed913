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

    std::string Underway() const;
    std::string Aside() const;

private:
    // The path under which the file now lies aside; empty, with an error
    // line, when it could not be moved.
    std::string MoveAside(const std::string& from, const std::string& name);

    std::string m_folder;
    bool m_underwayMade = false;
};
