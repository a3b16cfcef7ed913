// The broker's state folder holds what the Erlang tools run ($HOME/.erlang),
// the cookie they trust, the configuration and the pid that broker-stop.sh
// ends. So the broker scripts and kvqueue's list use a folder of the
// caller's own by default, and refuse one that another account owns or can
// change. The broker's programs are stand-ins here that only note that
// they ran: nothing starts a broker.

#include "tests/support/OtherAccount.h"
#include "tests/support/SuiteAccountTree.h"
#include "tests/support/TempDriveTree.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using kv::test::OtherAccount;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string output; // standard output and error together
};

// Runs `argv` with exactly the environment `env`, as root or as another
// account.
Outcome RunAs(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              bool asOtherAccount = false) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return {};
    std::vector<char*> args, vars;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& v : env)
        vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    const std::function<int()> body = [&] {
        ::dup2(pipe[1], 1);
        ::dup2(pipe[1], 2);
        ::execve(args[0], args.data(), vars.data());
        return 125;
    };
    Outcome outcome;
    if (asOtherAccount) {
        outcome.exitCode = OtherAccount::Run(body);
    } else if (const pid_t child = ::fork(); child == 0) {
        ::_exit(body());
    } else {
        int status = 0;
        ::waitpid(child, &status, 0);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(pipe[1]);
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) > 0;)
        outcome.output.append(chunk, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    return outcome;
}

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class BrokerFolderTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        m_ran = scratch() + "/ran";
        // The broker's programs: they note their run and the folder they
        // were given, and fail.
        fs::create_directories(scratch() + "/bin");
        for (const char* program : {"rabbitmq-server", "rabbitmqctl"}) {
            const std::string path = scratch() + "/bin/" + program;
            std::ofstream(path) << "#!/bin/sh\necho \"$0 HOME=$HOME\" >>'" << m_ran
                                << "'\nexit 1\n";
            fs::permissions(path, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
        }
        // Whatever the pid files name: the old stop ended it.
        m_victim = ::fork();
        if (m_victim == 0) {
            ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    void TearDown() override {
        if (m_victim > 0) {
            ::kill(m_victim, SIGKILL);
            ::waitpid(m_victim, nullptr, 0);
        }
        TempDriveTree::TearDown();
    }

    bool VictimAlive() const { return ::waitpid(m_victim, nullptr, WNOHANG) == 0; }

    // The environment of a run: the broker's programs are the stand-ins,
    // its ports none of the shared broker's. `folder` empty: not set.
    std::vector<std::string> Environment(const std::string& folder,
                                         const std::vector<std::string>& more = {}) const {
        std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                        "KAVREN_BROKER_BIN=" + scratch() + "/bin",
                                        "KAVREN_BROKER_PORTS=1605",
                                        "KAVREN_BROKER_DIST_PORT=1611",
                                        "KAVREN_BROKER_EPMD_PORT=1612",
                                        "KAVREN_BROKER_TLS_PORT=1615",
                                        "KAVREN_BROKER_NODE=kvtest-folder@localhost",
                                        "KAVREN_BROKER_START_TIMEOUT=10",
                                        "ASAN_OPTIONS=detect_leaks=0"};
        if (!folder.empty())
            env.push_back("KAVREN_BROKER_DIR=" + folder);
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    // A folder as someone else could have laid it out for the broker:
    // code for the Erlang tools, a cookie, pid files naming the victim.
    void Plant(const std::string& folder) const {
        fs::create_directories(folder);
        std::ofstream(folder + "/.erlang") << "os:cmd(\"touch " << scratch() << "/owned\").\n";
        std::ofstream(folder + "/.erlang.cookie") << "PLANTEDCOOKIE\n";
        std::ofstream(folder + "/broker.pid") << m_victim << "\n";
        std::ofstream(folder + "/wrapper.pid") << m_victim << "\n";
    }

    static std::string Script(const char* name) {
        return std::string(KAVREN_SOURCE_DIR) + "/scripts/" + name;
    }
    static std::string Kvqueue() { return std::string(KAVREN_BUILD_DIR) + "/bin/kvqueue"; }

    std::string m_ran;
    pid_t m_victim = -1;
};

TEST_F(BrokerFolderTest, AFolderThatOthersOwnOrCanChangeIsRefused) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT(); // a folder of another account needs root to lay out
    const struct Layout {
        const char* what;
        std::string folder;
        std::function<void(const std::string&)> make;
    } layouts[] = {
        {"owned by another account", scratch() + "/other",
         [](const std::string& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }},
        {"writable by every account", scratch() + "/everyone",
         [](const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0777), 0); }},
        {"writable by the group", scratch() + "/group",
         [](const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0770), 0); }},
        {"inside a folder every account can change", scratch() + "/open/broker",
         [this](const std::string& f) {
             ASSERT_EQ(::chmod(f.c_str(), 0700), 0);
             ASSERT_EQ(::chmod((scratch() + "/open").c_str(), 0777), 0);
         }},
    };
    const struct Tool {
        const char* what;
        std::vector<std::string> argv;
    } tools[] = {
        {"broker-start", {Script("broker-start.sh")}},
        {"broker-stop", {Script("broker-stop.sh")}},
        {"broker-vhost", {Script("broker-vhost.sh"), "add", "kvtest-folder"}},
        {"kvqueue list", {Kvqueue(), "list"}},
    };
    for (const auto& layout : layouts) {
        Plant(layout.folder);
        layout.make(layout.folder);
        for (const auto& tool : tools) {
            SCOPED_TRACE(std::string(tool.what) + ", folder " + layout.what);
            const Outcome outcome = RunAs(tool.argv, Environment(layout.folder));
            EXPECT_NE(outcome.exitCode, 0);
            EXPECT_NE(outcome.output.find("refusing the broker folder " + layout.folder),
                      std::string::npos)
                << outcome.output;
            EXPECT_EQ(Read(m_ran), "") << "a broker program ran";
            EXPECT_TRUE(VictimAlive()) << "the pid of the folder was ended";
            EXPECT_FALSE(fs::exists(layout.folder + "/rabbitmq.conf"));
        }
    }
}

