// The suite's account's agent as the tray programs of desktop users meet
// it: a run asked for is the agent's (its batch file, its runner, its
// client), the lines of the work come back into the asker's log, a run goes
// on when its asker has gone, two askers get one run at a time, and the
// self-upgrade is the agent's too. The agent answers on a thread of the
// test; the askers ask as a tray program does (AskTheAccount.h).

#include "tray/TrayAgent.h"
#include "tray/AskTheAccount.h"
#include "tray/Log.h"
#include "tray/UpgradeCheck.h"

#include "common/Configuration.h"
#include "common/DateStamp.h"
#include "tests/support/TempDriveTree.h"
#include "tests/tray_update/HttpsTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Outcome = CClientRun::Outcome;

template <class F> bool WaitFor(F&& done, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class TrayAgentTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        for (const char* folder : {"c:\\xav\\bin", "c:\\xav\\config", "c:\\xav\\log",
                                   "c:\\xav\\temp", "c:\\xav\\upgrade"})
            makeFolder(folder);
        ::setenv("KAVREN_BATCH", (std::string(KAVREN_BUILD_DIR) + "/bin/KvBatch").c_str(), 1);
        Configure("mq1.lab", "mq2.lab");
        // The asker's log, as a tray program's.
        m_askerLog = CLog::GetInstance();
        m_askerLog->Close();
        m_askerLog->SetPrefix("Asker.");
        m_askerLog->Open();
        m_askerLog->SetDebugOptions(0xFF);
        m_agentLog.SetPrefix("Agent.");
        m_agentLog.Open();
    }
    void TearDown() override {
        StopAgent();
        m_agentLog.Close();
        m_askerLog->Close();
        ::unsetenv("KAVREN_BATCH");
        TempDriveTree::TearDown();
    }

    void Configure(const std::string& primary, const std::string& secondary) {
        writeFile("c:\\xav\\config\\KavrenConfig.xml",
                  "<?xml version=\"1.0\" ?>\r\n<Kavren>\r\n<Hosts primary=\"" + primary +
                      "\" secondary=\"" + secondary + "\" />\r\n</Kavren>\r\n");
    }
    // A stand-in client: notes its connection, then runs `then`.
    void Client(const std::string& then = "") {
        writeFile("c:\\xav\\bin\\Kavren.exe", "#!/bin/sh\necho \"$MQSERVER\" >> '" +
                                                  host("c:\\xav\\bin") + "/ran.txt'\n" + then);
        ::chmod(host("c:\\xav\\bin\\Kavren.exe").c_str(), 0755);
    }
    std::vector<std::string> Runs() const {
        std::vector<std::string> runs;
        std::istringstream in(readFile("c:\\xav\\bin\\ran.txt"));
        for (std::string line; std::getline(in, line);)
            runs.push_back(line);
        return runs;
    }

    void StartAgent(std::chrono::seconds stopGrace = 30s) {
        ASSERT_TRUE(m_listener.Listen(TrayAgentSocket()));
        CTrayAgent::Options options;
        options.stopGrace = stopGrace;
        options.upgrade.pause = 0ms;
        m_agent = std::make_unique<CTrayAgent>(m_agentLog, m_configuration, options);
        m_serving = std::thread([this] { m_agent->Serve(m_listener); });
    }
    void StopAgent() {
        if (!m_agent)
            return;
        m_agent->Stop();
        m_serving.join();
        m_agent.reset();
    }

    std::string Logged(const std::string& prefix) const {
        return readFile("c:\\xav\\log\\" + prefix + CDateStamp::GetInstance()->DateText() + ".txt");
    }
    bool AskerLogged(const std::string& tagged) const {
        return Logged("Asker.").find("|" + tagged + "\r\n") != std::string::npos;
    }

    // A run asked for and waited for, as the tray program's frame does.
    Outcome AskForRun(std::string* runnerErrors = nullptr) {
        CAskedClientRuns runs;
        const auto run = runs.RunClient(CProgramStarter::Show::Default);
        EXPECT_TRUE(run->Wait({}));
        if (runnerErrors)
            *runnerErrors = run->RunnerErrors();
        return run->GetOutcome();
    }

    CLog* m_askerLog = nullptr;
    CLog m_agentLog;
    CConfiguration m_configuration{CConfiguration::Build::Tray};
    kv::service::CRequestListener m_listener;
    std::unique_ptr<CTrayAgent> m_agent;
    std::thread m_serving;
};

TEST_F(TrayAgentTest, ARunAskedForIsTheAgentsAndItsAnswerComesBack) {
    Client();
    StartAgent();
    std::string errors = "unset";
    EXPECT_EQ(AskForRun(&errors), Outcome::Completed);
    EXPECT_EQ(errors, "");
    // The agent's batch for the configuration's hosts, one port for both.
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].rfind("remote.access/TCP/mq1.lab(15", 0), 0u) << runs[0];
    EXPECT_EQ(runs[1].rfind("remote.access/TCP/mq2.lab(15", 0), 0u) << runs[1];
    EXPECT_EQ(runs[0].substr(runs[0].find('(')), runs[1].substr(runs[1].find('(')));
    EXPECT_NE(Logged("Agent.").find("|Client run asked for by root (uid 0, process "),
              std::string::npos)
        << Logged("Agent.");
}

