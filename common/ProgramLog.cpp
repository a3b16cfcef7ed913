#include "common/ProgramLog.h"

#include "common/Logger.h"

#include <atomic>

namespace {
std::atomic<CProgramLog*> g_programLog{nullptr};
}

CProgramLog& ProgramLog() {
    CProgramLog* log = g_programLog.load(std::memory_order_acquire);
    return log ? *log : *CLogger::GetInstance();
}

void SetProgramLog(CProgramLog* log) {
    g_programLog.store(log, std::memory_order_release);
}
