/*
 * Implements the program log and the audit log as process-wide singletons, each appending to a
 * dated file in its folder. Program-log lines carry a date stamp, a tag padded to six characters,
 * '|' and the message with control characters escaped; audit lines have no tag. Filtered writes
 * test the process-wide mask before reaching Write, while warnings and errors bypass it. Open must
 * come before any line is written, since every write does nothing while no file is open.
 */
#include "common/Logger.h"

#include "common/DateStamp.h"
#include "common/InstallRoot.h"
#include "common/LogFormat.h"

#include "platform/fs/AccessList.h"
#include "platform/fs/Files.h"

#include <cstdio>

namespace {
// One mask for every log of the process.
std::atomic<uint32_t> g_loggingFlags{0};

// "INFO" becomes "INFO  "; tags of six characters or more are left as they are.
std::string PadTag(const std::string& tag) {
    std::string padded = tag;
    if (padded.size() < 6)
        padded.resize(6, ' ');
    return padded;
}
} // namespace

CLogger* CLogger::GetInstance() {
    static CLogger* instance = new CLogger; // never freed: the watchdog reads it to the end
    return instance;
}

// IsDirectory is asked again after a failed create. A folder that appeared meanwhile is accepted,
// and only a folder that still does not exist raises the installation error.
CLogger::CLogger() : m_logFolder(GetInstallRoot() + "\\log") {
    // Made as the folder tree makes it: a folder that merely inherited the
    // install root's list would be closed to the desktop user's programs.
    if (!kv::fs::IsDirectory(m_logFolder) &&
        !kv::fs::CreateSharedDirectory(m_logFolder, kLogFolderAccess) &&
        !kv::fs::IsDirectory(m_logFolder))
        ShowInstallationError();
}

void CLogger::setPrefix(const std::string& prefix) {
    if (!prefix.empty())
        m_prefix = prefix;
}

void CLogger::setLogFolder(const std::string& folder) {
    if (!folder.empty())
        m_logFolder = folder;
}

// The line goes through the unfiltered Write before the mask changes, so it appears whatever the
// old or new mask; a mask of 0x2C prints as "2C".
void CLogger::setLoggingFlags(uint32_t mask) {
    char line[32];
    std::snprintf(line, sizeof line, "Set Logging Flags: %0X", mask);
    Write("INFO", line);
    g_loggingFlags.store(mask, std::memory_order_relaxed);
}

uint32_t CLogger::getLoggingFlags() {
    return g_loggingFlags.load(std::memory_order_relaxed);
}

std::string CLogger::FileNameForToday() const {
    return m_prefix + CDateStamp::GetInstance()->DateText() + ".txt";
}

// Looks under GetDataPath("\\log") rather than m_logFolder, with the same date-based name that
// Open uses.
bool CLogger::TodaysLogExists() const {
    return kv::fs::IsFile(std::string(GetDataPath("\\log")) + "\\" + FileNameForToday());
}

void CLogger::Open() {
    m_file = OpenLogFile(m_logFolder + "\\" + FileNameForToday(), "a+");
    if (!m_file) {
        std::fputs("ERROR - Cannot open log file!\n", stdout);
        std::fflush(stdout);
        return;
    }
    Write("INFO", "LOG OPEN");
}

void CLogger::Close() {
    if (!m_file)
        return;
    Write("INFO", "LOG CLOSED");
    m_file.reset();
}

void CLogger::Write(const std::string& tag, const std::string& message) {
    if (!m_file)
        return;
    const std::string padded = PadTag(tag);
    Count();
    std::fprintf(m_file.get(), "%s%s|%s\n", LinePrefix().c_str(), padded.c_str(),
                 EscapeControls(message).c_str());
    std::fflush(m_file.get());
}

// Every bit of level must be set in the mask. The counter advances here even when no file is open,
// and Write adds one more for each line it writes.
void CLogger::WriteFiltered(const std::string& tag, const std::string& message, uint32_t level) {
    if ((getLoggingFlags() & level) != level)
        return;
    Count();
    Write(tag, message);
}

void CLogger::WriteAudit(const std::string& message) {
    if (!m_file)
        return;
    Count();
    std::fprintf(m_file.get(), "%s|%s\n", LinePrefix().c_str(), EscapeControls(message).c_str());
    std::fflush(m_file.get());
}

std::string CLogger::LinePrefix() {
    return CDateStamp::GetInstance()->LogLineStamp();
}

namespace {

// The mask bit of a level; warnings and errors are always written.
uint32_t LevelBit(CProgramLog::Level level) {
    switch (level) {
    case CProgramLog::Level::Object:
        return CLogger::kObject;
    case CProgramLog::Level::Func:
        return CLogger::kFunc;
    case CProgramLog::Level::XML:
        return CLogger::kXML;
    case CProgramLog::Level::Info:
        return CLogger::kInfo;
    case CProgramLog::Level::Vinfo:
        return CLogger::kVinfo;
    case CProgramLog::Level::SQL:
        return CLogger::kSQL;
    // Warnings and errors map to 0. Since any mask ANDed with 0 equals 0, Wants answers true for
    // them under every mask.
    case CProgramLog::Level::Warning:
    case CProgramLog::Level::Error:
        break;
    }
    return 0;
}

} // namespace

bool CLogger::Wants(Level level) const {
    const uint32_t bit = LevelBit(level);
    return (getLoggingFlags() & bit) == bit;
}

void CLogger::Emit(Level level, bool formatted, const std::string& text) {
    switch (level) {
    case Level::Object:
        return WriteFiltered("Object", text, kObject);
    case Level::Func:
        return WriteFiltered("Func", text, kFunc);
    case Level::XML:
        // Formatted XML and Vinfo text get their own tags, but an unformatted Vinfo line is tagged
        // "Info" while still being filtered on kVinfo.
        return WriteFiltered(formatted ? "VarXML" : "XML", text, kXML);
    case Level::Info:
        return WriteFiltered("Info", text, kInfo);
    case Level::Vinfo:
        return WriteFiltered(formatted ? "Vinfo" : "Info", text, kVinfo);
    case Level::SQL:
        return WriteFiltered("SQL", text, kSQL);
    case Level::Warning:
        return Write("WARN", text);
    case Level::Error:
        return Write("ERROR", text);
    }
}

CAuditLog* CAuditLog::GetInstance() {
    static CAuditLog* instance = new CAuditLog;
    return instance;
}

// Runs after the CLogger constructor, so the audit log shares the install root's log folder and
// differs only by prefix; its file is "AuditLog." plus the date plus ".txt".
CAuditLog::CAuditLog() {
    setPrefix("AuditLog.");
    CLogger::GetInstance()->WriteObject("CAuditLog()");
}

CAuditLog::~CAuditLog() {
    CLogger::GetInstance()->WriteObject("~CAuditLog()");
}
