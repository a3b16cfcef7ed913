#pragma once
// Swaps in a new build of a program that cannot replace itself while it
// runs: a batch file in c:\xav\bin stops the scheduler service, moves the
// new program from c:\xav\upgrade into place keeping the old one as
// <name>.old.exe, and starts it again (for the tray program, through the
// launcher KvExecProg). The batch is started and not waited for.

#include <string>

class CUpgradeCode {
public:
    CUpgradeCode();
    virtual ~CUpgradeCode();
    CUpgradeCode(const CUpgradeCode&) = delete;
    CUpgradeCode& operator=(const CUpgradeCode&) = delete;

    // Writes and starts UpgradeSS.bat; false when it cannot be written.
    bool UpgradeSchedulerService();
    // Writes and starts UpgradeNow.bat; false when it cannot be written.
    bool UpgradeSysTray();

    // The files' texts, CR LF line ends included.
    static std::string SchedulerBatchText();
    static std::string SysTrayBatchText();

private:
    bool WriteAndStart(const char* fileName, const std::string& text);
};
