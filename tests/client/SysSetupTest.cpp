#include "client/SysSetup.h"
#include "tests/support/LogFixture.h"

#include "platform/fs/AccessList.h"
#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"
#include "platform/registry/RegKey.h"
#include "tests/support/OtherAccount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SysSetupTest : public kv::test::LogFixture {
protected:
    std::vector<std::string> linesStartingWith(const std::string& head) const {
        std::vector<std::string> out;
        for (const auto& m : logMessages())
            if (m.rfind(head, 0) == 0)
                out.push_back(m);
        return out;
    }
};

TEST_F(SysSetupTest, FreshTreeIsBuiltSharedAndInOrder) {
    {
        CSysSetup setup;
        setup.Setup();
    }
    for (const char* f : {"c:\\xav\\bin\\dll", "c:\\xav\\path\\process", "c:\\xav\\xfer\\orm_ack",
                          "c:\\xav\\security", "c:\\xav\\upgrade"}) {
        EXPECT_TRUE(kv::fs::IsDirectory(f)) << f;
        EXPECT_TRUE(kv::fs::HasSharedAccess(f)) << f;
    }
    for (const char* f : {"c:\\xav\\xfer\\intray", "c:\\xav\\xfer\\outtray", "c:\\xav\\web"})
        EXPECT_FALSE(kv::fs::Exists(f)) << f;
    EXPECT_EQ(linesStartingWith("Checking path [").size(), 20u);
    EXPECT_TRUE(logHas("CSysSetup"));
    EXPECT_TRUE(logHas("~CSysSetup"));
}

TEST_F(SysSetupTest, OnlyMissingFoldersAreRebuilt) {
    CSysSetup().Setup();
    ASSERT_TRUE(kv::fs::RemoveDirectory("c:\\xav\\xfer\\txd"));
    ASSERT_TRUE(kv::fs::RemoveDirectory("c:\\xav\\xfer\\orm_ack"));
    const auto before = linesStartingWith("Path [").size();
    CSysSetup().Setup();
    auto rebuilt = linesStartingWith("Path [");
    rebuilt.erase(rebuilt.begin(), rebuilt.begin() + before);
    EXPECT_EQ(rebuilt, (std::vector<std::string>{"Path [c:\\xav\\xfer\\txd] rebuilt",
                                                 "Path [c:\\xav\\xfer\\orm_ack] rebuilt"}));
}

TEST_F(SysSetupTest, MissingParentIsReportedAndTheStartGoesOn) {
    CSysSetup setup;
    // A file where the path folder belongs: nothing below it can be made.
    writeFile("c:\\xav\\path", "not a folder");
    setup.Setup();
    auto errors = linesStartingWith("Required base Directory not present");
    EXPECT_EQ(errors.size(), 4u); // old, new, tmp, process
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\xav\\xfer\\xml"));
}

// The tree as another account of the machine meets it, and as the practice
// system's account, which is a member of the suite's group.
class SuiteTreeAccessTest : public SysSetupTest {
protected:
    kv::test::TestSuiteGroup m_group;
    // What an account manages, one bit per try: read a result, write an
    // order into the orders folder, drop a command file, list a folder.
    int TryAs(std::optional<gid_t> group) {
        const std::string result = host("c:\\xav\\path\\old\\result.pit");
        const std::string order = host("c:\\xav\\xfer\\orders") + "/order.hl7";
        const std::string command = host("c:\\xav\\xfer\\xml") + "/planted.xml";
        const std::string root = host("c:\\xav\\path");
        return kv::test::OtherAccount::Run(
            [=] {
                int managed = 0;
                int fd = ::open(result.c_str(), O_RDONLY);
                if (fd >= 0) {
                    managed |= 1;
                    ::close(fd);
                }
                fd = ::open(order.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                if (fd >= 0) {
                    managed |= 2;
                    ::close(fd);
                }
                fd = ::open(command.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                if (fd >= 0) {
                    managed |= 4;
                    ::close(fd);
                }
                fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
                if (fd >= 0) {
                    managed |= 8;
                    ::close(fd);
                }
                return managed;
            },
            group);
    }
};

TEST_F(SuiteTreeAccessTest, OwnerAndSuiteGroupShareTheTreeOtherAccountsGetNothing) {
    CSysSetup().Setup();
    // (The fixture made the root and the log folder already; existing folders
    // keep their access.)
    for (const char* f : {"c:\\xav\\path", "c:\\xav\\config", "c:\\xav\\xfer\\xml", "c:\\xav\\path\\old"}) {
        struct stat st {};
        ASSERT_EQ(::stat(host(f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0007, 0u) << f << ": nothing for other accounts";
        EXPECT_EQ(st.st_mode & 0070, 0070u) << f << ": the group reads and writes";
        if (::geteuid() == 0) {
            EXPECT_EQ(st.st_gid, kv::test::kTestSuiteGroup) << f;
        }
    }
    ASSERT_TRUE(kv::fs::WriteFileSafely("c:\\xav\\path\\old\\result.pit", "result", true, 0666));

    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    kv::test::OtherAccount::OpenPathTo(host("c:\\"));
    EXPECT_EQ(TryAs(std::nullopt), 0) << "an ordinary account reached the suite's files";
    // The practice system's account reads results and writes its orders;
    // it cannot plant commands either: those the client refuses.
    EXPECT_EQ(TryAs(kv::test::kTestSuiteGroup) & (1 | 2 | 8), 1 | 2 | 8);
}

TEST_F(SysSetupTest, ProductSuiteIsOneOfTheNamedSuites) {
    EXPECT_FALSE(CSysSetup::IsProductSuite("Terminal Server")); // no value at all
    kv::registry::CRegKey key;
    ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine,
                           "System\\CurrentControlSet\\Control\\ProductOptions")
                    .ok());
    ASSERT_TRUE(key.SetMultiString("ProductSuite", {"Enterprise", "Terminal Server"}).ok());
    EXPECT_TRUE(CSysSetup::IsProductSuite("Terminal Server"));
    EXPECT_TRUE(CSysSetup::IsProductSuite("Enterprise"));
    EXPECT_FALSE(CSysSetup::IsProductSuite("Terminal"));
    EXPECT_FALSE(CSysSetup::IsProductSuite(""));
}

} // namespace
