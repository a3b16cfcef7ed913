#pragma once
// A server command: one kind of element of a command file, carried out on
// the whole parsed document. The dispatcher makes one task per start
// element of its name, runs Exec and then PostExec, and drops it.

#include <xercesc/util/XercesDefs.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

class CTask {
public:
    CTask() = default;
    virtual ~CTask();
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    virtual void PostExec();
    virtual void Exec(const XERCES_CPP_NAMESPACE::DOMDocument& document);

    // Attribute names of the commands are matched without regard to case.
    static bool SameName(std::string_view a, std::string_view b);

    // A name that stays inside the folder it is written to: not empty, no
    // drive, no folder part, not "." or "..", no control character. File
    // names that arrive in messages must pass before they touch the disk.
    static bool IsPlainName(std::string_view name);

    // Makes the drive of a drive text such as "C:" the process's current
    // drive; only its first character counts, and it must be an upper-case
    // letter. False when there is no such drive.
    static bool ChangeDrive(const std::string& drive);

protected:
    using AttributeList = std::vector<std::pair<std::string, std::string>>;
    // An element's attributes, after the lines "Attribute count: %d" and one
    // line per attribute in `lineFormat` (name, then value).
    static AttributeList LoggedAttributes(const XERCES_CPP_NAMESPACE::DOMElement& element,
                                          const char* lineFormat);

    // A message buffer the queue wrapper handed over; released with free().
    struct FreeBuffer {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    using MessageBuffer = std::unique_ptr<unsigned char, FreeBuffer>;
};

// The makers of the command tasks, each defined beside its task, so that
// the dispatch table takes a task in one line.
std::unique_ptr<CTask> MakeBuildDirectory();
std::unique_ptr<CTask> MakeDownLoadFile();
std::unique_ptr<CTask> MakeRemoteUpgrade();
std::unique_ptr<CTask> MakeRemoteCommand();
