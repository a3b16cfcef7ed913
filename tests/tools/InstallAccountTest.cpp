// scripts/install.sh run as root with KAVREN_ACCOUNT makes the suite's own
// account when it is missing (a system account without a login shell, the
// suite's group as its primary group), uses one that exists as it is, and
// gives it the install root, the registry store and the runtime folder;
// what other accounts left in the tree stays theirs.

#include "tests/support/OtherAccount.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SuiteAccountTree.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kv::test;

class InstallAccountTest : public TempDriveTree {
protected:
    // A build with a stand-in client and the real KvReg, which the install
    // runs (as the account, once the tree is the account's) to make the
    // registry store.
    std::string FakeBuild() const {
        const std::string build = scratch() + "/build";
        std::filesystem::create_directories(build + "/bin");
        const std::string client = build + "/bin/Kavren";
        std::ofstream(client) << "#!/bin/sh\nexit 0\n";
        ::chmod(client.c_str(), 0755);
        std::error_code ec;
        std::filesystem::create_symlink(BuiltProgram("KvReg"), build + "/bin/KvReg", ec);
        return build;
    }

    // The install's output; its exit code in `code`.
    std::string Install(const std::string& account, int& code) const {
        const std::string out = scratch() + "/install.out";
        // Root's own copies go to the test's prefix, not the machine's.
        const std::string command = "KAVREN_ACCOUNT=" + account + " KAVREN_GROUP=" + account +
                                    " KAVREN_PREFIX='" + scratch() + "/prefix' '" +
                                    KAVREN_SOURCE_DIR + "/scripts/install.sh' '" + FakeBuild() +
                                    "' '" + scratch() + "/drives' >'" + out + "' 2>&1";
        code = std::system(command.c_str());
        std::ifstream in(out);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static uid_t Owner(const std::string& hostPath) {
        struct stat st {};
        return ::lstat(hostPath.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
    }

    // The install root, a program, the store and the runtime folder.
    void ExpectGivenTo(uid_t uid) const {
        for (const std::string& path :
             {host("c:\\xav"), host("c:\\xav\\bin"), host("c:\\xav\\bin\\Kavren.exe"),
              host("c:\\xav\\upgrade"), scratch() + "/state", scratch() + "/state/registry.db",
              scratch() + "/state/registry.db-wal", scratch() + "/run"})
            EXPECT_EQ(Owner(path), uid) << path;
    }
};

TEST_F(InstallAccountTest, AMissingAccountIsMadeForTheSuiteAndGivenItsFolders) {
    TestAccount account(false);
    OtherAccount::OpenPathTo(scratch() + "/state");
    // A desktop user's log left in the tree by an earlier version stays its own.
    makeFolder("c:\\xav\\log");
    writeFile("c:\\xav\\log\\KvSysTray.2024_01_01.txt", "tray\r\n");
    ASSERT_EQ(::chown(host("c:\\xav\\log\\KvSysTray.2024_01_01.txt").c_str(), 65534, 65534), 0);

    int code = 0;
    const std::string output = Install(account.name(), code);
    ASSERT_EQ(code, 0) << output;
    ASSERT_TRUE(account.LookUp()) << output;
    const struct passwd* pw = ::getpwnam(account.name().c_str());
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_shell, "/usr/sbin/nologin");
    EXPECT_LT(pw->pw_uid, 1000u) << "a system account";
    const struct group* gr = ::getgrnam(account.name().c_str());
    ASSERT_NE(gr, nullptr) << "the suite's group is made too";
    EXPECT_EQ(pw->pw_gid, gr->gr_gid) << "the suite's group is its primary group";
    ExpectGivenTo(account.uid());
    EXPECT_EQ(Owner(host("c:\\xav\\log\\KvSysTray.2024_01_01.txt")), 65534u);
    EXPECT_EQ(output.find("not to the installing account"), std::string::npos) << output;
    // The log folder that root made before there was an account stays
    // root's: root walks nothing in the tree, and the account cannot take
    // it; the install names it for an administrator.
    EXPECT_EQ(Owner(host("c:\\xav\\log")), 0u);
    EXPECT_NE(output.find("WARNING - " + host("c:\\xav\\log") + " (and maybe more in "),
              std::string::npos)
        << output;
}

TEST_F(InstallAccountTest, AnExistingAccountIsUsedAsItIsAlsoAtTheNextInstall) {
    TestAccount account;
    std::string why;
    ASSERT_TRUE(account.Made(&why)) << why;
    ASSERT_EQ(std::system(("usermod --shell /bin/false " + account.name()).c_str()), 0);
    OtherAccount::OpenPathTo(scratch() + "/state");

    for (int install = 1; install <= 2; ++install) {
        SCOPED_TRACE(install == 1 ? "first install" : "the next install over its tree");
        int code = 0;
        const std::string output = Install(account.name(), code);
        ASSERT_EQ(code, 0) << output;
        const struct passwd* pw = ::getpwnam(account.name().c_str());
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(pw->pw_uid, account.uid());
        EXPECT_EQ(pw->pw_gid, account.gid());
        EXPECT_STREQ(pw->pw_shell, "/bin/false");
        ExpectGivenTo(account.uid());
        // Its own program files are the installing account's, not strangers'.
        EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
        EXPECT_EQ(output.find("could not be opened"), std::string::npos) << output;
    }
}

} // namespace
