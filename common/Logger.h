#pragma once
// The client's program log and audit log: one text file a day each in the
// install root's log folder, every line stamped with date, time and process
// id. The program log's line counter is the heartbeat that the client's
// hang watchdog watches.

#include "common/ProgramLog.h"

#include "platform/fs/File.h"

#include <atomic>
#include <cstdint>
#include <string>

class CLogger : public CProgramLog {
public:
    // Level bits of the client's debug option mask.
    static constexpr uint32_t kObject = 0x01;
    static constexpr uint32_t kFunc = 0x02;
    static constexpr uint32_t kXML = 0x04;
    static constexpr uint32_t kInfo = 0x08;
    static constexpr uint32_t kVinfo = 0x20;
    static constexpr uint32_t kSQL = 0x40;

    static CLogger* GetInstance();

    // Log folder install root + "\log", created (one level) when missing.
    CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    void setPrefix(const std::string& prefix);
    std::string getPrefix() const { return m_prefix; }
    void setLogFolder(const std::string& folder);
    std::string getLogFolder() const { return m_logFolder; }

    // The level mask is one value for the whole process, audit log included.
    void setLoggingFlags(uint32_t mask);
    static uint32_t getLoggingFlags();

    bool TodaysLogExists() const;
    void Open();
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

    void Write(const std::string& tag, const std::string& message);
    void WriteFiltered(const std::string& tag, const std::string& message, uint32_t level);
    void WriteAudit(const std::string& message);

    static std::string LinePrefix();

    // Lines counted so far; read by the watchdog thread without a lock.
    uint32_t getLineCount() const { return m_lineCount.load(std::memory_order_relaxed); }

protected:
    void Emit(Level level, bool formatted, const std::string& text) override;
    bool Wants(Level level) const override;

private:
    std::string FileNameForToday() const;
    void Count() { m_lineCount.fetch_add(1, std::memory_order_relaxed); }

    std::atomic<uint32_t> m_lineCount{0};
    std::string m_logFolder;
    std::string m_prefix = "ProgramLog.";
    kv::fs::FilePtr m_file;
};

class CAuditLog : public CLogger {
public:
    static CAuditLog* GetInstance();

    CAuditLog();
    virtual ~CAuditLog();

    void Write(const std::string& message) { WriteAudit(message); }
};
