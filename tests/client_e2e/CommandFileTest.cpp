// The built Kavren obeys a command file that waits on the site's command
// queue: one client run builds a folder, downloads files into it and
// installs a new library from a distribution queue. A command file far
// beyond any real one, and one that a run began and could not finish, are
// set aside, and the files after them are still carried out.
#include "tests/support/ProgramRun.h"
#include "tests/support/QueueFixture.h"
#include "tests/support/TempDriveTree.h"

#include "common/Configuration.h"
#include "common/DateStamp.h"

#include "platform/fs/Files.h"
#include "platform/mq/Message.h"
#include "platform/mq/Queue.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class CommandFileTest : public kv::test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        if (IsSkipped())
            return;
        // The distribution queue and the configuration reports have fixed
        // names.
        useOwnVirtualHost();
        tree.Create();
        site = uniqueName("Site");
        cmdQueue = defineQueue("cmd");
        downloads = defineQueue("files");
        for (const char* fixed : {"dnv_html_configs", "dnv_xml_configs", kDistribution})
            admin().defineQueue(fixed);
        admin().defineQueue(site + ".aes");
        tree.makeFolder("c:\\results");
        tree.makeFolder("c:\\xav\\log");
        tree.makeFolder("c:\\xav\\config");

        CConfiguration config(CConfiguration::Build::Client);
        config.setPlainQueue(site.c_str());
        config.setCmdQueue(cmdQueue.c_str());
        config.setAuthQueue(defineQueue("auth").c_str());
        config.setServerCmdQueue(defineQueue("srv").c_str());
        config.setResultsFolder("c:\\results");
        config.setIP("127.0.0.1");
        config.setIP2("127.0.0.1");
        config.setDebugOptions(0xFF);
        config.write();
    }
    void TearDown() override {
        if (!IsSkipped())
            tree.Remove();
        QueueFixture::TearDown();
    }

    void Put(const std::string& queue, const std::string& data,
             std::optional<std::string> name = std::nullopt) {
        kv::mq::CQueue q(queue);
        q.setConnectionReference(admin());
        kv::mq::CMessage m;
        if (name)
            m.setApplicationIdData(*name);
        m.setData(data.data(), data.size());
        ASSERT_TRUE(q.put(m).ok()) << queue;
    }

    long Depth(const std::string& queue) {
        kv::mq::CQueue q(queue);
        q.setConnectionReference(admin());
        long depth = -1;
        q.currentDepth(depth);
        return depth;
    }

    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    // The log lines of the tasks at every element of a large file would run
    // to gigabytes: such runs log errors only, as a site does by default.
    void LogErrorsOnly() {
        CConfiguration config(CConfiguration::Build::Client);
        testing::internal::CaptureStdout(); // the reader's progress lines
        const bool read = config.read();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(read);
        config.clearDebugOptions();
        config.write();
    }

    std::string TodaysLog() {
        return tree.readFile("c:\\xav\\log\\Kavren." + CDateStamp::GetInstance()->DateText() +
                             ".txt");
    }

    std::vector<std::string> FilesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : kv::fs::FindFiles(folder + "\\*.*"))
            if (!e.directory)
                names.push_back(e.name);
        return names;
    }

    // Starts the client and ends it with SIGKILL as soon as `mark` exists;
    // true when it was killed so (false when it ended first).
    bool KillOnceExists(const std::string& mark) {
        const char* build = std::getenv("KAVREN_BUILD_DIR");
        const std::string program = std::string(build ? build : KAVREN_BUILD_DIR) + "/bin/Kavren";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (tree.exists(mark) || std::chrono::steady_clock::now() > give_up) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return WIFSIGNALED(status) && tree.exists(mark);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    static constexpr const char* kDistribution = "dnv_sw_kvtools.dll";
    kv::test::ScratchTree tree;
    std::string site, cmdQueue, downloads;
};

