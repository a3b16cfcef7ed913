// Command files without the broker: parsing, dispatch by element name, the
// folder task, the names that messages may give files, and the install
// step of upgrades.
#include "client/DownLoadFile.h"
#include "client/FactoryMaker.h"
#include "client/RemoteUpgrade.h"
#include "client/SAXHandler.h"
#include "client/XMLCmdProcessing.h"
#include "common/DataFile.h"
#include "common/XmlParser.h"
#include "tests/support/LogFixture.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/process/Process.h"
#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each Run overwrites the same cmd.xml in the command folder, so a test that calls it in a loop
// checks every document alone, while the folders it made and the log carry over from call to call;
// console keeps the output of the latest Run only.
class CommandDispatchTest : public kv::test::LogFixture {
protected:
    // Runs a command file as the command processing does, without its queue
    // connection: DOM parse, then the SAX parse that dispatches. The console
    // output goes to `console`.
    bool Run(const std::string& xml) {
        writeFile("c:\\xav\\xfer\\xml\\cmd.xml", xml);
        CDataFile file("c:\\xav\\xfer\\xml", "cmd.xml");
        // Capture starts before the handler exists and the inner block ends the handler's life
        // before the flush, so output from its whole lifetime lands in console.
        testing::internal::CaptureStdout();
        bool ok = false;
        {
            SAXHandler handler;
            // The && means a document that fails the DOM parse never reaches the SAX parse, so
            // none of its elements is dispatched; either failure leaves ok false.
            ok = handler.makeDocument(file) &&
                 CXmlParser::ParseSaxFile(file.getPathFile(), handler).ok;
        }
        std::fflush(stdout);
        console = testing::internal::GetCapturedStdout();
        return ok;
    }

    // std::count compares whole messages, so a log message that merely contains the text is not
    // counted.
    int count(const std::string& message) const {
        const auto m = logMessages();
        return static_cast<int>(std::count(m.begin(), m.end(), message));
    }

    std::string console;
};

// Names must match in case and in full: each differently cased spelling, the root element's name
// "Commands" and the empty name all give nullptr, and the lowercase one is also logged as
// unsupported.
TEST_F(CommandDispatchTest, FactoryKnowsTheCommandNamesExactly) {
    CFactoryMaker factory;
    for (const char* name : {"BuildDirectory", "DownLoadFile", "FileUpgrade"})
        EXPECT_NE(factory.MakeInstance(name), nullptr) << name;
    for (const char* name : {"builddirectory", "BUILDDIRECTORY", "Downloadfile", "Commands", ""})
        EXPECT_EQ(factory.MakeInstance(name), nullptr) << name;
    EXPECT_TRUE(logHas("WARNING - Unsupported XML command [builddirectory]"));
    EXPECT_TRUE(logHas("MakeInstance FileUpgrade"));
}

// With c:\temp\one made beforehand, the path splits into temp, one and two: the first two exist,
// giving exactly two "Path already exists" lines, and only two is created; the current directory
// is left at the deepest level.
TEST_F(CommandDispatchTest, BuildDirectoryMakesTheMissingLevelsAndEndsInTheDeepest) {
    makeFolder("c:\\temp\\one");
    ASSERT_TRUE(Run("<Commands><BuildDirectory drive=\"C:\" PATH=\"\\temp\\one\\two\\\"/>"
                    "</Commands>"));
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\temp\\one\\two"));
    EXPECT_EQ(count("Path already exists"), 2);
    EXPECT_TRUE(logHas("two created"));
    EXPECT_TRUE(logHas("Drive changed to C:"));
    EXPECT_EQ(kv::fs::CurrentDirectory(), "c:\\temp\\one\\two");
    // The root element names no task; the command element runs once.
    EXPECT_TRUE(logHas("WARNING - Unsupported XML command [Commands]"));
    EXPECT_EQ(count("CBuildDirectory() - EXEC"), 1);
    EXPECT_TRUE(logHas("ELEMENT [BuildDirectory]  Attributes [2]"));
    EXPECT_TRUE(logHas("PATH = \\temp\\one\\two\\"));
}

