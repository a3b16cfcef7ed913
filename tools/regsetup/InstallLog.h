#pragma once
// KvRegSetup's own log: one file a month in c:\xav\log
// ("InstallationLog.Mar.txt", reused in the same month of later years),
// every line appended by opening, writing and closing the file.

#include "common/LogFormat.h"

#include <cstdint>
#include <string>

class CInstallLog {
public:
    // Level bits of the debug option mask.
    static constexpr std::uint32_t kObject = 0x01;
    static constexpr std::uint32_t kFunc = 0x02;
    static constexpr std::uint32_t kDebug = 0x04;

    CInstallLog() = default;
    virtual ~CInstallLog() = default;

    void Open();
    void Close();
    // The mask is the process's, whichever object sets it.
    void SetDebugOptions(std::uint32_t options);

    void Func(const std::string& text) { AtLevel(kFunc, "FUNC  |", text); }
    void Object(const std::string& text) { AtLevel(kObject, "OBJ   |", text); }
    template <class... A> void VDebug(const char* format, const A&... args) {
        AtLevel(kDebug, "DBG   |", Expand(format, args...));
    }
    template <class... A> void VInfo(const char* format, const A&... args) {
        Write("INFO  |", Expand(format, args...));
    }

    // The file of the current month.
    static std::string FileName();
    static constexpr const char* kFolder = "c:\\xav\\log";
    // Creates the log folder, with the access list that lets every user
    // write logs, when it is missing; an existing folder keeps its own.
    static void CreateFolder();

private:
    template <class... A> static std::string Expand(const char* format, const A&... args) {
        const LogArg list[] = {LogArg(args)..., LogArg(0)};
        return ExpandFormat(format, std::span<const LogArg>(list, sizeof...(A)));
    }
    void AtLevel(std::uint32_t bit, const char* tag, const std::string& text);
    void Write(const char* tag, const std::string& text);
};
