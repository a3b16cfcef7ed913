/*
 * Maps a command element's name to a new task: MakeInstance scans a fixed table of name and
 * factory pairs and calls the factory of the first exact match. Construction and destruction only
 * log.
 */
#include "client/FactoryMaker.h"

#include "common/ProgramLog.h"

namespace {

struct TaskEntry {
    const char* element;
    std::unique_ptr<CTask> (*make)();
};

// The command elements and their tasks.
constexpr TaskEntry kTasks[] = {
    {"BuildDirectory", MakeBuildDirectory},
    {"DownLoadFile", MakeDownLoadFile},
    {"FileUpgrade", MakeRemoteUpgrade},
    {"RemoteCommand", MakeRemoteCommand},
};

} // namespace

CFactoryMaker::CFactoryMaker() {
    ProgramLog().WriteObject("CFactoryMaker()");
}

CFactoryMaker::~CFactoryMaker() {
    ProgramLog().WriteObject("~CFactoryMaker()");
}

std::unique_ptr<CTask> CFactoryMaker::MakeInstance(const std::string& name) {
    ProgramLog().WriteVinfo("MakeInstance %s", name);
    for (const TaskEntry& entry : kTasks) {
        if (name == entry.element)
            return entry.make();
    }
    // A name outside the table gets null, including one that differs only in case, so callers must
    // check.
    ProgramLog().WriteVinfo("WARNING - Unsupported XML command [%s]", name);
    return nullptr;
}
