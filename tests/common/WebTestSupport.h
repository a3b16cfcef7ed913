#pragma once
// A temporary drive tree whose program log is open at every level, so that
// a test can check the lines a class writes, plus helpers for pages that
// carry the clock.

#include "common/DateStamp.h"
#include "common/Logger.h"
#include "tests/support/TempDriveTree.h"

#include <regex>
#include <string>

namespace kv::test {

class LoggedDriveTree : public TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\log");
        CLogger* log = CLogger::GetInstance();
        log->setLogFolder("c:\\xav\\log");
        log->Open();
        log->setLoggingFlags(0xFF);
    }
    void TearDown() override {
        CLogger::GetInstance()->Close();
        TempDriveTree::TearDown();
    }
    std::string logText() const {
        return readFile("c:\\xav\\log\\" + CLogger::GetInstance()->getPrefix() +
                        CDateStamp::GetInstance()->DateText() + ".txt");
    }
    bool logHas(const std::string& tag, const std::string& message) const {
        std::string padded = tag;
        if (padded.size() < 6)
            padded.resize(6, ' ');
        return logText().find("|" + padded + "|" + message + "\r\n") != std::string::npos;
    }
};

// Pages stamp the local time as "2024/02/01 09:05:07 "; tests compare the
// rest of the bytes exactly.
inline std::string MaskTimes(const std::string& page) {
    static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    return std::regex_replace(page, stamp, "<TIME>");
}

} // namespace kv::test