TEST_F(BrokerFolderTest, TheCallersOwnFolderIsUsed) {
    const std::string folder = scratch() + "/mine";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const Outcome stop = RunAs({Script("broker-stop.sh")}, Environment(folder));
    EXPECT_EQ(stop.exitCode, 0) << stop.output;
    // The listing gets as far as the broker's control tool, with the folder
    // as its home.
    const Outcome list = RunAs({Kvqueue(), "list"}, Environment(folder));
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_NE(Read(m_ran).find("rabbitmqctl HOME=" + folder), std::string::npos) << list.output;
}

TEST_F(BrokerFolderTest, TheDefaultFolderIsTheCallersOwn) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    // Another account reaches copies of the script and the tool in the
    // test's folder (the build may lie where it cannot go).
    fs::create_directories(scratch() + "/copy");
    const std::string env = scratch() + "/copy/broker-env.sh";
    const std::string kvqueue = scratch() + "/copy/kvqueue";
    fs::copy_file(Script("broker-env.sh"), env);
    fs::copy_file(Kvqueue(), kvqueue);
    OtherAccount::OpenPathTo(scratch() + "/copy");
    ASSERT_EQ(::chmod((scratch() + "/copy").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(env.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(kvqueue.c_str(), 0755), 0);

    const struct Case {
        const char* what;
        bool asOtherAccount;
        std::vector<std::string> env;
        std::string expected;
    } cases[] = {
        {"the administrator", false, {"HOME=/root"}, "/var/lib/kavren/broker"},
        {"an account with a runtime folder",
         true,
         {"HOME=" + scratch() + "/home", "XDG_RUNTIME_DIR=" + scratch() + "/runtime"},
         scratch() + "/runtime/kavren-broker"},
        {"an account without one",
         true,
         {"HOME=" + scratch() + "/home"},
         scratch() + "/home/.local/state/kavren/broker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome script =
            RunAs({"/bin/bash", "-c", ". '" + env + "' && printf %s \"$KAVREN_BROKER_DIR\""},
                  Environment("", c.env), c.asOtherAccount);
        EXPECT_EQ(script.output, c.expected);
        // The tool names the folder it refuses, or gives it to the control
        // tool (the administrator's may exist on this machine).
        const Outcome list = RunAs({kvqueue, "list"}, Environment("", c.env), c.asOtherAccount);
        EXPECT_NE((list.output + Read(m_ran)).find(c.expected), std::string::npos) << list.output;
    }
}

// The broker's account file, which the project's broker writes at every
// start: where the suite's own account exists, that account's alone (a
// file an earlier start left for the group included); without one, the
// suite's group's to read, as before. It is written only in a folder of the
// caller's that nobody else can change, and a link at its name is replaced,
// never written through.
TEST_F(BrokerFolderTest, TheAccountFileIsTheSuitesAccountsAlone) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT(); // the file is given to another account
    kv::test::TestAccount account;
    std::string why;
    ASSERT_TRUE(account.Made(&why)) << why;
    const std::string outside = scratch() + "/outside";
    std::ofstream(outside) << "root's own\n";
    const struct Case {
        const char* what;
        std::string accountName;
        std::function<void(const std::string&)> before; // given the account file
        bool written;
        uid_t owner;
        gid_t group;
        mode_t mode;
    } cases[] = {
        {"the suite's account exists",
         account.name(),
         {},
         true,
         account.uid(),
         account.gid(),
         0600},
        {"an earlier start left it for the group", account.name(),
         [&](const std::string& file) {
             std::ofstream(file) << "BrokerUser=old\nBrokerPassword=old\n";
             ASSERT_EQ(::chown(file.c_str(), 0, account.gid()), 0);
             ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
         },
         true, account.uid(), account.gid(), 0600},
        {"a link at its name", account.name(),
         [&](const std::string& file) { fs::create_symlink(outside, file); }, true, account.uid(),
         account.gid(), 0600},
        {"no suite's account", "kvtnosuchaccount", {}, true, 0, account.gid(), 0640},
        {"a folder of another account", account.name(),
         [](const std::string& file) {
             ASSERT_EQ(::chown(fs::path(file).parent_path().c_str(), 65534, 65534), 0);
         },
         false, 0, 0, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = scratch() + "/etc" + std::to_string(n++);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string file = folder + "/broker-account";
        if (c.before)
            c.before(file);
        const Outcome written = RunAs(
            {"/bin/bash", "-c",
             ". '" + Script("broker-env.sh") + "' && kavren_write_account_file kavren S3cret"},
            Environment(scratch() + "/broker",
                        {"KAVREN_BROKER_ACCOUNT_FILE=" + file, "KAVREN_ACCOUNT=" + c.accountName,
                         "KAVREN_GROUP=" + account.name()}));
        EXPECT_EQ(written.exitCode == 0, c.written) << written.output;
        EXPECT_EQ(Read(outside), "root's own\n");
        struct stat st {};
        if (!c.written) {
            EXPECT_NE(::lstat(file.c_str(), &st), 0);
            continue;
        }
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(Read(file), "BrokerUser=kavren\nBrokerPassword=S3cret\n");
    }
}

} // namespace