// Without a leading backslash the first level is dropped, so "skipped\kept\deeper" makes
// c:\kept\deeper and never c:\skipped, while "\a\\b" collapses its doubled backslash to make
// c:\a\b.
TEST_F(CommandDispatchTest, PathsWithoutLeadingBackslashOrWithDoubledOnes) {
    struct Case {
        const char* path;
        const char* made;
    } cases[] = {
        {"single", "c:\\single"},
        {"skipped\\kept\\deeper", "c:\\kept\\deeper"},
        {"\\a\\\\b", "c:\\a\\b"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Run(std::string("<r><BuildDirectory drive='C:' path='") + c.path + "'/></r>"));
        EXPECT_TRUE(kv::fs::IsDirectory(c.made)) << c.path;
    }
    EXPECT_FALSE(kv::fs::Exists("c:\\skipped"));
}

// A folder made where a program is upgraded ("\xav\upgrade\Kavren.exe")
// put the program out of action for good at the scheduler's next swap. No
// level of a folder command may be one of the suite's folders, however the
// path is written: "/" separates as "\" does, and ".." never climbs above
// the drive's root.
TEST_F(CommandDispatchTest, BuildDirectoryNeverMakesAFolderAmongTheSuitesFiles) {
    for (const char* f : {"c:\\xav\\upgrade", "c:\\xav\\bin", "c:\\pms", "c:\\temp"})
        makeFolder(f);
    // c:\temp\sneaky points at c:\xav\bin, so "\temp\sneaky\x" reaches a suite folder through a
    // link and must be refused like the direct spellings.
    ASSERT_EQ(::symlink(host("c:\\xav\\bin").c_str(), host("c:\\temp\\sneaky").c_str()), 0);
    // The spellings cover case changes, "/" as separator, ".." runs that would climb above the
    // root, a relative path whose dropped first level hides a "..", the link, and "\xav" alone.
    for (const char* path :
         {"\\xav\\upgrade\\Kavren.exe", "\\XAV\\Upgrade\\Kavren.exe", "\\pms\\a/../../xav/bin/x",
          "\\pms\\..\\..\\..\\xav\\bin\\x", "/xav/upgrade/new", "skipped\\..\\xav\\bin\\y",
          "\\temp\\sneaky\\x", "\\xav"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(Run(std::string("<r><BuildDirectory drive='C:' path='") + path + "'/></r>"));
        EXPECT_TRUE(
            logHas(std::string("Folder [") + path + "] holds the suite's own files - not created"));
        EXPECT_NE(console.find("ERROR - Folder in the suite's own folders refused!\n"),
                  std::string::npos);
    }
    EXPECT_FALSE(exists("c:\\xav\\upgrade\\Kavren.exe"));
    EXPECT_FALSE(exists("c:\\xav\\upgrade\\new"));
    EXPECT_FALSE(exists("c:\\xav\\bin\\x"));
    EXPECT_FALSE(exists("c:\\xav\\bin\\y"));
    EXPECT_FALSE(exists("c:\\pms\\a"));
    // No level named xav is ever built, not even the first one of a refused path.
    EXPECT_EQ(count("Build Directory -> xav"), 0);

    // The same spellings outside the suite's folders make what they name.
    const struct {
        const char* path;
        const char* made;
    } made[] = {
        {"\\pms\\a/b", "c:\\pms\\a\\b"},
        {"\\pms\\x\\..\\y", "c:\\pms\\y"},
        {"\\..\\..\\top", "c:\\top"},
        {"/xavier/data", "c:\\xavier\\data"},
        // Folded before anything is made: the suite's folder is never made.
        {"\\xav\\new\\..\\..\\pms\\z", "c:\\pms\\z"},
    };
    for (const auto& m : made) {
        SCOPED_TRACE(m.path);
        ASSERT_TRUE(Run(std::string("<r><BuildDirectory drive='C:' path='") + m.path + "'/></r>"));
        EXPECT_TRUE(kv::fs::IsDirectory(m.made));
        EXPECT_EQ(kv::fs::CurrentDirectory(), m.made);
    }
    EXPECT_FALSE(exists("c:\\pms\\x"));
    EXPECT_FALSE(exists("c:\\xav\\new"));
    // The folded path never climbs out of the drive's root into the host folder that holds the
    // drives.
    EXPECT_FALSE(std::filesystem::exists(kv::fs::DrivesRoot() + "/top"));
}

// The second element carries no drive attribute, yet c:\second is made while the first element's
// \first never is, although the task logs its EXEC line for both.
TEST_F(CommandDispatchTest, TheLastElementDecidesAndTheTaskRunsOncePerElement) {
    ASSERT_TRUE(Run("<r><BuildDirectory drive='C:' path='\\first'/>"
                    "<BuildDirectory path='\\second'/></r>"));
    EXPECT_EQ(count("CBuildDirectory() - EXEC"), 2);
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\second"));
    EXPECT_FALSE(kv::fs::Exists("c:\\first"));
}

// An unknown letter, a lowercase letter, an empty value and a digit are all refused, with the
// error on the console and a log line naming the drive as given.
TEST_F(CommandDispatchTest, MissingOrLowerCaseDriveChangesNothing) {
    for (const char* drive : {"Q:", "c:", "", "1"}) {
        ASSERT_TRUE(
            Run(std::string("<r><BuildDirectory drive='") + drive + "' path='\\made'/></r>"));
        EXPECT_NE(console.find("ERROR - Drive does not exist!\n"), std::string::npos) << drive;
        EXPECT_TRUE(logHas(std::string("ERROR - Drive [") + drive + "] does not exist!"));
    }
    EXPECT_FALSE(kv::fs::Exists("c:\\made"));
    EXPECT_FALSE(kv::fs::Exists("q:\\made"));
}

// c:\blocked is a file, so blocked cannot be entered; below and deeper are then not made at the
// drive's root instead, and each of the two levels gets its own error, named by its full folder
// under blocked.
TEST_F(CommandDispatchTest, ALevelThatCannotBeEnteredKeepsTheLevelsBelowFromTheWrongFolder) {
    writeFile("c:\\blocked", "a file where a folder should be");
    ASSERT_TRUE(Run("<r><BuildDirectory drive='C:' path='\\blocked\\below\\deeper'/></r>"));
    EXPECT_FALSE(kv::fs::Exists("c:\\below"));
    EXPECT_FALSE(kv::fs::Exists("c:\\deeper"));
    EXPECT_EQ(count("ERROR - Path cannot be created"), 2);
    for (const char* folder : {"c:\\blocked\\below", "c:\\blocked\\below\\deeper"})
        EXPECT_TRUE(errorLogged(std::string("Folder [") + folder +
                                "] not created - the folder above it could not be entered"))
            << logText();
}

// A folder command that makes nothing is an error line that names the
// folder, in a log that keeps errors only; its progress lines stay at their
// level, which that log leaves out.
TEST_F(CommandDispatchTest, AFolderCommandThatMakesNothingIsAnErrorLineWithItsFolder) {
    makeFolder("c:\\xav\\bin");
    writeFile("c:\\blocked", "a file where a folder should be");
    CLogger::GetInstance()->setLoggingFlags(0);
    // The lines differ in how they name the folder: the refused case shows the path as written,
    // the missing drive prefixes the given drive, and the blocked case prefixes the lowercase
    // drive.
    const struct {
        const char* drive;
        const char* path;
        const char* line;
    } cases[] = {
        {"C:", "\\xav\\bin\\x",
         "|ERROR |Folder [\\xav\\bin\\x] holds the suite's own files - not created\r\n"},
        {"Q:", "\\made", "|ERROR |Folder [Q:\\made] not created - drive [Q:] does not exist\r\n"},
        {"C:", "\\blocked\\below",
         "|ERROR |Folder [c:\\blocked\\below] not created - the folder above it could not be "
         "entered\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(Run(std::string("<r><BuildDirectory drive='") + c.drive + "' path='" + c.path +
                        "'/></r>"));
        const std::string log = logText();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    // Each line carries the ERROR level once, and the console wording "does not exist!" and the
    // "Path cannot be created" progress lines stay out of this log.
    EXPECT_EQ(logText().find("|ERROR |ERROR"), std::string::npos) << logText();
    EXPECT_EQ(logText().find("does not exist!"), std::string::npos) << logText();
    EXPECT_EQ(logText().find("Path cannot be created"), std::string::npos) << logText();
}

TEST_F(CommandDispatchTest, LowerCaseElementNamesAreIgnored) {
    ASSERT_TRUE(Run("<r><builddirectory drive='C:' path='\\lower'/>"
                    "<BUILDDIRECTORY drive='C:' path='\\upper'/></r>"));
    EXPECT_FALSE(kv::fs::Exists("c:\\lower"));
    EXPECT_FALSE(kv::fs::Exists("c:\\upper"));
    // Three elements find no task: the root r and both wrongly cased command elements.
    EXPECT_EQ(count("Create Task failed or tag had no handler class"), 3);
}

TEST_F(CommandDispatchTest, DocumentsThatAreNotSoundXmlRunNothing) {
    const char* bad[] = {
        "this is not XML",
        "<r><BuildDirectory drive='C:' path='\\half'/>",
        "",
        // Nothing named inside a document is opened.
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
        "<r><BuildDirectory drive='C:' path='\\&x;'/></r>",
    };
    // The unclosed document holds a complete BuildDirectory element, yet it fails the DOM parse
    // and \half is never made.
    for (const char* text : bad) {
        EXPECT_FALSE(Run(text)) << text;
        EXPECT_NE(console.find("Exception during XML processing - "), std::string::npos) << text;
    }
    // Only xav, which writing cmd.xml needs, may stand at the drive's root after all four
    // documents.
    std::vector<std::string> made;
    for (const auto& e : kv::fs::FindFiles("c:\\*.*"))
        if (e.name != "." && e.name != "..")
            made.push_back(e.name);
    EXPECT_EQ(made, std::vector<std::string>{"xav"});
}

TEST_F(CommandDispatchTest, ProcessingInstructionsAreLogged) {
    ASSERT_TRUE(Run("<?xml version='1.0'?><?kavren run='now'?><r/>"));
    EXPECT_TRUE(logHas("INSTRUCTION [kavren]    Data [run='now']"));
    EXPECT_TRUE(logHas("Start DOCUMENT processing"));
    EXPECT_TRUE(logHas("End DOCUMENT processing"));
}

// Only "." and ".." as whole names are refused, so "..x" and "x.." pass; any separator, a drive
// colon or a control character makes a name not plain.
TEST(CommandNames, OnlyPlainNamesMayNameFiles) {
    for (const char* good : {"Kavren.exe", "a b.txt", "..x", "x..", "_unknown_.xxx"})
        EXPECT_TRUE(CTask::IsPlainName(good)) << good;
    for (const char* bad : {"", ".", "..", "..\\evil.exe", "c:evil.exe", "C:\\xav\\bin\\x.exe",
                            "dir\\x.dll", "dir/x.dll", "\\x", "a\tb", "a\nb"})
        EXPECT_FALSE(CTask::IsPlainName(bad)) << bad;
    // SameName ignores case but not length: "path" and "paths" differ.
    EXPECT_TRUE(CTask::SameName("PATH", "path"));
    EXPECT_FALSE(CTask::SameName("path", "paths"));
}

// A download whose name is not a plain name is kept under its plain form,
// as results are filed, instead of being taken off its queue and lost.
TEST(CommandNames, ADownloadIsWrittenUnderThePlainFormOfItsName) {
    // Each separator, colon or tab becomes "_" and an empty identity becomes "_unknown_.xxx"; for
    // example "c:\xav\bin\evil.exe" turns ':' and each '\' into '_', giving "c__xav_bin_evil.exe",
    // while ".." alone becomes "__" but keeps its dots when followed by more.
    const struct {
        const char* identity;
        const char* name;
    } cases[] = {
        {"", "_unknown_.xxx"},
        {"fine.txt", "fine.txt"},
        {"a b.txt", "a b.txt"},
        {"..\\x\\y", ".._x_y"},
        {"..", "__"},
        {"c:\\xav\\bin\\evil.exe", "c__xav_bin_evil.exe"},
        {"sub/evil.txt", "sub_evil.txt"},
        {"a\tb", "a_b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDownLoadFile::FileNameOf(c.identity), c.name) << c.identity;
}

TEST_F(CommandDispatchTest, SecondMessageOfASecondGetsANameThatSortsAfterTheFirst) {
    const std::string folder = "c:\\xav\\xfer\\xml";
    makeFolder(folder);
    std::vector<std::string> names;
    // Each name is written as a file before the next is asked for, so the folder already holds the
    // earlier names.
    for (int i = 0; i < 3; ++i) {
        names.push_back(CXMLCmdProcessing::NewCommandFileName(folder));
        writeFile(folder + "\\" + names.back(), "<r/>");
    }
    // Within one second the names differ and keep the order of arrival.
    const auto listed = kv::fs::FindFiles(folder + "\\*.xml");
    ASSERT_EQ(listed.size(), 3u);
    std::vector<std::string> sorted;
    for (const auto& e : listed)
        sorted.push_back(e.name);
    // Only names sharing their first 14 characters are taken as the same second and checked for
    // order, since a second may end between calls; the set size then shows all three names differ.
    std::vector<std::string> sameSecond;
    for (const auto& n : names)
        if (n.substr(0, 14) == names[0].substr(0, 14))
            sameSecond.push_back(n);
    for (size_t i = 1; i < sameSecond.size(); ++i)
        EXPECT_LT(std::find(sorted.begin(), sorted.end(), sameSecond[i - 1]),
                  std::find(sorted.begin(), sorted.end(), sameSecond[i]));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 3u);
}

class UpgradeInstallTest : public kv::test::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        for (const char* f : {"c:\\xav\\upgrade", "c:\\xav\\bin\\dll"})
            makeFolder(f);
    }
};

