// Whole runs of the built Kavren against what the laboratory's side may
// send: a command file that moves the result folders into the suite's own
// folders, then results named as the suite's programs. Nothing of it may
// reach the suite's folders, and no result may be lost on the way.
#include "tests/lab/LabMessages.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/QueueFixture.h"
#include "tests/support/TempDriveTree.h"

#include "common/Configuration.h"
#include "common/DateStamp.h"

#include "platform/fs/Files.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <unistd.h>

namespace {

using kv::test::MakeAESMessage;
using kv::test::MakePitResult;
using kv::test::ProgramOutcome;

// A fixture with a scratch drive tree that holds the suite's programs in c:\xav\bin, plus a
// virtual host and queues of its own, so that each test can write a configuration, put messages
// and run the client. Afterwards it compares folders by name and bytes.
class ConfinedFilingRunTest : public kv::test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        // A fatal failure in the base set-up stops here, so nothing is built on a fixture that is
        // only half made.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The configuration report goes to fixed queue names.
        useOwnVirtualHost();
        for (const char* fixed : {"dnv_html_configs", "dnv_xml_configs"})
            admin().defineQueue(fixed);
        tree.Create();
        for (const char* f : {"c:\\results", "c:\\copy1", "c:\\xav\\config", "c:\\xav\\log",
                              "c:\\xav\\security", "c:\\xav\\upgrade", "c:\\elsewhere"})
            tree.makeFolder(f);
        // The suite's programs as an installation leaves them.
        for (const auto& [name, bytes] : kPrograms)
            tree.writeFile("c:\\xav\\bin\\" + name, bytes);
        // The site is cut to 30 characters, so the key text site + "AK" has exactly 32: AESKeyText
        // then neither cuts it nor fills it with '0'.
        site = uniqueName("S").substr(0, 30);
        aesQueue = site + ".aes";
        ASSERT_TRUE(admin().defineQueue(aesQueue, -1).ok());
        cmdQueue = defineQueue("cmd");
        serverQueue = defineQueue("srv");
        authQueue = defineQueue("auth");
    }
    void TearDown() override {
        if (!IsSkipped())
            tree.Remove();
        QueueFixture::TearDown();
    }

    // Builds the baseline client configuration. `adjust` runs last before the write, so it can
    // override any one setting; with no `adjust`, the baseline is used to mend a refused
    // configuration.
    void WriteConfig(const std::function<void(CConfiguration&)>& adjust = {}) {
        CConfiguration c(CConfiguration::Build::Client);
        c.setPlainQueue(site.c_str());
        c.setCmdQueue(cmdQueue.c_str());
        c.setAuthQueue(authQueue.c_str());
        c.setServerCmdQueue(serverQueue.c_str());
        c.setAESKeyID(kKeyId);
        c.setResultsFolder("c:\\results");
        c.setCopy2Folder(1, "c:\\copy1");
        c.setPitAckState("no");
        c.setIP("127.0.0.1");
        c.setIP2("127.0.0.1");
        c.setDebugOptions(0xFF);
        if (adjust)
            adjust(c);
        c.write();
    }

    // The plain text is encrypted with the key text of a first attempt (site then key id), and
    // `name` becomes the application identity that the client files the result under.
    void PutResult(const std::string& plain, const std::string& name) {
        ASSERT_TRUE(
            kv::test::PutLabMessage(admin(), aesQueue, MakeAESMessage(plain, site + kKeyId), name));
    }

    // EXPECT rather than ASSERT, so a bad exit code is reported and the output is still returned
    // for the checks that follow.
    ProgramOutcome Run() {
        ProgramOutcome run = kv::test::RunProgram("Kavren", {});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return run;
    }

    std::string Log() {
        return tree.readFile("c:\\xav\\log\\Kavren." + CDateStamp::GetInstance()->DateText() +
                             ".txt");
    }

    // The files of a folder with their bytes.
    std::map<std::string, std::string> FilesOf(const std::string& folder) {
        std::map<std::string, std::string> files;
        for (const auto& e : kv::fs::FindFiles(folder + "\\*.*"))
            if (!e.directory)
                files[e.name] = tree.readFile(folder + "\\" + e.name);
        return files;
    }

    // Map equality, so any program that is added, removed or altered in c:\xav\bin fails this.
    void ExpectProgramsUntouched() { EXPECT_EQ(FilesOf("c:\\xav\\bin"), kPrograms); }

    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    static constexpr const char* kKeyId = "AK";
    // "Kavren.exe" is among the programs, so a result named Kavren.exe would overwrite it if it
    // were filed here.
    static inline const std::map<std::string, std::string> kPrograms{
        {"Kavren", "the client"},
        {"Kavren.exe", "the client, as the batch file names it"},
        {"KvScheduler", "the scheduler"},
    };
    kv::test::ScratchTree tree;
    std::string site, aesQueue, cmdQueue, serverQueue, authQueue;
};

