/*
 * Implements the program log. Each line goes first to the line sink, if one is set, and then gets
 * the date stamp and padded tag and is appended to the day's file. The build, the debug mask and
 * the purge flag are process-wide atomics, so every CLog object shares them. The build decides
 * which folder is used and whether one handle stays open or each line reopens the file.
 * Constructing a log looks up the folder and, once per process, deletes the older month-named
 * files.
 */
#include "tray/Log.h"

#include "common/DateStamp.h"
#include "common/InstallRoot.h"
#include "common/LogFormat.h"

#include "platform/fs/Files.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace {

std::atomic<uint32_t> g_debugOptions{0};
std::atomic<bool> g_purgeDone{false};
std::atomic<CLog::Build> g_build{CLog::Build::Current};

constexpr const char* kFixedFolder = "c:\\xav\\log";

bool KeepsFileOpen() {
    const CLog::Build build = g_build.load();
    // Current and Scheduler hold one handle from Open to Close; Configure and Cleanup open the
    // file for each line.
    return build == CLog::Build::Current || build == CLog::Build::Scheduler;
}

std::string PadTag(const std::string& tag) {
    // Tags shorter than six characters are padded so the text column lines up: "WARN" becomes
    // "WARN  ", while "VThread" keeps all seven characters.
    std::string padded = tag;
    if (padded.size() < 6)
        padded.resize(6, ' ');
    return padded;
}

} // namespace

void CLog::SelectBuild(Build build) {
    g_build = build;
}

CLog::Build CLog::GetBuild() {
    return g_build.load();
}

CLog* CLog::GetInstance() {
    static CLog* instance = new CLog; // never freed: threads may log to the end
    return instance;
}

void CLog::UseAsProgramLog() {
    SetProgramLog(GetInstance());
}

CLog::CLog() {
    m_folder = LogFolder();
    // The flag is checked here and again inside PurgeOldLogs; PurgeMonths sets it once its loop is
    // done.
    if (!g_purgeDone)
        PurgeOldLogs();
}

CLog::~CLog() = default;

std::string CLog::LogFolder() const {
    // Only Current takes the install root's data path; every other build uses the fixed folder.
    return g_build.load() == Build::Current ? std::string(GetDataPath("\\log")) : kFixedFolder;
}

void CLog::SetPrefix(const std::string& prefix) {
    std::lock_guard lock(m_lock);
    // An empty prefix is ignored, so "ProgramLog." or the last prefix set stays in use.
    if (!prefix.empty())
        m_prefix = prefix;
}

void CLog::SetFolder(const std::string& folder) {
    // Kept, as the programs set it, but every file name is built from the
    // build's folder.
    std::lock_guard lock(m_lock);
    if (!folder.empty())
        m_folder = folder;
}

std::string CLog::GetPrefix() const {
    std::lock_guard lock(m_lock);
    return m_prefix;
}

uint32_t CLog::GetDebugOptions() const {
    return g_debugOptions.load(std::memory_order_relaxed);
}

uint32_t CLog::ClearDebugOption(uint32_t options) {
    uint32_t mask = g_debugOptions.load();
    if (mask & options)
        mask ^= options;
    g_debugOptions = mask;
    return mask;
}

void CLog::SetDebugOptions(uint32_t options) {
    // Write is called directly, so this line appears whatever the old or new mask is, and it is
    // written before the new mask takes effect.
    Write("INFO", Expand("Set Debug Options: %x", options));
    g_debugOptions = options;
}

std::string CLog::TodaysFile() const {
    return LogFolder() + "\\" + m_prefix + CDateStamp::GetInstance()->DateText() + ".txt";
}

std::string CLog::LinePrefix() {
    return CDateStamp::GetInstance()->LogLineStamp();
}

