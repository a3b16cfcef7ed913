// KvRegSetup run as an administrator runs it: the queue client's tree, the
// delete of whatever was there, the log folder and the tool's month log.
#include "tools/regsetup/InstallLog.h"
#include "tools/regsetup/RegistrySetup.h"

#include "common/InstallRoot.h"

#include "tests/support/ProgramRun.h"
#include "tests/support/TempDriveTree.h"

#include "platform/fs/AccessList.h"
#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace kv::registry;

namespace {

// Each test runs on its own temporary drive tree; the tool, run as a separate program, is checked
// through the registry it leaves behind, its standard output and its month log.
class RegSetupTest : public kv::test::TempDriveTree {
protected:
    // Only the program folder is made here; the log folder is left for the tool to make, or for a
    // test that wants one there beforehand.
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\bin");
    }

    // Runs the built KvRegSetup with no arguments; the outcome carries its exit code and captured
    // output.
    kv::test::ProgramOutcome RunTool() { return kv::test::RunProgram("KvRegSetup", {}); }

    // Every key below `path` with its values: "key|name|type|bytes" lines.
    static std::string Dump(const std::string& path) {
        std::ostringstream out;
        // Builds the text depth-first: the key's own values first, then for each subkey a line
        // with its path followed by that subkey's dump. A missing key gives "(missing)", also when
        // reached by recursion.
        CRegKey key;
        if (!key.Open(RootKey::LocalMachine, path, KEY_READ).ok())
            return "(missing)";
        std::vector<RegValue> values;
        key.Values(values);
        for (const RegValue& v : values) {
            out << path << "|" << v.name << "|" << v.type << "|";
            // Zero bytes print as '0', so a string's terminator shows: "English" is written as
            // "English0" with size 8, and an empty string as an empty field with size 0.
            for (std::uint8_t b : v.data)
                out << static_cast<char>(b ? b : '0');
            out << "|" << v.data.size() << "\n";
        }
        std::vector<std::string> subKeys;
        key.SubKeys(subKeys);
        for (const std::string& sub : subKeys)
            out << path << "\\" << sub << "\n" << Dump(path + "\\" + sub);
        return out.str();
    }
};

// Expected dump of the client's key after any run; keys that hold no values, such as ShortNames,
// show only as their own path line.
constexpr const char* kTree =
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion|SecuritySetupDate|1|Fri Mar 15 14:01:16 20020|25\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion|FilePath|1|c:\\mqclient0|12\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion|Language|1|English0|8\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion|LanguageCode|1|a0|2\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion|MQInstallVersion|4|0000|4\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion|MQServerRelease|4|\x15"
    "000|4\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion|MQServerVersion|4|\x05"
    "000|4\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion|Package|1|Client0|7\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion|UninstName|1||0\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion|WorkPath|1|c:\\mqclient0|12\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Components\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Components|Local Clients\\Windows NT "
    "Client|1|Installed0|10\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Configuration\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Configuration\\AllQueueManagers\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Configuration\\AllQueueManagers|DefaultPrefix|1|c:"
    "\\mqclient0|12\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Configuration\\ClientExitPath\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Configuration\\ClientExitPath|ExitsDefaultPath|1|c:"
    "\\mqclient\\exits0|18\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Configuration\\LogDefaults\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Configuration\\LogDefaults|LogBufferPages|1|170|3\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Configuration\\LogDefaults|LogFilePages|1|2560|4\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Configuration\\LogDefaults|LogPrimaryFiles|1|30|2\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Configuration\\LogDefaults|LogSecondaryFiles|1|20|"
    "2\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Configuration\\LogDefaults|LogType|1|CIRCULAR0|9\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\CSDS Applied\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\CSDS Applied|CSD00|1||0\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\ShortNames\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Xav\n"
    "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Xav|WriteDate|1|Fri Mar 15 14:01:16 20020|25\n";

TEST_F(RegSetupTest, AFreshMachineGetsTheWholeTreeTheLogFolderAndTheLog) {
    const kv::test::ProgramOutcome run = RunTool();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "Programming Registry keys\n");
    EXPECT_EQ(Dump("SOFTWARE\\IBM\\MQSeries\\CurrentVersion"), kTree);
    EXPECT_TRUE(kv::fs::HasSharedAccess("c:\\xav\\log", kLogFolderAccess));

    // Each log line ends in CR LF; getline drops the LF, so the CR must still be there and is
    // popped before the prefix is measured.
    std::string log = readFile(CInstallLog::FileName());
    std::string tags;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(line.ends_with("\r")) << line;
        line.pop_back();
        // "2026/03/15|14:01:16|01234|" and the tag with its text.
        ASSERT_GT(line.size(), 26u) << line;
        EXPECT_EQ(line[4], '/');
        EXPECT_EQ(line[19], '|');
        tags += line.substr(26) + "\n";
    }
    // The order matters: the folder object is made first, the old key is deleted before its access
    // is set and the tree is programmed, and the object is destroyed only after the log closes.
    EXPECT_EQ(tags, "INFO  |Set Debug Options: 0x00FF\n"
                    "INFO  |=============================\n"
                    "INFO  |          LOG OPEN           \n"
                    "OBJ   |CInstallFolders\n"
                    "FUNC  |CRegistrySetup::DeleteMQKey()\n"
                    "FUNC  |CRegistrySetup::SetSecurity()\n"
                    "DBG   |Access list [SOFTWARE\\IBM\\MQSeries\\CurrentVersion]: Everyone "
                    "0xF003F, Administrators 0xF003F, inherited\n"
                    "FUNC  |CRegistrySetup::Program()\n"
                    "DBG   |Registry keys for MQ programmed\n"
                    "INFO  |=============================\n"
                    "INFO  |         LOG CLOSED          \n"
                    "OBJ   |~CInstallFolders\n");
}

