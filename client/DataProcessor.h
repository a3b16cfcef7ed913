#pragma once
// What the collection run asks of a result collector: Init, Run and CleanUp,
// called in that order on a collector made for one collection. The helpers
// below are what both collectors need around a message they have taken off
// its queue.

#include "platform/sync/NamedMutex.h"

#include <cstddef>
#include <string>

class CDataFile;

class CDataProcessor {
public:
    CDataProcessor() = default;
    virtual ~CDataProcessor() = default;
    CDataProcessor(const CDataProcessor&) = delete;
    CDataProcessor& operator=(const CDataProcessor&) = delete;

    virtual void Init() {}
    virtual void CleanUp() {}
    virtual void Run() {}

protected:
    // A message that could not be turned into a result has already left its
    // queue; these keep it in <root>\path\tmp under `name` so that an
    // administrator can recover it, and say where in the log. False (with an
    // error line) when it could not be kept.
    static bool KeepMessage(const unsigned char* data, size_t length, const std::string& name);
    static bool KeepMessage(CDataFile& received, const std::string& name);

    // The frame of a collection: "Run()" and the opening console lines; the
    // step mutex taken and the audit log opened; the audit log closed, the
    // closing console line and the mutex released.
    static void AnnounceRun();
    static void BeginStep(kv::sync::CNamedMutex& mutex, const char* name);
    static void EndStep(kv::sync::CNamedMutex& mutex);

    // One line on the console.
    static void Console(const std::string& line);
};