void CLog::Open() {
    // The per-line builds have no handle to open; they only write the banner, each line opening
    // the file for itself.
    if (!KeepsFileOpen()) {
        Write("INFO", "          LOG OPEN           ");
        Write("INFO", "=============================");
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_file = OpenLogFile(TodaysFile(), "a+");
        // Without a handle, Write later drops every line for the kept-open builds, so this message
        // on standard output is the only sign.
        if (!m_file) {
            std::fputs("ERROR - Cannot open log file!\n", stdout);
            std::fflush(stdout);
            return;
        }
    }
    Write("INFO", "LOG OPEN");
}

void CLog::Close() {
    if (!KeepsFileOpen()) {
        Write("INFO", "         LOG CLOSED          ");
        Write("INFO", "=============================");
        return;
    }
    // The closing line is written while the handle still exists.
    Write("INFO", "LOG CLOSED");
    std::lock_guard lock(m_lock);
    m_file.reset();
}

void CLog::SetLineSink(LineSink sink) {
    std::lock_guard lock(m_lock);
    m_sink = std::move(sink);
}

void CLog::Write(const std::string& tag, const std::string& text) {
    LineSink sink;
    {
        std::lock_guard lock(m_lock);
        // The sink is copied under the lock and called after it is released. The lock is a
        // non-recursive std::mutex, so a sink that logs does not block itself. The sink gets the
        // raw text, even when no file takes the line.
        sink = m_sink;
    }
    if (sink)
        sink(tag, text);
    std::string stamp = LinePrefix();
    if (!m_processIdColumn)
        stamp = stamp.substr(0, 20); // "yyyy/mm/dd|hh:mm:ss|"
    const std::string shown = EscapeControls(text);
    const std::string line =
        m_processIdColumn ? stamp + PadTag(tag) + "|" + shown + "\n" : stamp + shown + "\n";

    std::lock_guard lock(m_lock);
    if (KeepsFileOpen()) {
        if (!m_file)
            return;
        std::fputs(line.c_str(), m_file.get());
        std::fflush(m_file.get());
        return;
    }
    // The day's file name is worked out again for every line, so these builds move to the new file
    // when the date changes.
    kv::fs::FilePtr file = OpenLogFile(TodaysFile(), "a+");
    if (!file) {
        // Only the Cleanup build reports a line it could not write; the others drop it silently.
        if (g_build.load() == Build::Cleanup) {
            std::fputs("ERROR - Log file cannot be created - Permissions ????\n", stdout);
            std::fflush(stdout);
        }
        return;
    }
    std::fputs(line.c_str(), file.get());
    std::fflush(file.get());
}

void CLog::PurgeOldLogs() {
    if (g_purgeDone)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    PurgeMonths(local.tm_mon);
}

void CLog::PurgeMonths(int month) {
    Func("PurgeOldLogs()");
    // Example: for January (0) the previous month is December (11), so those two are kept and the
    // other ten files are deleted.
    const int previous = month == 0 ? 11 : month - 1;
    for (int i = 0; i < 12; ++i) {
        const std::string path =
            LogFolder() + "\\" + GetPrefix() + CDateStamp::MonthName(i) + ".txt";
        if (i == month || i == previous) {
            Debug("Test for " + path + " <SKIP>");
        } else {
            Debug("Test for " + path + " <- Remove");
            kv::fs::DeleteFile(path);
        }
    }
    g_purgeDone = true;
}

void CLog::Emit(CProgramLog::Level level, bool formatted, const std::string& text) {
    switch (level) {
    case CProgramLog::Level::Object:
        return Object(text);
    case CProgramLog::Level::Func:
        return Func(text);
    case CProgramLog::Level::Info:
    case CProgramLog::Level::Vinfo:
        // Info and Vinfo lines are written whatever the mask, while XML lines need the kXML bit
        // and take their tag from `formatted`.
        return Write("VInfo", text);
    case CProgramLog::Level::XML:
        return AtLevel(kXML, formatted ? "VarXML" : "DbgXML", text);
    case CProgramLog::Level::SQL:
        return Debug(text);
    case CProgramLog::Level::Warning:
        return Write("WARN", text);
    case CProgramLog::Level::Error:
        return Write("ERROR", text);
    }
}
