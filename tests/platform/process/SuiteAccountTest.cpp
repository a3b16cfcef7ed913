// A process started as root becomes the owner of the install root, with that
// account's group and supplementary groups and no way back to root; an
// install root of root's own, or a process that is not root, stays as it
// is; an owner that the machine does not know is a failure. Each case runs
// in a forked child, since the switch cannot be undone.

#include "platform/process/SuiteAccount.h"

#include "tests/support/SuiteAccountTree.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kv::test;

class SuiteAccountTest : public TempDriveTree {
protected:
    // What `body` returns in a forked child; "died" when it did not end
    // normally. The child answers on its standard output: the switch
    // closes every descriptor above standard error.
    static std::string InChild(const std::function<std::string()>& body) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return "no pipe";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            ::dup2(pipeFds[1], STDOUT_FILENO);
            const std::string text = body();
            [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        std::string text;
        char chunk[256];
        for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? text : "died";
    }

    // The switch, then the child's ids and what it can still do.
    static std::string SwitchAndTell() {
        const kv::process::Result r = kv::process::SwitchToSuiteAccount();
        if (!r)
            return "refused: " + r.text;
        uid_t ru, eu, su;
        gid_t rg, eg, sg;
        ::getresuid(&ru, &eu, &su);
        ::getresgid(&rg, &eg, &sg);
        std::string text = "uids " + std::to_string(ru) + " " + std::to_string(eu) + " " +
                           std::to_string(su) + " gids " + std::to_string(rg) + " " +
                           std::to_string(eg) + " " + std::to_string(sg) + " groups";
        gid_t groups[64];
        const int count = std::max(::getgroups(64, groups), 0);
        std::sort(groups, groups + count);
        for (int i = 0; i < count; ++i)
            text += " " + std::to_string(groups[i]);
        text += ::setuid(0) == 0 ? " root again" : " no root";
        if (const char* user = std::getenv("USER"))
            text += std::string(" user ") + user;
        return text;
    }

    static std::string Ids(uid_t uid, gid_t gid, const std::string& groups) {
        const std::string u = std::to_string(uid), g = std::to_string(gid);
        return "uids " + u + " " + u + " " + u + " gids " + g + " " + g + " " + g + " groups" +
               groups;
    }
};

TEST_F(SuiteAccountTest, RootBecomesTheInstallRootsOwnerWithItsGroupsAndNoWayBack) {
    TestAccount suite;
    TestAccount other; // its group is one more group of the suite's account
    std::string why;
    ASSERT_TRUE(suite.Made(&why)) << why;
    ASSERT_TRUE(other.Made(&why)) << why;
    ASSERT_EQ(std::system(("usermod -a -G " + other.name() + " " + suite.name()).c_str()), 0);
    GiveTreeTo(*this, suite.uid(), suite.gid());

    // Root's own groups go; the account's group and its other group come.
    const gid_t low = std::min(suite.gid(), other.gid()), high = std::max(suite.gid(), other.gid());
    EXPECT_EQ(InChild(SwitchAndTell), Ids(suite.uid(), suite.gid(),
                                          " " + std::to_string(low) + " " + std::to_string(high)) +
                                          " no root user " + suite.name());
}

TEST_F(SuiteAccountTest, WhoIsNotRootOrFindsRootsOwnTreeStaysAsItIs) {
    TestAccount suite;
    std::string why;
    ASSERT_TRUE(suite.Made(&why)) << why;
    makeFolder("c:\\xav");
    // A developer's or a test's tree: root's own.
    EXPECT_EQ(InChild(SwitchAndTell).substr(0, 25), "uids 0 0 0 gids 0 0 0 gro");

    // An account that is not root has nothing to change, whoever owns the
    // install root.
    GiveTreeTo(*this, suite.uid(), suite.gid());
    const std::string told = InChild([] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            return std::string("could not play another account");
        return SwitchAndTell();
    });
    EXPECT_EQ(told.substr(0, 46), "uids 65534 65534 65534 gids 65534 65534 65534 ") << told;
}

TEST_F(SuiteAccountTest, AnOwnerWithoutAnAccountIsRefusedAndTheProcessStaysRoot) {
    const uid_t unknown = UnknownAccountId();
    makeFolder("c:\\xav");
    ASSERT_EQ(::chown(host("c:\\xav").c_str(), unknown, unknown), 0);
    const std::string told = InChild([] {
        const kv::process::Result r = kv::process::SwitchToSuiteAccount();
        return std::to_string(r.error) + " " + r.text + (::geteuid() == 0 ? " (root)" : "");
    });
    EXPECT_EQ(told, "5 the install root c:\\xav belongs to account " + std::to_string(unknown) +
                        ", which has no entry in the account database (root)");
}

} // namespace