// What went wrong on the account's side is in the asker's log as it would
// be had the asker run the batch itself.
TEST_F(TrayAgentTest, WhatTheAgentCouldNotDoIsTheAskersToo) {
    StartAgent();
    // No client at all: the runner's words come back.
    std::string errors;
    EXPECT_EQ(AskForRun(&errors), Outcome::Completed);
    EXPECT_NE(errors.find("c:\\xav\\bin\\Kavren"), std::string::npos) << errors;
    // A host that is not a host name: no batch, no run, and the reason.
    Client();
    Configure("mq1.lab\r\nc:\\xav\\temp\\evil", "");
    EXPECT_EQ(AskForRun(), Outcome::NotRun);
    EXPECT_TRUE(AskerLogged("A configured host is not a host name, no batch file"))
        << Logged("Asker.");
    EXPECT_TRUE(Runs().empty());
}

// The session ends while the client runs: the asker stops waiting, the
// account's run goes to its end all the same.
TEST_F(TrayAgentTest, ARunGoesOnWhenItsAskerHasGone) {
    const std::string release = host("c:\\xav\\temp") + "/release";
    Client("while [ ! -e '" + release + "' ]; do sleep 0.05; done\necho done >> '" +
           host("c:\\xav\\bin") + "/ran.txt'\n");
    Configure("mq1.lab", "");
    StartAgent();
    {
        CAskedClientRuns runs;
        const auto run = runs.RunClient(CProgramStarter::Show::Default);
        EXPECT_FALSE(run->Wait([&] { return Runs().size() == 1; }));
    }
    writeFile("c:\\xav\\temp\\release", "");
    EXPECT_TRUE(WaitFor([&] { return Runs().size() == 2; })) << "the run was ended with its asker";
    EXPECT_TRUE(WaitFor([&] {
        const std::string log = Logged("Agent.");
        return log.find("|Kavren Completed") != std::string::npos;
    }));
}

// Two tray programs (two desktop users, or a click and a scheduled minute)
// ask at once: one client run at a time, both run.
TEST_F(TrayAgentTest, AskersAtOnceGetOneRunAtATime) {
    const std::string lock = host("c:\\xav\\temp") + "/running";
    Client("mkdir '" + lock + "' || echo overlap >> '" + host("c:\\xav\\bin") +
           "/ran.txt'\nsleep 0.3\nrmdir '" + lock + "'\n");
    Configure("mq1.lab", "");
    StartAgent();
    std::vector<std::thread> askers;
    std::atomic<int> completed{0};
    for (int i = 0; i < 3; ++i)
        askers.emplace_back([&] { completed += AskForRun() == Outcome::Completed; });
    for (auto& asker : askers)
        asker.join();
    EXPECT_EQ(completed, 3);
    const auto runs = Runs();
    EXPECT_EQ(runs.size(), 3u);
    for (const auto& run : runs)
        EXPECT_NE(run, "overlap");
}

// A stop does not cut a run short at once: the run has its grace, then it
// is ended with its batch.
TEST_F(TrayAgentTest, AStopGivesTheRunUnderWayItsGrace) {
    Client("exec sleep 600\n");
    Configure("mq1.lab", "");
    StartAgent(1s);
    std::thread asker([&] { AskForRun(); });
    ASSERT_TRUE(WaitFor([&] { return Runs().size() == 1; }));
    const auto stopped = std::chrono::steady_clock::now();
    StopAgent();
    asker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 20s);
    EXPECT_NE(Logged("Agent.").find("|The client run did not end within 1 seconds of the stop - "
                                    "ended"),
              std::string::npos)
        << Logged("Agent.");
}

// The self-upgrade is the account's: the update is written, the marker
// taken and the updater started on the agent's side, and the asker hears
// that the updater runs before the answer.
TEST_F(TrayAgentTest, TheUpgradeIsTheAgentsAndTheAskerHearsOfTheUpdater) {
    auto server = kv::test::TrustedUpdateServer(*this);
    ASSERT_TRUE(server);
    const std::string noted = host("c:\\xav\\temp") + "/updater-ran";
    const std::string update = "#!/bin/sh\necho \"$@\" > '" + noted + "'\n";
    server->Answer("/kavren/version.manifest",
                   {200, "enabled=true\nupdatefile=update.bin\nupdateoptions=/S\nchecksum=" +
                             Md5HexDigest(update) + "\n"});
    server->Answer("/kavren/update.bin", {200, update});
    writeFile("c:\\xav\\upgrade\\do_upgrade", "placeholder");
    StartAgent();

    std::atomic<bool> heard{false};
    CUpgradeCheckOptions options;
    options.updaterStarted = [&] { heard = true; };
    EXPECT_TRUE(AskForUpgradeCheck(*m_askerLog, options));
    EXPECT_TRUE(heard);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(noted); }));
    EXPECT_FALSE(exists("c:\\xav\\upgrade\\do_upgrade"));
    struct stat st {};
    ASSERT_EQ(::stat(host("c:\\xav\\temp\\kavren_update.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The check's lines, in the asker's log as they were in the program's.
    EXPECT_TRUE(AskerLogged("Upgrading....")) << Logged("Asker.");
    EXPECT_TRUE(AskerLogged("Ready to exit")) << Logged("Asker.");
    // With the updater started no client run starts beside it.
    Client();
    EXPECT_EQ(AskForRun(), Outcome::NotRun);
    EXPECT_TRUE(AskerLogged("Upgrade under way, Kavren not started"));
}

// Nobody answers: the asker says so and runs nothing itself.
TEST_F(TrayAgentTest, WithoutTheAgentNothingRuns) {
    Client();
    EXPECT_EQ(AskForRun(), Outcome::NotStarted);
    EXPECT_TRUE(Runs().empty());
    EXPECT_NE(Logged("Asker.").find("|ERROR |Cannot ask the suite's account to run Kavren: ["),
              std::string::npos)
        << Logged("Asker.");
    EXPECT_FALSE(AskForUpgradeCheck(*m_askerLog, {}));
}

} // namespace
