// Which files the process layer starts: a program file that is there but
// may not be run (another account's, writable by others, not executable,
// not a file) is refused with an error line, and the search never goes on
// to a file planted beside it under another extension or in a later folder.
#include "tests/platform/process/ProcessFixture.h"

#include "platform/process/BatchRunner.h"
#include "platform/process/Process.h"
#include "platform/process/ProgramFile.h"
#include "tests/support/OtherAccount.h"

#include "platform/fs/SafeFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kv::process::StartInfo;

// The process layer's log lines while it lives.
class LogLines {
public:
    LogLines() {
        kv::process::SetLogSink([this](const std::string& line) { m_lines.push_back(line); });
    }
    ~LogLines() { kv::process::SetLogSink({}); }
    std::string Text() const {
        std::string text;
        for (const std::string& line : m_lines)
            text += line + "\n";
        return text;
    }

private:
    std::vector<std::string> m_lines;
};

// The standard error of this process (and so of what it starts) goes to a
// file while it lives.
class ErrorsToFile {
public:
    explicit ErrorsToFile(const std::string& path) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~ErrorsToFile() {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

uid_t Nobody() {
    const struct passwd* pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

class ProgramFileTest : public kv::test::ProcessFixture {
protected:
    // A batch file beside the program that would leave a marker: whatever
    // happens to the program, this one must never run in its place.
    void PlantBatch(const std::string& suitePath) {
        writeFile(suitePath,
                  "@echo off\r\necho planted > " + host("c:\\work") + "/planted.txt\r\n");
        ::chmod(host(suitePath).c_str(), 0644);
    }
    bool PlantedRan() const { return exists("c:\\work\\planted.txt"); }
};

struct ProgramCase {
    const char* what;
    // Makes c:\xav\bin\Kavren.exe (a probe program, 0755, root's) into the case.
    std::function<bool(const std::string& host)> spoil;
    bool runs;
    const char* reason; // in the error line when refused
};

TEST_F(ProgramFileTest, OnlyTheInstallingAccountsUnchangeableProgramsRun) {
    const ProgramCase cases[] = {
        {"the installing account's, 0755", [](const std::string&) { return true; }, true, ""},
        {"another account's",
         [](const std::string& h) { return ::chown(h.c_str(), Nobody(), Nobody()) == 0; }, false,
         "owned by account "},
        {"group-writable", [](const std::string& h) { return ::chmod(h.c_str(), 0775) == 0; },
         false, "writable by its group"},
        {"writable by every account",
         [](const std::string& h) { return ::chmod(h.c_str(), 0757) == 0; }, false,
         "writable by other accounts"},
        {"not executable", [](const std::string& h) { return ::chmod(h.c_str(), 0644) == 0; },
         false, "not executable"},
        {"a folder",
         [](const std::string& h) {
             return ::unlink(h.c_str()) == 0 && ::mkdir(h.c_str(), 0755) == 0;
         },
         false, "not a file"},
        // A second name may stand where the group writes; root's files with
        // several names (a system's programs) only root changes.
        {"the installing account's, with a second name",
         [](const std::string& h) {
             const std::string root = std::filesystem::path(h).parent_path().parent_path();
             return ::chown(root.c_str(), Nobody(), Nobody()) == 0 &&
                    ::chown(h.c_str(), Nobody(), Nobody()) == 0 &&
                    ::link(h.c_str(), (root + "/second-name").c_str()) == 0;
         },
         false, "it has more than one name"},
        {"root's, with a second name",
         [](const std::string& h) {
             const std::string root = std::filesystem::path(h).parent_path().parent_path();
             return ::link(h.c_str(), (root + "/second-name").c_str()) == 0;
         },
         true, ""},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(host("c:\\xav\\bin"));
        std::filesystem::remove(host("c:\\xav\\second-name"));
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(host("c:\\xav").c_str(), 0, 0), 0);
        }
        std::filesystem::remove(host("c:\\work\\probe.txt"));
        makeFolder("c:\\xav\\bin");
        writeProbe("c:\\xav\\bin\\Kavren.exe");
        ::chmod(host("c:\\xav\\bin\\Kavren.exe").c_str(), 0755);
        PlantBatch("c:\\xav\\bin\\Kavren.bat");
        if (::geteuid() != 0 &&
            std::string(c.what).find("installing account's, with") != std::string::npos)
            continue;
        if (::geteuid() != 0 && std::string(c.what) == "another account's")
            continue; // only root can give a file away; CI runs as root
        ASSERT_TRUE(c.spoil(host("c:\\xav\\bin\\Kavren.exe")));

        LogLines log;
        StartInfo info;
        info.commandLine = "c:\\xav\\bin\\Kavren -site X";
        info.workingFolder = "c:\\work";
        int exitCode = -1;
        const kv::process::Result r = kv::process::RunAndWait(info, exitCode);
        EXPECT_FALSE(PlantedRan());
        if (c.runs) {
            EXPECT_TRUE(r) << r.text;
            EXPECT_EQ(probe().substr(0, 12), "args:-site X");
            EXPECT_EQ(log.Text().find("ERROR"), std::string::npos) << log.Text();
            continue;
        }
        EXPECT_EQ(r.error, 5) << r.text;
        // The reason, then the system's error text, set apart.
        EXPECT_TRUE(r.text.starts_with("c:\\xav\\bin\\Kavren.exe: " + std::string(c.reason)))
            << r.text;
        EXPECT_TRUE(r.text.ends_with(" - Access is denied.")) << r.text;
        EXPECT_FALSE(exists("c:\\work\\probe.txt"));
        EXPECT_NE(log.Text().find("ERROR - Program file [c:\\xav\\bin\\Kavren.exe] refused: " +
                                  std::string(c.reason)),
                  std::string::npos)
            << log.Text();
    }
}

TEST_F(ProgramFileTest, ABatchFileThatOthersMayChangeIsNotRun) {
    writeProgram("c:\\xav\\bin\\Kavren.exe", "touch " + host("c:\\work") + "/client.txt\n");
    writeFile("c:\\xav\\bin\\RunNow.bat", "@echo off\r\nc:\\xav\\bin\\Kavren\r\n");
    for (const mode_t mode : {0664, 0646, 0640}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(host("c:\\xav\\bin\\RunNow.bat").c_str(), mode), 0);
        LogLines log;
        int exitCode = -1;
        const kv::process::Result r =
            kv::process::RunBatchFile("c:\\xav\\bin\\RunNow.bat", exitCode);
        EXPECT_EQ(static_cast<bool>(r), mode == 0640) << r.text;
        EXPECT_EQ(exists("c:\\work\\client.txt"), mode == 0640);
        EXPECT_EQ(log.Text().find("ERROR - Program file [c:\\xav\\bin\\RunNow.bat] refused") !=
                      std::string::npos,
                  mode != 0640)
            << log.Text();
    }
}

