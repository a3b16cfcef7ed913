// The configuration file holds the PGP pass phrase: it and its copies in the
// log folder are for the suite's account and group only, and a link that
// another account plants at one of their names is replaced, never written
// through or copied from.

#include "common/Configuration.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include "tests/common/RecordingLog.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/TempDriveTree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kv::test::OtherAccount;
using Level = CProgramLog::Level;

constexpr const char* kConfigPath = "c:\\xav\\config\\KavrenConfig.xml";

class ConfigFileSafetyTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\config");
        makeFolder("c:\\xav\\log");
        // Another account's file that only its owner may read.
        writeFile("c:\\private\\secret.txt", "ROOT ONLY");
        ::chmod(host("c:\\private\\secret.txt").c_str(), 0600);
    }
    void Plant(const std::string& link, const std::string& target) {
        ASSERT_EQ(::symlink(host(target).c_str(), host(link).c_str()), 0);
    }
    std::vector<std::string> Backups() {
        std::vector<std::string> texts;
        for (const auto& entry : kv::fs::FindFiles("c:\\xav\\log\\Config_*.xml"))
            texts.push_back(readFile("c:\\xav\\log\\" + entry.name));
        return texts;
    }
    static bool IsPlainFile(const std::string& hostPath) {
        struct stat st {};
        return ::lstat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    kv::test::TestSuiteGroup group;
    kv::test::RecordingLog log;
};

TEST_F(ConfigFileSafetyTest, FileAndCopiesAreForTheSuiteAndItsGroupOnly) {
    writeFile(kConfigPath, "<Kavren/>");
    ::chmod(host(kConfigPath).c_str(), 0666); // as an earlier version left it
    CConfiguration config;
    config.setPassPhrase("the site's pass phrase");
    config.write();
    config.write(); // the first copy now holds the pass phrase too
    std::vector<std::string> files = {host(kConfigPath)};
    for (const auto& entry : kv::fs::FindFiles("c:\\xav\\log\\Config_*.xml"))
        files.push_back(host("c:\\xav\\log\\" + entry.name));
    for (const std::string& file : files) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The group changes the configuration (the editor saves it as the
        // desktop user); the copies it only reads.
        EXPECT_EQ(st.st_mode & 0777, file == files.front() ? 0660u : 0640u) << file;
        if (::geteuid() == 0) {
            EXPECT_EQ(st.st_gid, kv::test::kTestSuiteGroup) << file;
        }
    }

    if (!OtherAccount::Available())
        GTEST_SKIP() << "cannot act as another account; modes checked only";
    OtherAccount::OpenPathTo(host("c:\\xav\\log"));
    auto canRead = [&files](std::optional<gid_t> group) {
        return OtherAccount::Run(
            [&files] {
                for (const std::string& file : files) {
                    const int fd = ::open(file.c_str(), O_RDONLY);
                    if (fd < 0)
                        return 1;
                    ::close(fd);
                }
                return 0;
            },
            group);
    };
    EXPECT_EQ(canRead(std::nullopt), 1) << "an ordinary account read the pass phrase";
    EXPECT_EQ(canRead(kv::test::kTestSuiteGroup), 0) << "the suite's group must read it";
}

TEST_F(ConfigFileSafetyTest, ALinkAtTheFileIsNeitherCopiedNorWrittenThrough) {
    Plant(kConfigPath, "c:\\private\\secret.txt");
    CConfiguration config;
    config.setIP("lab.example");
    config.write();
    EXPECT_EQ(readFile("c:\\private\\secret.txt"), "ROOT ONLY");
    for (const std::string& copy : Backups())
        EXPECT_EQ(copy.find("ROOT ONLY"), std::string::npos) << "the linked file reached the log";
    EXPECT_TRUE(log.Contains("Cannot back up [" + std::string(kConfigPath) + "]"));
    EXPECT_TRUE(IsPlainFile(host(kConfigPath))) << "the link is replaced by the configuration";
    EXPECT_EQ(readFile(kConfigPath), config.ReturnConfigAsXML());
}

TEST_F(ConfigFileSafetyTest, LinksAtTheTemporaryAndBackupNamesAreNotWrittenThrough) {
    writeFile(kConfigPath, "<Kavren/>");
    Plant("c:\\xav\\config\\KavrenConfig.xml.new", "c:\\private\\secret.txt");
    CConfiguration config;
    config.write();
    EXPECT_EQ(readFile("c:\\private\\secret.txt"), "ROOT ONLY");
    EXPECT_EQ(readFile(kConfigPath), config.ReturnConfigAsXML());

    // A link waiting at the name of the next copy (the stamp has a
    // resolution of one second, so the name can be guessed).
    const auto copies = kv::fs::FindFiles("c:\\xav\\log\\Config_*.xml");
    ASSERT_EQ(copies.size(), 1u);
    const std::string copy = "c:\\xav\\log\\" + copies[0].name;
    ASSERT_TRUE(kv::fs::DeleteFile(copy));
    Plant(copy, "c:\\private\\secret.txt");
    config.write();
    EXPECT_EQ(readFile("c:\\private\\secret.txt"), "ROOT ONLY");
}

} // namespace