// MoveFiles installs only what NoteFetched recorded, and the match ignores case, as "NEW.dll" lets
// new.dll in; a new library moves into bin\dll, a program that already exists in bin stays in the
// upgrade folder, and an unnoted file is left alone.
TEST_F(UpgradeInstallTest, NewFilesAreInstalledAndReplacementsWait) {
    writeFile("c:\\xav\\upgrade\\new.dll", "new library");
    writeFile("c:\\xav\\upgrade\\KvSysTray.exe", "new tray");
    writeFile("c:\\xav\\bin\\KvSysTray.exe", "old tray");
    writeFile("c:\\xav\\upgrade\\_unknown_.xxx", "nameless");
    CRemoteUpgrade upgrade;
    // What the task did not fetch itself is never installed.
    upgrade.MoveFiles("dll");
    EXPECT_FALSE(exists("c:\\xav\\bin\\dll\\new.dll"));
    EXPECT_TRUE(logHas("WARNING - [new.dll] was not fetched by this upgrade - not installed"));
    upgrade.NoteFetched("NEW.dll");
    upgrade.NoteFetched("KvSysTray.exe");
    ASSERT_TRUE(upgrade.IsDLLPresent());
    upgrade.MoveFiles("dll");
    ASSERT_TRUE(upgrade.IsEXEPresent());
    upgrade.MoveFiles("exe");
    EXPECT_EQ(readFile("c:\\xav\\bin\\dll\\new.dll"), "new library");
    EXPECT_FALSE(exists("c:\\xav\\upgrade\\new.dll"));
    EXPECT_EQ(readFile("c:\\xav\\bin\\KvSysTray.exe"), "old tray");
    EXPECT_EQ(readFile("c:\\xav\\upgrade\\KvSysTray.exe"), "new tray");
    EXPECT_TRUE(exists("c:\\xav\\upgrade\\_unknown_.xxx"));
    EXPECT_TRUE(logHas("Attempt move of [new.dll]"));
}

