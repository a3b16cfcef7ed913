// Command files without the broker: parsing, dispatch by element name, the
// folder task, the names that messages may give files, and the install
// step of upgrades.
#include "client/FactoryMaker.h"
#include "client/RemoteUpgrade.h"
#include "client/SAXHandler.h"
#include "client/XMLCmdProcessing.h"
#include "common/DataFile.h"
#include "common/XmlParser.h"
#include "tests/support/LogFixture.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

class CommandDispatchTest : public kv::test::LogFixture {
protected:
    // Runs a command file as the command processing does, without its queue
    // connection: DOM parse, then the SAX parse that dispatches. The console
    // output goes to `console`.
    bool Run(const std::string& xml) {
        writeFile("c:\\xav\\xfer\\xml\\cmd.xml", xml);
        CDataFile file("c:\\xav\\xfer\\xml", "cmd.xml");
        testing::internal::CaptureStdout();
        bool ok = false;
        {
            SAXHandler handler;
            ok = handler.makeDocument(file) &&
                 CXmlParser::ParseSaxFile(file.getPathFile(), handler).ok;
        }
        std::fflush(stdout);
        console = testing::internal::GetCapturedStdout();
        return ok;
    }

    int count(const std::string& message) const {
        const auto m = logMessages();
        return static_cast<int>(std::count(m.begin(), m.end(), message));
    }

    std::string console;
};

TEST_F(CommandDispatchTest, FactoryKnowsTheCommandNamesExactly) {
    CFactoryMaker factory;
    for (const char* name : {"BuildDirectory", "DownLoadFile", "FileUpgrade"})
        EXPECT_NE(factory.MakeInstance(name), nullptr) << name;
    for (const char* name : {"builddirectory", "BUILDDIRECTORY", "Downloadfile", "Commands", ""})
        EXPECT_EQ(factory.MakeInstance(name), nullptr) << name;
    EXPECT_TRUE(logHas("WARNING - Unsupported XML command [builddirectory]"));
    EXPECT_TRUE(logHas("MakeInstance FileUpgrade"));
}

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

TEST_F(CommandDispatchTest, TheLastElementDecidesAndTheTaskRunsOncePerElement) {
    ASSERT_TRUE(Run("<r><BuildDirectory drive='C:' path='\\first'/>"
                    "<BuildDirectory path='\\second'/></r>"));
    EXPECT_EQ(count("CBuildDirectory() - EXEC"), 2);
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\second"));
    EXPECT_FALSE(kv::fs::Exists("c:\\first"));
}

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

TEST_F(CommandDispatchTest, ALevelThatCannotBeEnteredKeepsTheLevelsBelowFromTheWrongFolder) {
    writeFile("c:\\blocked", "a file where a folder should be");
    ASSERT_TRUE(Run("<r><BuildDirectory drive='C:' path='\\blocked\\below\\deeper'/></r>"));
    EXPECT_FALSE(kv::fs::Exists("c:\\below"));
    EXPECT_FALSE(kv::fs::Exists("c:\\deeper"));
    EXPECT_EQ(count("ERROR - Path cannot be created"), 2);
}

TEST_F(CommandDispatchTest, LowerCaseElementNamesAreIgnored) {
    ASSERT_TRUE(Run("<r><builddirectory drive='C:' path='\\lower'/>"
                    "<BUILDDIRECTORY drive='C:' path='\\upper'/></r>"));
    EXPECT_FALSE(kv::fs::Exists("c:\\lower"));
    EXPECT_FALSE(kv::fs::Exists("c:\\upper"));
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
    for (const char* text : bad) {
        EXPECT_FALSE(Run(text)) << text;
        EXPECT_NE(console.find("Exception during XML processing - "), std::string::npos) << text;
    }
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

TEST(CommandNames, OnlyPlainNamesMayNameFiles) {
    for (const char* good : {"Kavren.exe", "a b.txt", "..x", "x..", "_unknown_.xxx"})
        EXPECT_TRUE(CTask::IsPlainName(good)) << good;
    for (const char* bad : {"", ".", "..", "..\\evil.exe", "c:evil.exe", "C:\\xav\\bin\\x.exe",
                            "dir\\x.dll", "dir/x.dll", "\\x", "a\tb", "a\nb"})
        EXPECT_FALSE(CTask::IsPlainName(bad)) << bad;
    EXPECT_TRUE(CTask::SameName("PATH", "path"));
    EXPECT_FALSE(CTask::SameName("path", "paths"));
}

TEST_F(CommandDispatchTest, SecondMessageOfASecondGetsANameThatSortsAfterTheFirst) {
    const std::string folder = "c:\\xav\\xfer\\xml";
    makeFolder(folder);
    std::vector<std::string> names;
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

TEST_F(UpgradeInstallTest, AFileThatCannotBeInstalledStaysInTheUpgradeFolder) {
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
    EXPECT_TRUE(CRemoteUpgrade::IsDistributionQueue("dnv_sw_KvSysTray.exe"));
    for (const char* q :
         {"", "dnv_sw_", "dnv_cmd_queue", "KEY_REPOSITORY", "DNV_SW_x", "x_dnv_sw_y"})
        EXPECT_FALSE(CRemoteUpgrade::IsDistributionQueue(q)) << q;

    kv::registry::CRegKey key;
    ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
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
    EXPECT_TRUE(logHas("ERROR - Queue [dnv_cmd_queue] is no distribution queue - upgrade refused"));
    EXPECT_EQ(readFile("c:\\xav\\upgrade\\do_upgrade"), "placeholder");
}

} // namespace
