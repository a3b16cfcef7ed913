// A client that RunNow.bat may not run, as the tray program meets it: the
// frame starts the batch through the real starter and its runner, and the
// log says in one sentence why the client did not run.

#include "tray/ProcessStarter.h"

#include "tests/tray/FakeClock.h"
#include "tests/tray/frame/TrayFakes.h"
#include "tests/tray/frame/TrayFrameTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

class RunnerErrorTest : public kv::test::TrayFrameTree {
protected:
    void SetUp() override {
        TrayFrameTree::SetUp();
        // The runner as installed beside the client.
        std::filesystem::copy_file(std::string(KAVREN_BUILD_DIR) + "/bin/KvBatch",
                                   host("c:\\xav\\bin") + "/KvBatch");
        ::chmod(host("c:\\xav\\bin\\KvBatch").c_str(), 0755);
    }

    kv::test::FakeClock m_clock{1, 7, 59, 50};
    kv::test::FakeHost m_host;
    kv::test::FakeShell m_shell;
    CProcessStarter m_starter;
};

// The runner's refusal and the system's error text are two messages: they
// are set apart, and the line says ERROR once.
TEST_F(RunnerErrorTest, AClientThatIsNotExecutableIsOneSentenceInTheLog) {
    writeFile("c:\\xav\\bin\\Kavren.exe", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod(host("c:\\xav\\bin\\Kavren.exe").c_str(), 0644), 0);
    m_app.emplace();
    ASSERT_TRUE(m_app->InitInstance({m_host, m_shell, m_starter, &m_clock, &m_config}));
    m_app->GetMainFrame()->OnCommand(CMainFrame::kCollect);
    const std::string log = LogText();
    EXPECT_NE(log.find("|ERROR |RunNow.bat could not run the client: Program file "
                       "[c:\\xav\\bin\\Kavren.exe] refused: not executable - Access is "
                       "denied.\r\n"),
              std::string::npos)
        << log;
}

} // namespace
