#pragma once
// A drive tree with the scheduler's program log open in it, the scheduler's
// builds of the shared classes chosen, so that a test can read what the
// scheduler's classes wrote.

#include "common/DataFile.h"
#include "common/DateStamp.h"
#include "common/ProgramLog.h"
#include "tests/support/TempDriveTree.h"
#include "tray/Log.h"

#include <string>

namespace kv::test {

class SchedulerLog : public TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\log");
        CLog::SelectBuild(CLog::Build::Scheduler);
        CDataFile::SelectBuild(CDataFile::Build::Scheduler);
        CLog::UseAsProgramLog();
        CLog* log = CLog::GetInstance();
        log->Close();
        log->SetPrefix("KvScheduler.");
        log->Open();
        log->SetDebugOptions(0xFF);
    }
    void TearDown() override {
        CLog* log = CLog::GetInstance();
        log->Close();
        log->ClearDebugOption(log->GetDebugOptions());
        CLog::SelectBuild(CLog::Build::Current);
        CDataFile::SelectBuild(CDataFile::Build::Current);
        SetProgramLog(nullptr);
        TempDriveTree::TearDown();
    }

    std::string LogText() const {
        return readFile("c:\\xav\\log\\KvScheduler." + CDateStamp::GetInstance()->DateText() +
                        ".txt");
    }
    int LogCount(const std::string& text) const {
        const std::string log = LogText();
        int count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
    bool LogHas(const std::string& text) const { return LogText().find(text) != std::string::npos; }
};

} // namespace kv::test