TEST_F(RegSetupTest, RunTwiceGivesTheSameTreeAndOneLogForTheMonth) {
    RunTool();
    // The whole parent key is compared, so a second run that left anything beside the client's key
    // would show.
    const std::string first = Dump("SOFTWARE\\IBM");
    const kv::test::ProgramOutcome again = RunTool();
    EXPECT_EQ(again.output, "Programming Registry keys\n");
    EXPECT_EQ(Dump("SOFTWARE\\IBM"), first);
    const std::string log = readFile(CInstallLog::FileName());
    std::size_t opens = 0;
    // Searching again from one past each hit counts every "LOG OPEN"; two of them mean the second
    // run appended to the same month file.
    for (auto at = log.find("LOG OPEN"); at != std::string::npos; at = log.find("LOG OPEN", at + 1))
        ++opens;
    EXPECT_EQ(opens, 2u);
}

TEST_F(RegSetupTest, AForeignConfigurationIsRemovedCompletely) {
    {
        // The key is scoped so it is closed before the tool runs. It plants deep foreign subkeys,
        // a sibling key, a changed value and an extra value, and a neighbour outside the cleared
        // branch.
        CRegKey key;
        ASSERT_TRUE(key.Create(RootKey::LocalMachine,
                               "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Configuration\\"
                               "QueueManager\\QM1\\Channels\\Deep\\Deeper")
                        .ok());
        key.SetString("Foreign", "value");
        ASSERT_TRUE(key.Create(RootKey::LocalMachine, "SOFTWARE\\IBM\\MQSeries\\Other").ok());
        key.SetDword("Stale", 1);
        ASSERT_TRUE(
            key.Open(RootKey::LocalMachine, "SOFTWARE\\IBM\\MQSeries\\CurrentVersion").ok());
        key.SetString("Language", "Deutsch");
        key.SetString("Extra", "x");
        ASSERT_TRUE(key.Create(RootKey::LocalMachine, "SOFTWARE\\IBM\\Neighbour").ok());
        key.SetString("Kept", "yes");
    }
    RunTool();
    EXPECT_EQ(Dump("SOFTWARE\\IBM\\MQSeries\\CurrentVersion"), kTree);
    EXPECT_EQ(Dump("SOFTWARE\\IBM\\MQSeries\\Other"), "(missing)");
    // The neighbour is untouched: "yes" is three bytes plus its terminator, size 4.
    EXPECT_EQ(Dump("SOFTWARE\\IBM\\Neighbour"), "SOFTWARE\\IBM\\Neighbour|Kept|1|yes0|4\n");
}

TEST_F(RegSetupTest, AnExistingLogFolderKeepsItsAccess) {
    makeFolder("c:\\xav\\log");
    // Whatever the access check reports before the run must be the same after it, so the tool does
    // not reshare a log folder that already exists.
    const bool before = kv::fs::HasSharedAccess("c:\\xav\\log");
    RunTool();
    EXPECT_EQ(kv::fs::HasSharedAccess("c:\\xav\\log"), before);
    EXPECT_FALSE(readFile(CInstallLog::FileName()).empty());
}

TEST_F(RegSetupTest, TheRecursiveDeleteRefusesBadNames) {
    CRegistrySetup setup;
    CRegKey root;
    ASSERT_TRUE(root.Open(RootKey::LocalMachine, "").ok());
    // RegDeleteKeyNT is called directly, and stdout is captured because each refusal prints one
    // error line.
    testing::internal::CaptureStdout();
    // An empty name is refused with ERROR_BADKEY. A key that is not there fails with
    // ERROR_FILE_NOT_FOUND after it cannot be enumerated.
    EXPECT_EQ(setup.RegDeleteKeyNT(root, ""), ERROR_BADKEY);
    EXPECT_EQ(setup.RegDeleteKeyNT(root, "SOFTWARE\\Nothing\\Here"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR - Bad Key\nERROR - Cannot Enumerate Key\n");
}

} // namespace
