// Starting programs by suite path: resolution, arguments, environment,
// working folder, suspended start, waiting and the failures callers log.
#include "tests/platform/process/ProcessFixture.h"

#include "platform/process/CommandLine.h"
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

using kv::process::CProcess;
using kv::process::StartInfo;

// Each test here inherits the fixture's SetUp, which sets KAVREN_BATCH to the built batch runner
// and makes c:\xav\bin and c:\work in the scratch tree.
class ProcessTest : public kv::test::ProcessFixture {};

TEST(CommandLineTest, SplitsAsTheOtherPlatformDoes) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"c:\\xav\\bin\\Kavren", {"c:\\xav\\bin\\Kavren"}},
        {"  prog  a\tb  ", {"prog", "a", "b"}},
        {"\"c:\\Program Files\\x.exe\" -site \"A B\"", {"c:\\Program Files\\x.exe", "-site", "A B"}},
        {"a \"\" b", {"a", "", "b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\"b", {"a\"b"}},
        {"c:\\dir\\ x", {"c:\\dir\\", "x"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(kv::process::SplitCommandLine(c.line), c.words);
    }
    // Each word must come back alone and unchanged after QuoteWord, including the empty word, an
    // embedded quote and a trailing backslash that sits just before any closing quote.
    for (const std::string word : {"plain", "two words", "", "q\"uote", "end\\", "sp ace\\"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(kv::process::SplitCommandLine(kv::process::QuoteWord(word)),
                  std::vector<std::string>{word});
    }
}

TEST_F(ProcessTest, StartsBySuitePathWithArgumentsEnvironmentAndFolder) {
    writeProbe("c:\\xav\\bin\\Probe.exe");
    StartInfo info;
    // Another case, no extension: the drive tree and the .exe rule find it.
    info.commandLine = "C:\\XAV\\BIN\\probe -site \"A B\"";
    info.workingFolder = "c:\\work";
    info.environment = {{"MQSERVER", "remote.access/TCP/127.0.0.1(1505)"}, {"PROBE_EXIT", "3"}};
    int exitCode = -1;
    // PROBE_EXIT=3 makes the probe end with 3, so the exit code proves the environment reached the
    // child.
    ASSERT_TRUE(kv::process::RunAndWait(info, exitCode));
    EXPECT_EQ(exitCode, 3);
    // The probe echoes $*, so the quoted "A B" arrives as one argument but prints as A B; cwd is
    // the host path of c:\work.
    EXPECT_EQ(probe(), "args:-site A B\ncwd:" + host("c:\\work") +
                           "\nmq:remote.access/TCP/127.0.0.1(1505)\n");
}

TEST_F(ProcessTest, AnEmptyValueRemovesAVariable) {
    ::setenv("MQSERVER", "inherited", 1);
    writeProbe("c:\\xav\\bin\\Probe.exe");
    StartInfo info;
    info.commandLine = "c:\\xav\\bin\\Probe.exe";
    int exitCode = -1;
    ASSERT_TRUE(kv::process::RunAndWait(info, exitCode));
    // The first run inherits MQSERVER=inherited; this second run removes it. probe.txt is appended
    // by both runs, so both lines are looked for.
    info.environment = {{"MQSERVER", ""}};
    ASSERT_TRUE(kv::process::RunAndWait(info, exitCode));
    ::unsetenv("MQSERVER");
    EXPECT_NE(probe().find("mq:inherited\n"), std::string::npos);
    EXPECT_NE(probe().find("mq:\n"), std::string::npos);
}

TEST_F(ProcessTest, ABareNameIsFoundInTheWorkingFolder) {
    writeProbe("c:\\work\\Tool.exe");
    StartInfo info;
    info.commandLine = "tool x";
    info.workingFolder = "c:\\work";
    int exitCode = -1;
    ASSERT_TRUE(kv::process::RunAndWait(info, exitCode));
    EXPECT_EQ(exitCode, 0);
    // Only the first line is compared, since cwd and mq lines follow.
    EXPECT_EQ(probe().substr(0, 7), "args:x\n");
}

TEST_F(ProcessTest, FailuresComeBackWithTheirErrorNumbers) {
    writeFile("c:\\xav\\bin\\Plain.exe", "not a program");
    writeProbe("c:\\xav\\bin\\Probe.exe");
    struct Case {
        const char* commandLine;
        const char* folder;
        long error;
    };
    // A missing file, a missing folder and an empty command line give 2; a file that is no program
    // and a folder give 5; a working folder that does not exist gives 267.
    const Case cases[] = {
        {"c:\\xav\\bin\\Missing", "", 2},
        {"c:\\nowhere\\Probe.exe", "", 2},
        {"", "", 2},
        {"c:\\xav\\bin\\Plain.exe", "", 5},
        {"c:\\xav\\bin", "", 5},
        {"c:\\xav\\bin\\Probe.exe", "c:\\no\\such\\folder", 267},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        StartInfo info;
        info.commandLine = c.commandLine;
        info.workingFolder = c.folder;
        CProcess child;
        const kv::process::Result r = child.Start(info);
        EXPECT_EQ(r.error, c.error) << r.text;
        EXPECT_FALSE(r.text.empty());
        // A failed Start leaves no child, and Wait on it answers -1 at once.
        EXPECT_FALSE(child.IsStarted());
        EXPECT_EQ(child.Wait(), -1);
    }
    // No case got as far as running the probe, so it never wrote its file.
    EXPECT_FALSE(exists("c:\\work\\probe.txt"));
}

TEST_F(ProcessTest, ASuspendedChildRunsOnlyAfterResume) {
    writeProbe("c:\\xav\\bin\\Probe.exe");
    StartInfo info;
    info.commandLine = "c:\\xav\\bin\\Probe.exe held";
    info.suspended = true;
    CProcess child;
    ASSERT_TRUE(child.Start(info));
    ASSERT_TRUE(child.IsStarted());
    int exitCode = 0;
    // The 200 ms wait times out and the probe file is absent, showing the held child ran nothing.
    EXPECT_FALSE(child.Wait(std::chrono::milliseconds(200), exitCode));
    EXPECT_FALSE(exists("c:\\work\\probe.txt"));
    ASSERT_TRUE(child.Resume());
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(probe().substr(0, 10), "args:held\n");
    // Waiting again gives the same answer.
    EXPECT_TRUE(child.Wait(std::chrono::milliseconds(0), exitCode));
    EXPECT_EQ(exitCode, 0);
}

TEST_F(ProcessTest, ASuspendedChildNobodyResumesIsEnded) {
    writeProbe("c:\\xav\\bin\\Probe.exe");
    StartInfo info;
    info.commandLine = "c:\\xav\\bin\\Probe.exe";
    info.suspended = true;
    int pid = 0;
    {
        CProcess child;
        ASSERT_TRUE(child.Start(info));
        // The id is taken before the CProcess goes out of scope, because the object is gone by the
        // check.
        pid = child.Id();
    }
    // kill with signal 0 only tests for the process; it still succeeds on an unreaped child, so
    // failing here means the destructor both ended and reaped the never-resumed child.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_FALSE(exists("c:\\work\\probe.txt"));
}

TEST_F(ProcessTest, AChildLeftRunningIsNotWaitedFor) {
    // exec makes sleep replace the shell, so Terminate hits the sleeping process itself.
    writeProgram("c:\\xav\\bin\\Slow.exe", "exec sleep 30\n");
    StartInfo info;
    info.commandLine = "c:\\xav\\bin\\Slow";
    CProcess child;
    ASSERT_TRUE(child.Start(info));
    int exitCode = 0;
    EXPECT_FALSE(child.Wait(std::chrono::milliseconds(50), exitCode));
    child.Terminate();
    // A child ended by a signal reports 128 plus the signal number, 137 for SIGKILL, as a shell
    // does.
    EXPECT_EQ(child.Wait(), 128 + SIGKILL);
}

// A child with a group of its own is ended together with what it started
// (a batch file and its client); without one only the child itself goes.
TEST_F(ProcessTest, TerminatingTheGroupEndsWhatTheChildStarted) {
    const std::string work = host("c:\\work");
    // The grandchild's pid goes to a .tmp file and is then renamed, so the polling loop never
    // reads a half-written .pid file.
    writeProgram("c:\\xav\\bin\\Parent.exe", "sleep 30 &\necho $! > \"" + work +
                                                 "/$1.tmp\"\nmv \"" + work + "/$1.tmp\" \"" + work +
                                                 "/$1.pid\"\nwait\n");
    // A grandchild counts as ended when its /proc stat is gone or shows state Z.
    const auto ended = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        return !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
    };
    for (const bool group : {true, false}) {
        SCOPED_TRACE(group);
        const std::string name = group ? "grouped" : "alone";
        StartInfo info;
        info.commandLine = "c:\\xav\\bin\\Parent.exe " + name;
        info.ownProcessGroup = group;
        CProcess child;
        ASSERT_TRUE(child.Start(info));
        const std::string pidFile = "c:\\work\\" + name + ".pid";
        // Polls for the pid file up to 500 times 10 ms, about 5 seconds.
        for (int i = 0; i < 500 && !exists(pidFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const pid_t grandchild = static_cast<pid_t>(std::stol(readFile(pidFile)));
        // With its own group the child leads it (pgid equals its pid); otherwise it stays in the
        // test's group.
        EXPECT_EQ(::getpgid(child.Id()), group ? child.Id() : ::getpgrp());
        child.TerminateGroup();
        EXPECT_EQ(child.Wait(), 128 + SIGKILL);
        bool gone = false;
        // Grouped, the grandchild gets up to 5 seconds to end; alone, only 200 ms, and it is
        // expected to survive.
        for (int i = 0; i < (group ? 500 : 20) && !(gone = ended(grandchild)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(gone, group);
        ::kill(grandchild, SIGKILL);
    }
}

TEST_F(ProcessTest, SharingWithTheSuiteGroupSetsTheChildsUmask) {
    writeProgram("c:\\xav\\bin\\Maker.exe", "touch \"$1\"\n");
    // A umask of 077 alone would give touch's new file 0600; sharing must yield 0660, so the
    // child's umask changes.
    const mode_t old = ::umask(077);
    for (bool share : {false, true}) {
        SCOPED_TRACE(share);
        const std::string file = host("c:\\work") + (share ? "/shared" : "/private");
        StartInfo info;
        info.commandLine = "c:\\xav\\bin\\Maker.exe " + file;
        info.shareWithSuiteGroup = share;
        int exitCode = -1;
        ASSERT_TRUE(kv::process::RunAndWait(info, exitCode));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, share ? 0660u : 0600u);
    }
    ::umask(old);
}

TEST_F(ProcessTest, WindowModesAreAcceptedAndLogged) {
    writeProbe("c:\\xav\\bin\\Probe.exe");
    std::vector<std::string> lines;
    // Every start is logged through the sink; the lambda captures the local vector.
    kv::process::SetLogSink([&](const std::string& line) { lines.push_back(line); });
    for (auto mode : {kv::process::WindowMode::Hidden, kv::process::WindowMode::Minimised,
                      kv::process::WindowMode::Default}) {
        StartInfo info;
        info.commandLine = "c:\\xav\\bin\\Probe.exe";
        info.window = mode;
        int exitCode = -1;
        ASSERT_TRUE(kv::process::RunAndWait(info, exitCode));
    }
    // The sink is cleared before lines leaves scope, so no later start writes into a dead vector.
    kv::process::SetLogSink({});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("window hidden"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("window minimised"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("window default"), std::string::npos) << lines[2];
}

TEST_F(ProcessTest, ABatchFileNeedsTheBatchRunner) {
    writeFile("c:\\xav\\bin\\Go.bat", "@echo off\r\n");
    ::setenv("KAVREN_BATCH", host("c:\\xav\\bin\\KvBatch").c_str(), 1);
    int exitCode = -1;
    const kv::process::Result r = kv::process::RunBatchFile("c:\\xav\\bin\\Go.bat", exitCode);
    // The failure is 2 and its text names the batch runner.
    EXPECT_EQ(r.error, 2);
    EXPECT_NE(r.text.find("batch runner"), std::string::npos) << r.text;
}

} // namespace
