/*
 * Picks the process-wide log, sends reported failures and warnings to both that log and the
 * console, and opens log files so that a link at the file's name is refused. ProgramLog falls back
 * to the CLogger instance until SetProgramLog names another log. The pointer is atomic so that
 * threads can read it while start-up sets it.
 */
#include "common/ProgramLog.h"

#include "common/Logger.h"

#include "platform/fs/DriveTree.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

namespace {
std::atomic<CProgramLog*> g_programLog{nullptr};
}

CProgramLog& ProgramLog() {
    // Acquire pairs with the release in SetProgramLog, so a reader that sees the pointer also sees
    // the log that start-up built.
    CProgramLog* log = g_programLog.load(std::memory_order_acquire);
    return log ? *log : *CLogger::GetInstance();
}

void SetProgramLog(CProgramLog* log) {
    g_programLog.store(log, std::memory_order_release);
}

std::string ConsoleLine(CProgramLog::Level level, const std::string& text) {
    // Every level other than Warning gets the "ERROR - " lead-in.
    return (level == CProgramLog::Level::Warning ? "WARNING - " : "ERROR - ") + text;
}

void Report(CProgramLog::Level level, const std::string& text) {
    // Every level other than Warning is written as an error.
    if (level == CProgramLog::Level::Warning)
        ProgramLog().WriteWarning(text);
    else
        ProgramLog().WriteError(text);
    std::printf("%s\n", ConsoleLine(level, text).c_str());
}

kv::fs::FilePtr OpenLogFile(const std::string& suitePath, const char* mode) {
    kv::fs::FilePtr file(kv::fs::OpenFile(suitePath, mode));
    // Only ELOOP, which a link at the name gives, is announced here; successes and every other
    // failure go straight back to the caller.
    if (file || errno != ELOOP)
        return file;
    // The logs that open the file for every line would say it every line.
    // (Never freed: threads may log to the end.)
    static auto* lock = new std::mutex;
    static auto* reported = new std::set<std::string>;
    std::lock_guard hold(*lock);
    // insert's second is false for a path already told, so each path prints once per process.
    if (reported->insert(kv::fs::HostPath(suitePath)).second) {
        std::printf("%s\n",
                    ConsoleLine(CProgramLog::Level::Error, LinkNotFollowed(suitePath)).c_str());
        std::fflush(stdout);
    }
    return file;
}
