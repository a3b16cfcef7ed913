// The configuration on an installation of the suite's own account: the
// account owns KavrenConfig.xml, the suite's group reads and writes it. A
// desktop user in the group saves it from the editor (or through a client
// that the tray program started as that user), and it stays the account's,
// 0660 for the group, readable by the client, the scheduler and the next
// editor. The account's own save takes back a file that a member left.

#include "tests/support/OtherAccount.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/SuiteAccountTree.h"

#include "common/Configuration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kv::test;
using Build = CConfiguration::Build;

constexpr const char* kConfig = "c:\\xav\\config\\KavrenConfig.xml";
constexpr const char* kSaved = "c:\\results\\saved";

class ConfigurationSaveTest : public TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        KV_SKIP_WITHOUT_OTHER_ACCOUNT();
        std::string why;
        ASSERT_TRUE(m_account.Made(&why)) << why;
        m_group.emplace("KAVREN_GROUP", std::to_string(m_account.gid()));
        makeFolder("c:\\xav\\config");
        makeFolder("c:\\xav\\log");
        writeFile(kConfig, "<?xml version='1.0' ?>\r\n<Kavren>\r\n<FilePaths>\r\n\t<Results "
                           "folder=\"c:\\results\\before\" />\r\n</FilePaths>\r\n</Kavren>\r\n");
        // As the install lays it out.
        GiveTreeTo(*this, m_account.uid(), m_account.gid());
        ASSERT_EQ(::chmod(host("c:\\xav\\config").c_str(), 02770), 0);
        ASSERT_EQ(::chmod(host("c:\\xav\\log").c_str(), 03770), 0);
        ASSERT_EQ(::chmod(host(kConfig).c_str(), 0660), 0);
    }
    void TearDown() override {
        m_group.reset();
        TempDriveTree::TearDown();
    }

    // Saves a configuration with a new results folder as a desktop user in
    // the suite's group ("nobody", the group its supplementary one); true
    // when the save said it was written.
    bool SaveAsMember(Build build) const {
        return OtherAccount::Run([build] { return Save(build) ? 0 : 1; }, m_account.gid()) == 0;
    }
    // The same as the suite's account.
    bool SaveAsTheAccount(Build build) const {
        const uid_t uid = m_account.uid();
        const gid_t gid = m_account.gid();
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
            ::_exit(Save(build) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    static bool Save(Build build) {
        CConfiguration config(build);
        config.setResultsFolder(kSaved);
        return config.write();
    }

    // The file is the account's, 0660 for its group, holds the save, and
    // the client reads it; nothing else was left in the folder.
    void ExpectTheSuitesFile(const std::string& who) const {
        struct stat st {};
        ASSERT_EQ(::lstat(host(kConfig).c_str(), &st), 0) << who;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << who;
        EXPECT_EQ(st.st_uid, m_account.uid()) << who;
        EXPECT_EQ(st.st_gid, m_account.gid()) << who;
        EXPECT_EQ(st.st_mode & 07777, 0660u) << who;
        CConfiguration client(Build::Client);
        EXPECT_TRUE(client.ReadXMLConfig()) << who;
        EXPECT_EQ(client.getResultsFolder(), kSaved) << who;
        for (const auto& entry : std::filesystem::directory_iterator(host("c:\\xav\\config")))
            EXPECT_EQ(entry.path().filename(), "KavrenConfig.xml") << who;
    }

    TestAccount m_account;
    std::optional<ScopedVariable> m_group;
};

TEST_F(ConfigurationSaveTest, AMembersSaveKeepsTheFileTheSuitesAccounts) {
    const struct {
        const char* who;
        Build build;
    } cases[] = {
        {"the editor", Build::Editor},
        {"the client the tray program starts", Build::Client},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        writeFile(kConfig, "<?xml version='1.0' ?>\r\n<Kavren>\r\n</Kavren>\r\n");
        EXPECT_TRUE(SaveAsMember(c.build));
        ExpectTheSuitesFile(c.who);
    }
}

// A file that a member's save of an earlier version left the member's: the
// member's next save keeps it so, the account's own save gives it back to
// the suite.
TEST_F(ConfigurationSaveTest, TheAccountsSaveTakesBackAFileAMemberLeft) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown(host(kConfig).c_str(), nobody->pw_uid, m_account.gid()), 0);
    ASSERT_EQ(::chmod(host(kConfig).c_str(), 0640), 0);
    EXPECT_TRUE(SaveAsTheAccount(Build::Client));
    ExpectTheSuitesFile("the suite's account");
}

// A second name of the file (a hard link in the group's folder) is not
// written through: the save leaves both as they were and says why.
TEST_F(ConfigurationSaveTest, AFileWithAnotherNameIsNotRewritten) {
    const std::string before = readFile(kConfig);
    ASSERT_EQ(::link(host(kConfig).c_str(), host("c:\\xav\\config\\other.xml").c_str()), 0);
    EXPECT_FALSE(SaveAsMember(Build::Editor));
    EXPECT_EQ(readFile(kConfig), before);
    EXPECT_EQ(readFile("c:\\xav\\config\\other.xml"), before);
}

} // namespace