// Services the laboratory installs run a program it delivered: a new
// program is installed runnable for the suite's account (and its group),
// as the install leaves the suite's own; a library stays data.
TEST_F(UpgradeInstallTest, ADeliveredProgramIsInstalledRunnable) {
    // The program is a shell script that creates c:\ran when run, so the marker proves the
    // installed file was executable.
    writeFile("c:\\xav\\upgrade\\KvLabService.exe",
              "#!/bin/sh\ntouch '" + host("c:\\") + "/ran'\n");
    writeFile("c:\\xav\\upgrade\\kvlab.dll", "library");
    CRemoteUpgrade upgrade;
    upgrade.NoteFetched("KvLabService.exe");
    upgrade.NoteFetched("kvlab.dll");
    upgrade.MoveFiles("exe");
    upgrade.MoveFiles("dll");
    struct stat program {};
    ASSERT_EQ(::stat(host("c:\\xav\\bin\\KvLabService.exe").c_str(), &program), 0);
    // The program gets 0750 after installing, while the library has no execute bit at all.
    EXPECT_EQ(program.st_mode & 07777, 0750u);
    struct stat library {};
    ASSERT_EQ(::stat(host("c:\\xav\\bin\\dll\\kvlab.dll").c_str(), &library), 0);
    EXPECT_EQ(library.st_mode & 0111, 0u);
    kv::process::StartInfo info;
    // The command line omits .exe and still reaches the installed file.
    info.commandLine = "c:\\xav\\bin\\KvLabService";
    int exitCode = -1;
    ASSERT_TRUE(kv::process::RunAndWait(info, exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(exists("c:\\ran"));
}

TEST_F(UpgradeInstallTest, AFileThatCannotBeInstalledStaysInTheUpgradeFolder) {
    // With a file standing where bin\dll should be, the move cannot succeed, and the library must
    // stay intact in the upgrade folder.
    kv::fs::RemoveDirectory("c:\\xav\\bin\\dll");
    writeFile("c:\\xav\\bin\\dll", "a file where the library folder should be");
    writeFile("c:\\xav\\upgrade\\new.dll", "new library");
    CRemoteUpgrade upgrade;
    upgrade.NoteFetched("new.dll");
    upgrade.MoveFiles("dll");
    EXPECT_EQ(readFile("c:\\xav\\upgrade\\new.dll"), "new library");
    EXPECT_TRUE(logHas("Attempt move of [new.dll]"));
}

TEST_F(UpgradeInstallTest, UpgradesComeOnlyFromDistributionQueues) {
    // The default prefix must begin the name, match in case and be followed by more characters.
    EXPECT_TRUE(CRemoteUpgrade::IsDistributionQueue("dnv_sw_KvSysTray.exe"));
    for (const char* q :
         {"", "dnv_sw_", "dnv_cmd_queue", "KEY_REPOSITORY", "DNV_SW_x", "x_dnv_sw_y"})
        EXPECT_FALSE(CRemoteUpgrade::IsDistributionQueue(q)) << q;

    kv::registry::CRegKey key;
    ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
    // A prefix stored in the registry replaces the default, so dnv_sw_ queues stop counting.
    ASSERT_TRUE(key.SetString("UpgradeQueuePrefix", "lab_dist.").ok());
    EXPECT_TRUE(CRemoteUpgrade::IsDistributionQueue("lab_dist.Kavren.exe"));
    EXPECT_FALSE(CRemoteUpgrade::IsDistributionQueue("dnv_sw_KvSysTray.exe"));
}

TEST_F(UpgradeInstallTest, AnUpgradeFromAnotherQueueIsRefusedBeforeAnyConnection) {
    // No broker is needed: the refusal comes first. The marker is still
    // the file's answer to web_upgrade.
    writeFile("c:\\xav\\xfer\\xml\\cmd.xml",
              "<r><FileUpgrade queue='dnv_cmd_queue' web_upgrade='true'/></r>");
    CDataFile file("c:\\xav\\xfer\\xml", "cmd.xml");
    SAXHandler handler;
    ASSERT_TRUE(handler.makeDocument(file));
    ASSERT_TRUE(CXmlParser::ParseSaxFile(file.getPathFile(), handler).ok);
    EXPECT_TRUE(
        errorLogged("ERROR - Queue [dnv_cmd_queue] is no distribution queue - upgrade refused"));
    EXPECT_EQ(readFile("c:\\xav\\upgrade\\do_upgrade"), "placeholder");
}

} // namespace
