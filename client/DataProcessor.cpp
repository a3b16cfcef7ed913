#include "client/DataProcessor.h"

#include "common/DataFile.h"
#include "common/InstallRoot.h"
#include "common/Logger.h"
#include "common/ProgramLog.h"

#include "platform/fs/File.h"
#include "platform/fs/Files.h"

#include <cstdio>

namespace {

std::string KeptPath(const std::string& name) {
    return std::string(GetDataPath("\\path\\tmp")) + "\\" + name;
}

void Kept(const std::string& where) {
    ProgramLog().WriteError("Message kept for recovery in [%s]", where);
}

} // namespace

bool CDataProcessor::KeepMessage(const unsigned char* data, size_t length,
                                 const std::string& name) {
    const std::string where = KeptPath(name);
    kv::fs::FilePtr file(kv::fs::OpenFile(where, "wb"));
    const bool written =
        file && std::fwrite(data, 1, length, file.get()) == length && std::fflush(file.get()) == 0;
    if (!written) {
        ProgramLog().WriteError("ERROR - Cannot keep message as [%s]", where);
        return false;
    }
    Kept(where);
    return true;
}

bool CDataProcessor::KeepMessage(CDataFile& received, const std::string& name) {
    const std::string where = KeptPath(name);
    if (where != received.getPathFile() &&
        !kv::fs::MoveFile(received.getPathFile(), where, false)) {
        ProgramLog().WriteError("ERROR - Cannot keep message [%s] as [%s]", received.getPathFile(),
                                where);
        return false;
    }
    Kept(where);
    return true;
}

void CDataProcessor::Console(const std::string& line) {
    std::printf("%s\n", line.c_str());
}

void CDataProcessor::AnnounceRun() {
    ProgramLog().WriteFunc("Run()");
    Console("");
    Console("Begin Results Collection");
}

void CDataProcessor::BeginStep(kv::sync::CNamedMutex& mutex, const char* name) {
    // Marks the step for others; it waits for nobody.
    mutex.Create(name, true);
    CAuditLog::GetInstance()->Open();
}

void CDataProcessor::EndStep(kv::sync::CNamedMutex& mutex) {
    CAuditLog::GetInstance()->Close();
    Console("End of Results Collection.");
    mutex.Release();
}