TEST_F(ProgramFileTest, ABatchRunnerThatOthersMayChangeIsNotStarted) {
    InstallProgram(kv::test::BuildDir() + "/bin/KvBatch", "c:\\xav\\bin\\KvBatch");
    ::chmod(host("c:\\xav\\bin\\KvBatch").c_str(), 0775);
    ::setenv("KAVREN_BATCH", host("c:\\xav\\bin\\KvBatch").c_str(), 1);
    writeFile("c:\\xav\\bin\\Go.bat", "@echo off\r\n");
    LogLines log;
    int exitCode = -1;
    const kv::process::Result r = kv::process::RunBatchFile("c:\\xav\\bin\\Go.bat", exitCode);
    EXPECT_EQ(r.error, 5) << r.text;
    EXPECT_NE(log.Text().find("refused: writable by its group"), std::string::npos) << log.Text();
}

// As it was tried: the client replaced by a junk file without its execute
// bit and a batch file of the same name planted beside it; RunNow.bat, run
// through KvBatch, must not fall back to the planted file.
TEST_F(ProgramFileTest, RunNowDoesNotFallBackToAFilePlantedBesideASpoiledClient) {
    writeFile("c:\\xav\\bin\\Kavren.exe", "junk that is no program");
    ::chmod(host("c:\\xav\\bin\\Kavren.exe").c_str(), 0644);
    PlantBatch("c:\\xav\\bin\\Kavren.bat");
    writeFile("c:\\xav\\bin\\RunNow.bat", "@echo off\r\n"
                                          "set PATH=c:\\xav\\bin;%PATH%\r\n"
                                          "set MQSERVER=remote.access/TCP/localhost(1505)\r\n"
                                          "c:\\xav\\bin\\Kavren\r\n");
    ::chmod(host("c:\\xav\\bin\\RunNow.bat").c_str(), 0640);
    int exitCode = -1;
    {
        ErrorsToFile errors(host("c:\\work") + "/errors.txt");
        ASSERT_TRUE(
            kv::process::RunBatchFile("c:\\xav\\bin\\RunNow.bat", exitCode, "c:\\xav\\bin"));
    }
    EXPECT_FALSE(PlantedRan());
    EXPECT_NE(exitCode, 0);
    const std::string errors = readFile("c:\\work\\errors.txt");
    EXPECT_NE(
        errors.find("ERROR - Program file [c:\\xav\\bin\\Kavren.exe] refused: not executable"),
        std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Access is denied."), std::string::npos) << errors;
}

TEST_F(ProgramFileTest, ABareNameInTheBatchDoesNotGoOnToTheNextPathFolder) {
    makeFolder("c:\\first");
    makeFolder("c:\\second");
    writeFile("c:\\first\\Tool.exe", "#!/bin/sh\ntouch " + host("c:\\work") + "/first.txt\n");
    ::chmod(host("c:\\first\\Tool.exe").c_str(), 0777);
    writeProgram("c:\\second\\Tool.exe", "touch " + host("c:\\work") + "/second.txt\n");
    std::ostringstream out, err;
    LogLines log;
    kv::process::CBatchRunner runner(out, err);
    runner.RunText("@echo off\r\nset PATH=c:\\first;c:\\second\r\ncd \\work\r\nTool\r\n");
    EXPECT_EQ(runner.ErrorLevel(), 1);
    EXPECT_FALSE(exists("c:\\work\\first.txt"));
    EXPECT_FALSE(exists("c:\\work\\second.txt"));
    EXPECT_EQ(err.str(), "Access is denied.\n");
    EXPECT_NE(log.Text().find("ERROR - Program file [c:\\first\\Tool.exe] refused: writable by "
                              "its group"),
              std::string::npos)
        << log.Text();
}

TEST_F(ProgramFileTest, AnOrdinaryAccountRunsTheInstallersProgramsAndItsOwn) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    writeProgram("c:\\xav\\bin\\Kavren.exe", "exit 7\n");
    ::chmod(host("c:\\xav\\bin").c_str(), 0755);
    ::chmod(host("c:\\xav\\bin\\Kavren.exe").c_str(), 0755);
    makeFolder("c:\\mine");
    ::chown(host("c:\\mine").c_str(), Nobody(), Nobody());
    kv::test::OtherAccount::OpenPathTo(host("c:\\xav\\bin"));
    kv::test::OtherAccount::OpenPathTo(host("c:\\mine"));
    const int result = kv::test::OtherAccount::Run([&] {
        int exitCode = -1;
        StartInfo info;
        info.commandLine = "c:\\xav\\bin\\Kavren";
        if (!kv::process::RunAndWait(info, exitCode) || exitCode != 7)
            return 1;
        // Its own program, which nobody else may change: it could run it
        // anyway, the check takes nothing from it.
        if (!kv::fs::WriteFileSafely("c:\\mine\\Mine.exe", "#!/bin/sh\nexit 3\n", true, 0700))
            return 2;
        info.commandLine = "c:\\mine\\Mine.exe";
        if (!kv::process::RunAndWait(info, exitCode) || exitCode != 3)
            return 3;
        // The installing account is root here: it is not this account.
        return kv::process::IsInstallingAccount() ? 4 : 0;
    });
    EXPECT_EQ(result, 0);
}

} // namespace
