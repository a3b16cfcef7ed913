#pragma once
// A drive tree with the program and audit logs open, a configuration of
// result folders and queue names, and acknowledgement destinations that
// record what was put instead of reaching a queue manager.

#include "client/AckQueue.h"
#include "common/Configuration.h"
#include "common/DataFile.h"
#include "common/DateStamp.h"
#include "common/Logger.h"
#include "tests/support/LogFixture.h"

#include "platform/fs/Files.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

using Puts = std::vector<std::pair<std::string, std::string>>;

class RecordingQueue : public CAckQueue {
public:
    explicit RecordingQueue(std::shared_ptr<Puts> puts) : m_puts(std::move(puts)) {}
    bool Put(const std::string& queue, const std::string& text) override {
        m_puts->emplace_back(queue, text);
        return true;
    }

private:
    std::shared_ptr<Puts> m_puts;
};

// PIT records: a "003" run record with the run number at offset 23 and a
// "004" site record with the site code at offset 13.
inline std::string RunRecord(const std::string& run) {
    return "003 PATH RUN RECORD    " + run + " 18/05/2018";
}
inline std::string SiteRecord(const std::string& site) {
    return "004 SITE     " + site + " PRACTICE";
}

class FilingFixture : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        for (const char* f : {"c:\\xav\\path\\tmp", "c:\\xav\\path\\old", "c:\\xav\\path\\kept",
                              "c:\\xav\\xfer\\xml", "c:\\results", "c:\\di", "c:\\copy1",
                              "c:\\copy2", "c:\\backup"})
            makeFolder(f);
        CConfiguration& c = config();
        c.setResultsFolder("c:\\results");
        c.setDiResultsFolder("c:\\di");
        c.setBackupFolder("c:\\backup");
        for (int n = 1; n <= 4; ++n)
            c.setCopy2Folder(n, "");
        c.setPlainQueue("Vel0042");
        c.setServerCmdQueue("server.cmd");
        c.setHL7AckQueue("hl7.acks");
        c.setPitAckState("yes");
        c.setHL7AckState("yes");
        c.setDaysTillPurge(7);
        CAuditLog* audit = CAuditLog::GetInstance();
        audit->Close();
        audit->setLogFolder("c:\\xav\\log");
        audit->Open();
    }
    void TearDown() override {
        CAuditLog::GetInstance()->Close();
        LogFixture::TearDown();
    }

    static CConfiguration& config() { return *CConfiguration::GetInstance(); }

    AckQueueMaker maker() {
        auto puts = m_puts;
        return [puts] { return std::make_unique<RecordingQueue>(puts); };
    }
    const Puts& puts() const { return *m_puts; }

    // A received result in <root>\path\tmp, as a collector leaves it.
    CDataFile received(const std::string& name, const std::string& bytes) {
        writeFile("c:\\xav\\path\\tmp\\" + name, bytes);
        return CDataFile("c:\\xav\\path\\tmp", name);
    }

    // The audit log's messages, stamp cut off.
    std::vector<std::string> auditMessages() const {
        std::vector<std::string> out;
        std::istringstream in(
            readFile("c:\\xav\\log\\AuditLog." + CDateStamp::GetInstance()->DateText() + ".txt"));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.size() >= 27 && line[26] == '|')
                out.push_back(line.substr(27));
        }
        return out;
    }

    // The names in a folder, "." and ".." left out.
    static std::vector<std::string> namesIn(const std::string& folder) {
        std::vector<std::string> out;
        for (const auto& e : kv::fs::FindFiles(folder + "\\*.*"))
            if (e.name != "." && e.name != "..")
                out.push_back(e.name);
        return out;
    }

private:
    std::shared_ptr<Puts> m_puts = std::make_shared<Puts>();
};

} // namespace kv::test
