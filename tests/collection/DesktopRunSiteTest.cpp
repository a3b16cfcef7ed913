// A PGP site installed for the suite's own account, with a desktop user in
// its group: the desktop user's tray asks for the first run, which makes
// the site's key; the laboratory encrypts to the key it received; the
// scheduler's run, as the account, then collects the results. The site's
// key belongs to the account whoever asked for the run that made it.
#include "tests/collection/InstalledSite.h"
#include "tests/lab/LabMessages.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/SuiteAccountTree.h"

#include "common/Configuration.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class DesktopRunSiteTest : public kv::test::InstalledSite {
protected:
    void SetUp() override {
        KV_SKIP_WITHOUT_OTHER_ACCOUNT();
        ASSERT_TRUE(m_account.Made());
        account = m_account.name();
        InstalledSite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* folder : {"c:\\results", "c:\\xav\\config", "c:\\xav\\log"})
            kv::test::GiveTo(tree, folder, m_account.uid(), m_account.gid());
        kv::test::OtherAccount::OpenPathTo(tree.scratch() + "/run");
        StartAgent();
    }
    void TearDown() override {
        if (m_agent > 0) {
            ::kill(m_agent, SIGTERM);
            ::waitpid(m_agent, nullptr, 0);
        }
        InstalledSite::TearDown();
    }

    // The account's agent, by root's own command (as without systemd).
    void StartAgent() {
        const std::string command = tree.scratch() + "/prefix/sbin/KvTrayAgent";
        const std::string output = tree.scratch() + "/agent.out";
        m_agent = ::fork();
        if (m_agent == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(command.c_str(), command.c_str(), nullptr);
            ::_exit(127);
        }
        const std::string socket = tree.scratch() + "/run/tray.sock";
        for (int i = 0; i < 500 && !fs::exists(socket); ++i)
            ::usleep(20000);
        ASSERT_TRUE(fs::exists(socket));
    }

    // The configuration as the editor leaves it: the account's, the group's
    // to save.
    void ConfigureForTheAccount(const std::function<void(CConfiguration&)>& adjust) {
        Configure(adjust);
        kv::test::GiveTo(tree, "c:\\xav\\config\\KavrenConfig.xml", m_account.uid(),
                         m_account.gid());
        ::chmod(tree.host("c:\\xav\\config\\KavrenConfig.xml").c_str(), 0660);
    }

    // A run asked for by a desktop user of the group, as its tray asks.
    int DesktopRun(std::string& output) {
        const std::string ask = tree.host("c:\\xav\\bin\\KvTrayAgent.exe");
        const std::string answer = tree.scratch() + "/answer";
        const int exitCode = kv::test::OtherAccount::Run(
            [&] {
                const int out = ::open(answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(out, 1);
                ::dup2(out, 2);
                ::execl(ask.c_str(), ask.c_str(), "run", nullptr);
                return 127;
            },
            m_account.gid());
        std::ifstream in(answer);
        output.assign(std::istreambuf_iterator<char>(in), {});
        return exitCode;
    }

    // A scheduled run: root's KvBatch runs a batch of the account's, which
    // it does as the account, as the scheduler's worker does.
    kv::test::ProgramOutcome ScheduledRun() {
        const std::string batch = "c:\\xav\\temp\\Scheduled.bat";
        tree.writeFile(batch, "@echo off\r\nset PATH=c:\\xav\\bin;%PATH%\r\n"
                              "set MQSERVER=remote.access/TCP/127.0.0.1(1505)\r\n"
                              "c:\\xav\\bin\\Kavren\r\n");
        kv::test::GiveTo(tree, batch, m_account.uid(), m_account.gid());
        ::chmod(tree.host(batch).c_str(), 0640);
        return kv::test::RunProgram(tree.scratch() + "/prefix/sbin/KvBatch", {batch});
    }

    kv::test::TestAccount m_account;
    pid_t m_agent = -1;
};

TEST_F(DesktopRunSiteTest, ADesktopRunMakesTheKeyAndTheScheduledRunCollectsWithIt) {
    const std::string dataQueue = site + ".data";
    ASSERT_TRUE(admin().defineQueue(dataQueue).ok());
    ConfigureForTheAccount([&](CConfiguration& c) { c.setDataQueue(dataQueue); });

    std::string asked;
    ASSERT_EQ(DesktopRun(asked), 0) << asked;
    struct stat ring {};
    ASSERT_EQ(::stat(tree.host("c:\\xav\\security\\secring.pgp").c_str(), &ring), 0) << TodaysLog();
    EXPECT_EQ(ring.st_uid, m_account.uid());
    EXPECT_EQ(ring.st_mode & 07777, 0600u);
    const auto key = drain(keyQueue);
    ASSERT_EQ(key.size(), 1u) << TodaysLog();

    const std::string keyFile = tree.scratch() + "/received.key";
    std::ofstream(keyFile, std::ios::binary) << key[0];
    kv::test::LabGnuPG gnupg;
    const std::string pit = kv::test::MakePitResult("4001", site);
    std::string encrypted, error;
    ASSERT_TRUE(gnupg.Encrypt(keyFile, pit, encrypted, &error)) << error;
    PutResult(dataQueue, encrypted);

    const kv::test::ProgramOutcome scheduled = ScheduledRun();
    ASSERT_EQ(scheduled.exitCode, 0) << scheduled.output;
    EXPECT_TRUE(Has(scheduled.output, "PGP Data Present [1] messages to collect.\n"))
        << scheduled.output;
    EXPECT_EQ(FiledPit("c:\\results\\path4001.pit"), pit);
    EXPECT_EQ(Depth(dataQueue), 0);
    struct stat filed {};
    ASSERT_EQ(::stat(tree.host("c:\\results\\path4001.pit").c_str(), &filed), 0);
    EXPECT_EQ(filed.st_uid, m_account.uid());
    const std::string log = TodaysLog();
    EXPECT_EQ(log.find("PGP ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("not permitted"), std::string::npos) << log;
}

} // namespace
