// The batch runner: the statements of the suite's batch files, their texts,
// and the batch files themselves run through KvBatch.
#include "tests/platform/process/ProcessFixture.h"

#include "platform/process/BatchRunner.h"
#include "platform/process/Process.h"

#include "platform/service/ServiceManager.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

namespace {

using kv::process::CBatchRunner;

class BatchRunnerTest : public kv::test::ProcessFixture {
protected:
    // Runs a batch text in this process; what it printed on both streams.
    int Run(const std::string& text) {
        // A new runner is made for each call, so echo state and variables start fresh each time.
        // out and err keep everything printed over the whole test.
        CBatchRunner runner(out, err);
        return runner.RunText(text);
    }
    // Installs a service of the stand-in whose program is the test service
    // copied to `image`.
    static void InstallService(const std::string& name, const std::string& image) {
        // The test service program is copied to the image path, and the service is then only
        // registered. Each test starts it itself.
        InstallProgram(kv::test::BuildDir() + "/tests/programs/KvTestService", image);
        using namespace kv::service;
        CServiceManager manager;
        ASSERT_TRUE(manager.Open().ok());
        ServiceConfig config;
        config.name = name;
        config.imagePath = image;
        CServiceHandle service;
        ASSERT_TRUE(manager.CreateService(config, SERVICE_ALL_ACCESS, service).ok());
    }
    std::ostringstream out, err;
};

TEST_F(BatchRunnerTest, EchoAndVariables) {
    const std::string batch = "@echo off\r\n"
                              "rem a remark is not shown\r\n"
                              "set SITE=Dnv1\r\n"
                              "set MQSERVER=remote.access/TCP/%SITE%(1505)\r\n"
                              "echo \"Performming Upgrade\"\r\n"
                              "echo %MQSERVER% at 100%% %UNSET%done\r\n"
                              "echo\r\n"
                              "set site=Dnv2\r\n"
                              "echo %Site%\r\n"
                              "set SITE=\r\n"
                              "echo [%SITE%]\r\n";
    // Traced: %SITE% expands to Dnv1 inside MQSERVER, "%%" prints one percent sign, and %UNSET%
    // expands to nothing. A bare echo reports "ECHO is off.". "set site" and %Site% reach the same
    // variable as SITE, so names ignore case. "set SITE=" removes it, which prints "[]". The
    // quotes in the echoed text stay in the output.
    EXPECT_EQ(Run(batch), 0);
    EXPECT_EQ(out.str(), "\"Performming Upgrade\"\n"
                         "remote.access/TCP/Dnv1(1505) at 100% done\n"
                         "ECHO is off.\n"
                         "Dnv2\n"
                         "[]\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(BatchRunnerTest, WithEchoOnEachStatementIsShownAfterThePrompt) {
    // The prompt shows the drive as "C:" even though it was set as "c:".
    kv::fs::SetCurrentDirectory("c:\\xav\\bin");
    EXPECT_EQ(Run("rem \r\n@echo hello\r\necho off\r\necho quiet\r\n"), 0);
    // With echo on, each statement is shown as an empty line followed by the prompt and the
    // statement. "@" hides "@echo hello" but not its output. "echo off" is still shown, because
    // echo was on when it ran.
    EXPECT_EQ(out.str(), "\nC:\\xav\\bin>rem \nhello\n\nC:\\xav\\bin>echo off\nquiet\n");
}

TEST_F(BatchRunnerTest, AnUnknownStatementIsReportedAndTheBatchGoesOn) {
    // The error level stays until a program or statement sets another.
    EXPECT_EQ(Run("@echo off\r\nfrobnicate now\r\necho after\r\n"), 9009);
    EXPECT_EQ(err.str(), "'frobnicate' is not recognized as an internal or external command,\n"
                         "operable program or batch file.\n");
    EXPECT_EQ(out.str(), "after\n");
    std::ostringstream o, e;
    CBatchRunner runner(o, e);
    // RunLine runs a single statement, and ErrorLevel reads the level afterwards.
    runner.RunLine("frobnicate");
    EXPECT_EQ(runner.ErrorLevel(), 9009);
}

TEST_F(BatchRunnerTest, DriveAndFolderChanges) {
    makeFolder("d:\\data");
    makeFolder("c:\\xav\\upgrade");
    Run("@echo off\r\nc:\r\ncd \\xav\\bin\r\ncd\r\ncd ..\\upgrade\r\ncd\r\n"
        "d:\r\ncd\r\ncd c:\\xav\\bin\r\ncd\r\ncd /d c:\\xav\\bin\r\ncd\r\n");
    EXPECT_EQ(out.str(), "C:\\xav\\bin\nC:\\xav\\upgrade\nD:\\\nD:\\\nC:\\xav\\bin\n");
    EXPECT_EQ(err.str(), "");
    // err was empty after the first run, so it now holds only the errors for the missing folder
    // and the missing drive.
    Run("@echo off\r\ncd \\no\\such\r\nq:\r\n");
    EXPECT_EQ(err.str(), "The system cannot find the path specified.\n"
                         "The system cannot find the drive specified.\n");
}

TEST_F(BatchRunnerTest, DeleteAndMoveAsTheUpgradeBatchesUseThem) {
    writeFile("c:\\xav\\bin\\KvSysTray.exe", "old");
    writeFile("c:\\xav\\bin\\KvSysTray.old.exe", "older");
    writeFile("c:\\xav\\upgrade\\KvSysTray.exe", "new");
    writeFile("c:\\xav\\bin\\a.tmp", "1");
    writeFile("c:\\xav\\bin\\B.TMP", "2");
    // The first del removes the file, so the second finds nothing and reports the name as typed.
    // "*.tmp" matches B.TMP too. The first move renames bin's program to the freed old name. The
    // third move finds no source, because the second already moved it; it reports on err, and only
    // two "moved" lines appear on out.
    Run("@echo off\r\n"
        "c:\r\n"
        "cd \\xav\\bin\r\n"
        "del KvSysTray.old.exe\r\n"
        "del kvsystray.old.exe\r\n"
        "del *.tmp\r\n"
        "move c:\\xav\\bin\\KvSysTray.exe c:\\xav\\bin\\KvSysTray.old.exe\r\n"
        "move c:\\xav\\upgrade\\KvSysTray.exe c:\\xav\\bin\r\n"
        "move c:\\xav\\upgrade\\KvSysTray.exe c:\\xav\\bin\r\n");
    EXPECT_EQ(readFile("c:\\xav\\bin\\KvSysTray.old.exe"), "old");
    EXPECT_EQ(readFile("c:\\xav\\bin\\KvSysTray.exe"), "new");
    EXPECT_FALSE(exists("c:\\xav\\upgrade\\KvSysTray.exe"));
    EXPECT_FALSE(exists("c:\\xav\\bin\\a.tmp"));
    EXPECT_FALSE(exists("c:\\xav\\bin\\B.TMP"));
    EXPECT_EQ(out.str(), "        1 file(s) moved.\n        1 file(s) moved.\n");
    EXPECT_EQ(err.str(), "Could Not Find C:\\xav\\bin\\kvsystray.old.exe\n"
                         "The system cannot find the file specified.\n");
}

TEST_F(BatchRunnerTest, SleepWaitsAndRefusesNonsense) {
    // steady_clock is used so a change of wall-clock time cannot distort the measured wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run("@sleep 1\r\n"), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // An interval that is not a number gives level 1 and one error line.
    EXPECT_EQ(Run("@sleep soon\r\n"), 1);
    EXPECT_EQ(err.str(), "sleep: invalid time interval\n");
}

TEST_F(BatchRunnerTest, ABatchFileRunsItsProgramsWithItsVariables) {
    writeProbe("c:\\xav\\bin\\Kavren.exe");
    // The lines of RunNow.bat with a secondary host, as the starters write
    // them; the second start is found by name through PATH.
    writeFile("c:\\xav\\bin\\RunNow.bat",
              "@echo off\r\n"
              "set PATH=c:\\xav\\bin;%PATH%\r\n"
              "set MQSERVER=remote.access/TCP/10.0.0.1(1507)\r\n"
              "c:\\xav\\bin\\Kavren\r\n"
              "set MQSERVER=remote.access/TCP/10.0.0.2(1507)\r\n"
              "kavren second\r\n");
    int exitCode = -1;
    // The third argument is the working folder. The probe records it in its host form as cwd.
    const auto r = kv::process::RunBatchFile("c:\\xav\\bin\\RunNow.bat", exitCode, "c:\\xav\\bin");
    ASSERT_TRUE(r) << r.text;
    EXPECT_EQ(exitCode, 0);
    const std::string bin = host("c:\\xav\\bin");
    // The probe appends one record for each run: its arguments, its working folder, and MQSERVER.
    // The two records show that each program saw the value set just before it, and that the
    // lower-case "kavren" still reached Kavren.exe.
    EXPECT_EQ(probe(), "args:\ncwd:" + bin + "\nmq:remote.access/TCP/10.0.0.1(1507)\n"
                       "args:second\ncwd:" + bin + "\nmq:remote.access/TCP/10.0.0.2(1507)\n");
}

TEST_F(BatchRunnerTest, TheBatchsErrorLevelIsTheLastProgramsExitCode) {
    writeProbe("c:\\work\\Probe.exe");
    // %1 expands to the first argument passed to RunFile, so "4" becomes the probe's exit code and
    // the batch's result.
    writeFile("c:\\work\\Go.bat", "@echo off\r\nset PROBE_EXIT=%1\r\nProbe\r\n");
    kv::fs::SetCurrentDirectory("c:\\work");
    std::ostringstream o, e;
    CBatchRunner runner(o, e);
    EXPECT_EQ(runner.RunFile("c:\\work\\Go.bat", {"4"}), 4);
    // A missing batch file gives 1 and the path error on err.
    EXPECT_EQ(runner.RunFile("c:\\work\\Missing.bat"), 1);
    EXPECT_EQ(e.str(), "The system cannot find the path specified.\n");
}

// Only a file named as a batch file is read as statements: a delivered
// program named "evil.bat.exe" (installed as data, readable) once became a
// batch through KvBatch. The same statements run from "Go.BAT" or "go.cmd".
TEST_F(BatchRunnerTest, OnlyBatAndCmdFilesAreRunAsBatchFiles) {
    // Each case tries to delete a canary. If the canary is still there afterwards, the file was
    // not run as statements.
    const std::string statements = "@echo off\r\ndel c:\\work\\canary.txt\r\n";
    const struct {
        const char* name;
        bool runs;
    } cases[] = {
        {"c:\\work\\evil.bat.exe", false}, {"c:\\work\\evil.bat.", false},
        {"c:\\work\\evil.batch", false},   {"c:\\work\\evil", false},
        {"c:\\work\\evil.cmd.txt", false}, {"c:\\work\\Go.BAT", true},
        {"c:\\work\\go.cmd", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The canary is written again before each attempt, because a case that runs deletes it.
        writeFile("c:\\work\\canary.txt", "still here");
        writeFile(c.name, statements);
        // Mode 0640 leaves the file without any execute bit, so the system cannot start it as a
        // program. Only reading it as statements could delete the canary.
        ASSERT_EQ(::chmod(host(c.name).c_str(), 0640), 0);
        std::ostringstream o, e;
        CBatchRunner runner(o, e);
        EXPECT_EQ(runner.RunFile(c.name), c.runs ? 0 : 1);
        EXPECT_EQ(exists("c:\\work\\canary.txt"), !c.runs);
        if (!c.runs)
            EXPECT_EQ(e.str(), "ERROR - [" + std::string(c.name) +
                                   "] is not a batch file (.bat or .cmd) - not run\n");

        // The batch runner program as a service or a starter would run it.
        writeFile("c:\\work\\canary.txt", "still here");
        kv::process::StartInfo info;
        // KvBatch is given the quoted host path. It must reach the same decision and exit code as
        // RunFile.
        info.commandLine = "\"" + kv::test::BuildDir() + "/bin/KvBatch\" \"" + host(c.name) + "\"";
        int exitCode = -1;
        ASSERT_TRUE(kv::process::RunAndWait(info, exitCode));
        EXPECT_EQ(exitCode, c.runs ? 0 : 1);
        EXPECT_EQ(exists("c:\\work\\canary.txt"), !c.runs);
    }
}

TEST_F(BatchRunnerTest, NetStartAndStopDriveTheServiceStandIn) {
    using namespace kv::service;
    InstallService("KvBatchSvc", "c:\\xav\\bin\\KvTestService.exe");

    writeFile("c:\\xav\\bin\\Start.bat", "@echo off\r\nnet start KvBatchSvc\r\n");
    writeFile("c:\\xav\\bin\\Stop.bat", "@echo off\r\nnet stop KvBatchSvc\r\n");
    int exitCode = -1;
    ASSERT_TRUE(kv::process::RunBatchFile("c:\\xav\\bin\\Start.bat", exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(WaitForState("KvBatchSvc", SERVICE_RUNNING));
    ASSERT_TRUE(kv::process::RunBatchFile("c:\\xav\\bin\\Stop.bat", exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(WaitForState("KvBatchSvc", SERVICE_STOPPED));

    Run("@echo off\r\nnet pause KvBatchSvc\r\n");
    // Only START and STOP are accepted. "pause" prints the usage text on err.
    EXPECT_EQ(err.str(), "The syntax of this command is:\n\nNET START | STOP service\n\n");
}

TEST_F(BatchRunnerTest, TheSchedulerUpgradeBatchSwapsAndRestartsTheService) {
    using namespace kv::service;
    // The installed image and the upgrade copy are both the test service program. The batch's
    // moves therefore leave a working program at the service's image path.
    InstallService("KvScheduler", "c:\\xav\\bin\\KvScheduler.exe");
    InstallProgram(kv::test::BuildDir() + "/tests/programs/KvTestService",
                   "c:\\xav\\upgrade\\KvScheduler.exe");
    // The marker content lets the test see that the batch's del and move replaced this file.
    writeFile("c:\\xav\\bin\\KvScheduler.old.exe", "previous");
    CServiceManager manager;
    CServiceHandle service;
    ASSERT_TRUE(manager.Open().ok());
    ASSERT_TRUE(manager.OpenService("KvScheduler", SERVICE_ALL_ACCESS, service).ok());
    ASSERT_TRUE(service.Start().ok());
    ASSERT_TRUE(WaitForState("KvScheduler", SERVICE_RUNNING));

    // UpgradeSS.bat line by line, without its pauses.
    writeFile("c:\\xav\\bin\\UpgradeSS.bat",
              "rem \r\n@echo off\r\necho \"Performming Upgrade\"\r\nsleep 0\r\nc:\r\n"
              "cd \\xav\\bin\r\ndel KvScheduler.old.exe\r\nnet stop KvScheduler\r\n"
              "move c:\\xav\\bin\\KvScheduler.exe c:\\xav\\bin\\KvScheduler.old.exe\r\n"
              "move c:\\xav\\upgrade\\KvScheduler.exe c:\\xav\\bin\r\n"
              "net start KvScheduler\r\nsleep 0\r\n");
    int exitCode = -1;
    ASSERT_TRUE(kv::process::RunBatchFile("c:\\xav\\bin\\UpgradeSS.bat", exitCode));
    EXPECT_TRUE(WaitForState("KvScheduler", SERVICE_RUNNING));
    EXPECT_TRUE(exists("c:\\xav\\bin\\KvScheduler.old.exe"));
    // KvScheduler.old.exe now holds the program that was running before. This shows the stale copy
    // was deleted before the stopped service's program was moved to that name.
    EXPECT_NE(readFile("c:\\xav\\bin\\KvScheduler.old.exe"), "previous");
    EXPECT_TRUE(exists("c:\\xav\\bin\\KvScheduler.exe"));
    EXPECT_FALSE(exists("c:\\xav\\upgrade\\KvScheduler.exe"));
}

} // namespace

namespace {

// The scheduler's way: the batch by its bare name in c:\xav\bin, created
// suspended with the suite group's umask, then resumed and waited for.
TEST_F(BatchRunnerTest, ASuspendedBatchRunsWhenResumedWithTheSharedUmask) {
    // Maker is written as a script that creates the file named by its first argument.
    writeProgram("c:\\xav\\bin\\Maker.exe", "touch \"$1\"\n");
    const std::string made = host("c:\\work") + "/made";
    writeFile("c:\\xav\\bin\\RunNow.bat", "@echo off\r\nc:\\xav\\bin\\Maker " + made + "\r\n");
    // The test process gets umask 077 only around Start. A file created under that mask would have
    // no group bits, so the result below shows that the batch used the suite group's umask
    // instead.
    const mode_t old = ::umask(077);
    kv::process::StartInfo info;
    // The bare name is found in the working folder, as the scheduler starts it.
    info.commandLine = "RunNow.bat";
    info.workingFolder = "c:\\xav\\bin";
    info.suspended = true;
    info.shareWithSuiteGroup = true;
    kv::process::CProcess batch;
    const kv::process::Result started = batch.Start(info);
    ::umask(old);
    ASSERT_TRUE(started) << started.text;
    int exitCode = -1;
    // While the batch is suspended, a 200 ms wait times out and the file has not been made yet.
    EXPECT_FALSE(batch.Wait(std::chrono::milliseconds(200), exitCode));
    EXPECT_FALSE(std::filesystem::exists(made));
    ASSERT_TRUE(batch.Resume());
    EXPECT_EQ(batch.Wait(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    // touch creates with 0666 masked by the umask. 0660 therefore means the group kept read and
    // write while others got nothing.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

} // namespace
