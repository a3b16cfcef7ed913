#pragma once
// The log that the shared classes write into. Each program has its own: the
// client its CLogger, the other programs their CLog, with other level bits
// and tags. The shared classes name the levels the client's way and the
// program decides where the lines go, so one build of each shared class
// serves every program.

#include "common/LogFormat.h"

#include "platform/fs/File.h"

#include <string>

class CProgramLog {
public:
    enum class Level { Object, Func, XML, Info, Vinfo, SQL, Warning, Error };

    virtual ~CProgramLog() = default;

    // Formatted forms: the printf subset of LogFormat.h.
    template <class... A> void WriteObject(const char* format, const A&... args) {
        Formatted(Level::Object, format, args...);
    }
    template <class... A> void WriteFunc(const char* format, const A&... args) {
        Formatted(Level::Func, format, args...);
    }
    template <class... A> void WriteXML(const char* format, const A&... args) {
        Formatted(Level::XML, format, args...);
    }
    template <class... A> void WriteInfo(const char* format, const A&... args) {
        Formatted(Level::Info, format, args...);
    }
    template <class... A> void WriteVinfo(const char* format, const A&... args) {
        Formatted(Level::Vinfo, format, args...);
    }
    template <class... A> void WriteSQL(const char* format, const A&... args) {
        Formatted(Level::SQL, format, args...);
    }
    // Something an operator should see that is no failure: a result left
    // for the next run, a setting that weakens a check. Always written.
    template <class... A> void WriteWarning(const char* format, const A&... args) {
        Formatted(Level::Warning, format, args...);
    }
    template <class... A> void WriteError(const char* format, const A&... args) {
        Formatted(Level::Error, format, args...);
    }

    // Text forms: the message is written as it stands, no '%' processing.
    void WriteObject(const std::string& text) { Emit(Level::Object, false, text); }
    void WriteFunc(const std::string& text) { Emit(Level::Func, false, text); }
    void WriteXML(const std::string& text) { Emit(Level::XML, false, text); }
    void WriteInfo(const std::string& text) { Emit(Level::Info, false, text); }
    void WriteVinfo(const std::string& text) { Emit(Level::Vinfo, false, text); }
    void WriteSQL(const std::string& text) { Emit(Level::SQL, false, text); }
    void WriteWarning(const std::string& text) { Emit(Level::Warning, false, text); }
    void WriteError(const std::string& text) { Emit(Level::Error, false, text); }

protected:
    // One line at a level; `formatted` tells which form wrote it, since some
    // logs tag the two forms differently.
    virtual void Emit(Level level, bool formatted, const std::string& text) = 0;
    // Whether a line at this level would be written at all. Formatting costs
    // more than the test, and classes log in loops over outside input.
    virtual bool Wants(Level) const { return true; }

private:
    template <class... A> void Formatted(Level level, const char* format, const A&... args) {
        if (!Wants(level))
            return;
        const LogArg list[] = {LogArg(args)..., LogArg(0)};
        Emit(level, true, ExpandFormat(format, std::span<const LogArg>(list, sizeof...(A))));
    }
};

// The running program's log; the client's CLogger unless the program has
// named another at start-up.
CProgramLog& ProgramLog();
void SetProgramLog(CProgramLog* log);

// A failure or a warning in the suite's own words, told on the console and
// in the log alike. The console line opens with the lead-in of its level,
// "ERROR - " or "WARNING - " (ConsoleLine); the log writes the text as it
// is at that level (Error or Warning), so its tag says the level once.
std::string ConsoleLine(CProgramLog::Level level, const std::string& text);
void Report(CProgramLog::Level level, const std::string& text);
inline void ReportError(const std::string& text) {
    Report(CProgramLog::Level::Error, text);
}
inline void ReportWarning(const std::string& text) {
    Report(CProgramLog::Level::Warning, text);
}

// Opens a log file (`mode` "a" or "a+") for a program's log. A link at its
// name is never followed (the log folder is the group's to write): the
// open fails and the console says why (LinkNotFollowed), once per process
// and file, whatever the caller prints besides.
kv::fs::FilePtr OpenLogFile(const std::string& suitePath, const char* mode);
