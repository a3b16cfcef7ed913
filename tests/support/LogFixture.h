#pragma once
// A drive tree with the client's program log open in it, so that a test can
// read the lines a class wrote.

#include "common/Logger.h"
#include "tests/support/TempDriveTree.h"

#include <string>

namespace kv::test {

class LogFixture : public TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\log");
        CLogger* log = CLogger::GetInstance();
        log->Close();
        log->setPrefix("Test.");
        log->setLogFolder("c:\\xav\\log");
        log->Open();
        log->setLoggingFlags(0xFF);
    }
    void TearDown() override {
        CLogger::GetInstance()->Close();
        CLogger::GetInstance()->setLoggingFlags(0);
        TempDriveTree::TearDown();
    }
    // Everything the program log holds so far, as written on disk.
    std::string logText() const;
    // The messages of the program log, one per line, stamp and tag cut off.
    std::vector<std::string> logMessages() const;
    bool logHas(const std::string& message) const;
    // The line that the console shows (or would show) as "ERROR - ...",
    // written at the error level: tagged ERROR, without the lead-in.
    bool errorLogged(const std::string& consoleLine) const;
    // The same for a "WARNING - ..." line: tagged WARN, without the lead-in.
    bool warningLogged(const std::string& consoleLine) const;
};

} // namespace kv::test
