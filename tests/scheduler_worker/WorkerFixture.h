#pragma once
// The scheduler's worker in this process: its program log open, the
// batch runner in c:\xav\bin and, in place of the client, a small program
// that notes each start with the MQSERVER it was given, so that a test sees
// every client run without a queue manager.

#include "scheduler/ThreadLogic.h"

#include "tests/platform/service/ServiceFixture.h"
#include "tests/scheduler/SchedulerLog.h"

#include "platform/registry/RegKey.h"

#include <sstream>
#include <string>
#include <vector>

namespace kv::test {

// The worker with its sleeps counted instead of slept.
class TestLogic : public CThreadLogic {
public:
    using CThreadLogic::CThreadLogic;
    using CThreadLogic::Pass;
    using CThreadLogic::ServeRunNow;
    void Sleep(int milliseconds) override { slept.push_back(milliseconds); }
    std::vector<int> slept;
};

class WorkerFixture : public SchedulerLog, public ServiceEnvironment {
protected:
    static constexpr const char* kParameters =
        "SYSTEM\\CurrentControlSet\\Services\\KvScheduler\\Parameters";

    void SetUp() override {
        SchedulerLog::SetUp();
        Prepare(*this);
        InstallProgram(BuildDir() + "/bin/KvBatch", "c:\\xav\\bin\\KvBatch");
        InstallFakeClient("c:\\xav\\bin\\Kavren.exe");
    }
    void TearDown() override {
        Cleanup();
        SchedulerLog::TearDown();
    }

    // A client stand-in that appends the time it started (seconds since
    // 1970) to c:\times.txt and then its MQSERVER to c:\runs.txt.
    void InstallFakeClient(const std::string& suitePath) {
        writeFile(suitePath, "#!/bin/sh\ndate +%s >> '" + host("c:\\") +
                                 "/times.txt'\necho \"$MQSERVER\" >> '" + host("c:\\") +
                                 "/runs.txt'\n");
        ASSERT_EQ(::chmod(host(suitePath).c_str(), 0755), 0);
    }
    // When each client run so far started.
    std::vector<long> ClientRunTimes() const {
        std::vector<long> times;
        std::istringstream in(readFile("c:\\times.txt"));
        for (long t; in >> t;)
            times.push_back(t);
        return times;
    }
    // The MQSERVER of each client run so far.
    std::vector<std::string> ClientRuns() const {
        std::vector<std::string> runs;
        std::istringstream in(readFile("c:\\runs.txt"));
        for (std::string line; std::getline(in, line);)
            runs.push_back(line);
        return runs;
    }

    static void SetParameter(const char* name, std::uint32_t value) {
        kv::registry::CRegKey key;
        ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine, kParameters).ok());
        ASSERT_TRUE(key.SetDword(name, value).ok());
    }
};

} // namespace kv::test