// The attack as it was tried: the folders moved by a command file, then two
// results of no known kind named as the client and as a batch file.
TEST_F(ConfinedFilingRunTest, ACommandFileCannotMoveResultsIntoTheProgramFolder) {
    WriteConfig();
    const std::string configFile = tree.readFile("c:\\xav\\config\\KavrenConfig.xml");
    ASSERT_FALSE(configFile.empty());

    // Each entry moves a folder setting into a suite folder. Additional is given only for
    // CopyFolder, and the upgrade folder is written in mixed case.
    const struct {
        const char* command;
        const char* folder;
        const char* additional;
    } moves[] = {
        {"CopyFolder", "c:\\xav\\bin", "2"},
        {"ResultsFolder", "c:\\xav\\bin", nullptr},
        {"CopyFolder", "C:\\XAV\\Upgrade", "3"},
        {"ResultsFolder", "c:\\xav\\config", nullptr},
        {"DIResultsFolder", "c:\\xav\\security", nullptr},
        {"CopyFolder", "c:\\xav\\xfer\\xml", "4"},
        {"BackUpFolder", "c:\\xav\\bin", nullptr},
    };
    std::string commands = "<?xml version=\"1.0\"?>\r\n<ServerCommands>\r\n";
    for (const auto& m : moves)
        commands += std::string("<RemoteCommand Command=\"") + m.command + "\" Parameter=\"" +
                    m.folder + "\"" +
                    (m.additional ? std::string(" Additional=\"") + m.additional + "\"" : "") +
                    "/>\r\n";
    commands += "</ServerCommands>\r\n";
    ASSERT_TRUE(kv::test::PutLabMessage(admin(), cmdQueue, commands));
    Run();

    const std::string log = Log();
    // Every move must be refused on its own, and the log names the folder exactly as it was sent
    // and the command that was not changed.
    for (const auto& m : moves)
        EXPECT_TRUE(Has(log, std::string("|ERROR |Folder [") + m.folder +
                                 "] holds the suite's own files - " + m.command + " not changed"))
            << m.command << " " << m.folder;
    // Unchanged configuration bytes show that none of the moves was written back.
    EXPECT_EQ(tree.readFile("c:\\xav\\config\\KavrenConfig.xml"), configFile);

    const std::string program = "MZ\x90 not really a program";
    const std::string batch = "@echo off\r\nrem what would run as root\r\n";
    PutResult(program, "Kavren.exe");
    PutResult(batch, "Kavren.bat");
    PutResult(program, "..\\bin\\Kavren");
    const ProgramOutcome second = Run();

    ExpectProgramsUntouched();
    EXPECT_TRUE(FilesOf("c:\\xav\\upgrade").empty());
    EXPECT_TRUE(FilesOf("c:\\xav\\security").empty());
    // Every result in its allowed places, none left behind on the queue.
    EXPECT_EQ(depthOf(aesQueue), 0);
    // Three results were put, so each allowed folder must hold exactly three files with the bytes
    // that were sent: no result is lost and none lands elsewhere.
    for (const char* folder : {"c:\\results", "c:\\copy1"}) {
        SCOPED_TRACE(folder);
        const auto filed = FilesOf(folder);
        EXPECT_EQ(filed.size(), 3u) << second.output;
        EXPECT_EQ(filed.count("Kavren.exe") ? filed.at("Kavren.exe") : "", program);
        EXPECT_EQ(filed.count("Kavren.bat") ? filed.at("Kavren.bat") : "", batch);
        EXPECT_EQ(filed.count(".._bin_Kavren") ? filed.at(".._bin_Kavren") : "", program);
    }
}