TEST_F(CommandFileTest, OneRunCarriesOutTheWaitingCommandFile) {
    Put(downloads, "first file", "first.txt");
    Put(downloads, "second file", "second.txt");
    Put(kDistribution, "library bytes", "kvtools.dll");
    Put(cmdQueue, "<?xml version=\"1.0\"?>\r\n<ServerCommands>\r\n"
                  "<BuildDirectory drive=\"C:\" path=\"\\pms\\drop\"/>\r\n"
                  "<DownLoadFile drive=\"C:\" path=\"\\pms\\drop\" queue=\"" +
                      downloads +
                      "\"/>\r\n"
                      "<FileUpgrade queue=\"" +
                      kDistribution + "\" method=\"BROWSE\"/>\r\n</ServerCommands>\r\n");
    // A second file in the same second, which must not overwrite the first.
    Put(cmdQueue, "<r><BuildDirectory drive=\"C:\" path=\"\\pms\\second\"/></r>");
    Put(cmdQueue, "garbage that is no XML");

    const kv::test::ProgramOutcome run = kv::test::RunProgram("Kavren", {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "\nCollect any waiting commands.\nChecking for commands\n"))
        << run.output;
    EXPECT_TRUE(Has(run.output, "[CMD Received] - c:\\xav\\xfer\\xml\\")) << run.output;
    EXPECT_TRUE(Has(run.output, "Exception during XML processing - ")) << run.output;
    EXPECT_TRUE(Has(run.output, "Command Processing Completed\n")) << run.output;

    EXPECT_EQ(tree.readFile("c:\\pms\\drop\\first.txt"), "first file");
    EXPECT_EQ(tree.readFile("c:\\pms\\drop\\second.txt"), "second file");
    EXPECT_TRUE(tree.exists("c:\\pms\\second"));
    EXPECT_EQ(tree.readFile("c:\\xav\\bin\\dll\\kvtools.dll"), "library bytes");
    EXPECT_FALSE(tree.exists("c:\\xav\\upgrade\\kvtools.dll"));
    EXPECT_EQ(Depth(cmdQueue), 0);
    EXPECT_EQ(Depth(downloads), 0);
    EXPECT_EQ(Depth(kDistribution), 1); // browsed, not taken

    // Every command file ran once and is gone.
    EXPECT_TRUE(tree.exists("c:\\xav\\xfer\\xml"));
    EXPECT_TRUE(kv::fs::FindFiles("c:\\xav\\xfer\\xml\\*.xml").empty());
    size_t files = 0;
    for (size_t at = run.output.find("Process Command File ["); at != std::string::npos;
         at = run.output.find("Process Command File [", at + 1))
        ++files;
    EXPECT_EQ(files, 3u) << run.output;
    // Nothing was set aside, nothing is left underway.
    EXPECT_TRUE(FilesIn("c:\\xav\\xfer\\xml\\underway").empty());
    EXPECT_FALSE(tree.exists("c:\\xav\\xfer\\xml\\aside"));
}

// A folder command the client refuses is in the log with its folder, also
// where the log keeps errors only.
TEST_F(CommandFileTest, ARefusedFolderCommandIsInTheLogWithItsFolder) {
    LogErrorsOnly();
    Put(cmdQueue, "<r><BuildDirectory drive=\"C:\" path=\"\\xav\\bin\\x\"/></r>");
    const kv::test::ProgramOutcome run = kv::test::RunProgram("Kavren", {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(tree.exists("c:\\xav\\bin\\x"));
    EXPECT_TRUE(Has(TodaysLog(),
                    "|ERROR |Folder [\\xav\\bin\\x] holds the suite's own files - not created\r\n"))
        << TodaysLog();
}

TEST_F(CommandFileTest, AFileOfAHundredThousandElementsIsSetAsideAndTheNextOneRuns) {
    LogErrorsOnly();
    std::string huge = "<?xml version=\"1.0\"?>\r\n<ServerCommands>\r\n";
    for (int i = 0; i < 100000; ++i)
        huge += "<BuildDirectory drive=\"C:\" path=\"\\b" + std::to_string(i) + "\"/>\r\n";
    huge += "</ServerCommands>\r\n";
    Put(cmdQueue, huge);
    Put(cmdQueue, "<r><BuildDirectory drive=\"C:\" path=\"\\pms\\after\"/></r>");

    // Without the limit the dispatch would run for hours with the log quiet;
    // a short watchdog makes that fail in half a minute.
    const kv::test::ProgramOutcome run = kv::test::RunProgram(
        "Kavren", {}, {{"KAVREN_WATCHDOG_POLL_MS", "100"}, {"KAVREN_WATCHDOG_POLLS", "300"}});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "Closing Down\n")) << run.output;
    EXPECT_TRUE(tree.exists("c:\\pms\\after"));
    EXPECT_FALSE(tree.exists("c:\\b0"));
    EXPECT_FALSE(tree.exists("c:\\b99999"));

    const std::vector<std::string> aside = FilesIn("c:\\xav\\xfer\\xml\\aside");
    ASSERT_EQ(aside.size(), 1u) << run.output;
    EXPECT_EQ(tree.readFile("c:\\xav\\xfer\\xml\\aside\\" + aside[0]), huge);
    EXPECT_TRUE(Has(TodaysLog(), "|ERROR |Command file [" + aside[0] +
                                     "] is larger than 1048576 bytes - refused and set aside as "
                                     "[c:\\xav\\xfer\\xml\\aside\\" +
                                     aside[0] + "]\r\n"))
        << TodaysLog();
    EXPECT_TRUE(kv::fs::FindFiles("c:\\xav\\xfer\\xml\\*.xml").empty());
    EXPECT_EQ(Depth(cmdQueue), 0);
}

