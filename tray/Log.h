#pragma once
// The program log of the suite's programs other than the client: one text
// file a day in the log folder, the client's line stamp, levels and tags of
// its own. The programs link one of its builds, which differ only in where
// the file lies and whether it stays open:
//  - Current (KvSysTray): the install root's log folder; opened once.
//  - Scheduler (KvScheduler): as Current, in the fixed folder c:\xav\log.
//  - Configure and Cleanup (KvConfigure, KvCleanup): every line opens,
//    appends to and closes the day's file in c:\xav\log; Open and Close
//    write banner lines only. Cleanup also prints a line for every line
//    it cannot write.
// It is also the log that the shared classes write into once the program
// calls UseAsProgramLog: their Func and Object lines keep their levels,
// Info and Vinfo become VInfo, XML becomes VarXML, SQL becomes Debug, and
// Warning and Error stay what they are.

#include "common/LogFormat.h"
#include "common/ProgramLog.h"

#include "platform/fs/File.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class CLog : public CProgramLog {
public:
    enum class Build { Current, Scheduler, Configure, Cleanup };

    // Level bits of the debug option mask.
    static constexpr uint32_t kObject = 0x01;
    static constexpr uint32_t kFunc = 0x02;
    static constexpr uint32_t kDebug = 0x04;
    static constexpr uint32_t kThread = 0x10;
    static constexpr uint32_t kXML = 0x20;

    // Chooses the build; before the first GetInstance.
    static void SelectBuild(Build build);
    static Build GetBuild();
    static CLog* GetInstance();
    // Makes this log the one the shared classes write into.
    static void UseAsProgramLog();

    CLog();
    ~CLog() override;
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    void SetPrefix(const std::string& prefix);
    void SetFolder(const std::string& folder);
    std::string GetPrefix() const;
    uint32_t GetDebugOptions() const;
    uint32_t ClearDebugOption(uint32_t options);
    void SetDebugOptions(uint32_t options);

    void Open();
    void Close();

    void Object(const std::string& text) { AtLevel(kObject, "Object", text); }
    void Func(const std::string& text) { AtLevel(kFunc, "Func", text); }
    void Debug(const std::string& text) { AtLevel(kDebug, "Debug", text); }
    void Thread(const std::string& text) { AtLevel(kThread, "Thread", text); }
    void DbgXML(const std::string& text) { AtLevel(kXML, "DbgXML", text); }
    template <class... A> void VDebug(const char* format, const A&... args) {
        AtLevel(kDebug, "VDebug", Expand(format, args...));
    }
    template <class... A> void VThread(const char* format, const A&... args) {
        AtLevel(kThread, "VThread", Expand(format, args...));
    }
    template <class... A> void VarXML(const char* format, const A&... args) {
        AtLevel(kXML, "VarXML", Expand(format, args...));
    }
    // Warnings and errors are written whatever the mask, as given.
    template <class... A> void Warning(const char* format, const A&... args) {
        Write("WARN", Expand(format, args...));
    }
    template <class... A> void Error(const char* format, const A&... args) {
        Write("ERROR", Expand(format, args...));
    }
    template <class... A> void VInfo(const char* format, const A&... args) {
        Write("VInfo", Expand(format, args...));
    }

    template <class... A> static std::string Expand(const char* format, const A&... args) {
        const LogArg list[] = {LogArg(args)..., LogArg(0)};
        return ::ExpandFormat(format, std::span<const LogArg>(list, sizeof...(A)));
    }

    static std::string LinePrefix();
    // One line, whatever the mask.
    void Write(const std::string& tag, const std::string& text);

    // Every line written through this log also goes to `sink`, as its tag
    // and text, whether or not a file takes it: the account's side of the
    // tray program hands the lines of the work it does for a tray program
    // back to that program's log this way.
    using LineSink = std::function<void(const std::string& tag, const std::string& text)>;
    void SetLineSink(LineSink sink);

    // Deletes the month files of an older naming ("ProgramLog.Jan.txt"),
    // keeping the current and the previous month's; once a process.
    void PurgeOldLogs();
    // The purge for a given month index (0 = January); for the tests.
    void PurgeMonths(int month);

protected:
    void Emit(CProgramLog::Level level, bool formatted, const std::string& text) override;

private:
    void AtLevel(uint32_t bit, const char* tag, const std::string& text) {
        if (GetDebugOptions() & bit)
            Write(tag, text);
    }
    // The folder that Open, Write and the purge use.
    std::string LogFolder() const;
    std::string TodaysFile() const;

    mutable std::mutex m_lock; // one whole line at a time
    std::string m_folder;
    std::string m_prefix = "ProgramLog.";
    bool m_processIdColumn = true;
    kv::fs::FilePtr m_file;
    LineSink m_sink;
};