// A configuration that names a suite folder, whoever wrote it: each result
// is reported and stays on its queue until the configuration is mended,
// and then it is filed.
TEST_F(ConfinedFilingRunTest, AConfiguredSuiteFolderLeavesTheResultsOnTheQueue) {
    // c:\elsewhere\programs becomes a link to c:\xav\bin, so the third case names the program
    // folder by another path.
    ASSERT_EQ(
        ::symlink(tree.host("c:\\xav\\bin").c_str(), tree.host("c:\\elsewhere\\programs").c_str()),
        0);
    const struct {
        const char* what;
        std::function<void(CConfiguration&)> adjust;
        const char* folder;
    } cases[] = {
        {"results folder", [](CConfiguration& c) { c.setResultsFolder("c:\\xav\\bin"); },
         "c:\\xav\\bin"},
        {"copy folder", [](CConfiguration& c) { c.setCopy2Folder(2, "C:\\XAV\\Bin"); },
         "C:\\XAV\\Bin"},
        {"a link to the program folder",
         [](CConfiguration& c) { c.setResultsFolder("c:\\elsewhere\\programs"); },
         "c:\\elsewhere\\programs"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteConfig(c.adjust);
        // The run numbers are 1000, 1001 and 1002, one per case, so each case's PIT file is new.
        // For 1000 the mended run must file c:\results\path1000.pit, not its message name
        // R1000.pit.
        const std::string number = std::to_string(1000 + run++);
        PutResult(MakePitResult(number, site), "R" + number + ".pit");
        PutResult("@echo off\r\n", "Kavren.bat");
        const ProgramOutcome refused = Run();

        // The text carries the folder as configured, for example "C:\XAV\Bin" in the copy folder
        // case.
        const std::string text = std::string("Folder [") + c.folder +
                                 "] holds the suite's own files - no result is filed there";
        EXPECT_TRUE(Has(refused.output, "ERROR - " + text + "\n")) << refused.output;
        EXPECT_TRUE(Has(Log(), "|ERROR |" + text + "\r\n"));
        EXPECT_TRUE(Has(refused.output, "not filed - left on the queue for the next run"));
        // Both messages put in this case are still on the queue: the PIT result and Kavren.bat.
        EXPECT_EQ(depthOf(aesQueue), 2);
        ExpectProgramsUntouched();
        EXPECT_TRUE(FilesOf("c:\\results").empty());
        EXPECT_TRUE(FilesOf("c:\\copy1").empty());

        // The baseline configuration again; the next run must take both waiting results off the
        // queue and file them.
        WriteConfig();
        Run();
        EXPECT_EQ(depthOf(aesQueue), 0);
        EXPECT_TRUE(tree.exists("c:\\results\\path" + number + ".pit"));
        EXPECT_EQ(tree.readFile("c:\\results\\Kavren.bat"), "@echo off\r\n");
        ExpectProgramsUntouched();
        // Empties the results and copy folders, so that the next case's emptiness checks start
        // from empty folders.
        for (const char* folder : {"c:\\results", "c:\\copy1"})
            for (const auto& [name, bytes] : FilesOf(folder))
                kv::fs::DeleteFile(std::string(folder) + "\\" + name);
    }
}

} // namespace