TEST_F(CommandFileTest, AFileThatARunCouldNotFinishIsSetAsideAtTheNextStart) {
    LogErrorsOnly();
    // Within the limits, and long enough in the dispatch to be killed there.
    std::string slow = "<ServerCommands>";
    for (int i = 0; i < 1500; ++i)
        slow += "<BuildDirectory drive=\"C:\" path=\"\\pms\\slow\"/>";
    slow += "</ServerCommands>";
    tree.writeFile("c:\\xav\\xfer\\xml\\slow.xml", slow);
    Put(cmdQueue, "<r><BuildDirectory drive=\"C:\" path=\"\\pms\\before\"/></r>");

    ASSERT_TRUE(KillOnceExists("c:\\xav\\xfer\\xml\\underway\\slow.xml"))
        << "the file was never marked as underway";
    EXPECT_TRUE(tree.exists("c:\\pms\\before")); // collected files sort before it
    std::filesystem::remove_all(tree.host("c:\\pms\\slow"));

    // The next run: the file is set aside, not carried out again, and the
    // others of the folder run.
    tree.writeFile("c:\\xav\\xfer\\xml\\waiting.xml",
                   "<r><BuildDirectory drive=\"C:\" path=\"\\pms\\waiting\"/></r>");
    Put(cmdQueue, "<r><BuildDirectory drive=\"C:\" path=\"\\pms\\after\"/></r>");
    const kv::test::ProgramOutcome run = kv::test::RunProgram("Kavren", {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string text = "Command file [slow.xml] did not finish in an earlier run - "
                             "set aside as [c:\\xav\\xfer\\xml\\aside\\slow.xml]";
    EXPECT_TRUE(Has(TodaysLog(), "|ERROR |" + text + "\r\n")) << TodaysLog();
    EXPECT_TRUE(Has(run.output, "ERROR - " + text + "\n")) << run.output;
    EXPECT_FALSE(Has(run.output, "Process Command File [slow.xml]")) << run.output;
    EXPECT_FALSE(tree.exists("c:\\pms\\slow"));
    EXPECT_EQ(tree.readFile("c:\\xav\\xfer\\xml\\aside\\slow.xml"), slow);
    EXPECT_TRUE(tree.exists("c:\\pms\\waiting"));
    EXPECT_TRUE(tree.exists("c:\\pms\\after"));
    EXPECT_TRUE(FilesIn("c:\\xav\\xfer\\xml\\underway").empty());
    EXPECT_TRUE(kv::fs::FindFiles("c:\\xav\\xfer\\xml\\*.xml").empty());

    // Set aside once: a later run leaves it there and says nothing more.
    const kv::test::ProgramOutcome later = kv::test::RunProgram("Kavren", {});
    EXPECT_EQ(later.exitCode, 0) << later.output;
    EXPECT_FALSE(Has(later.output, "slow.xml")) << later.output;
    EXPECT_EQ(tree.readFile("c:\\xav\\xfer\\xml\\aside\\slow.xml"), slow);
}

} // namespace
