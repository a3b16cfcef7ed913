// The tray launcher: starts c:\xav\bin\KvSysTray.exe in c:\xav\bin whatever
// its arguments, does not wait for it, and says so when it cannot start it.
// Run by the scheduler's upgrade batch (as root, with no display), it
// starts the tray program in the desktop session of a member of the suite's
// group, as that user.

#include "tests/support/OtherAccount.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDriveTree.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

// A session file as the login manager writes it.
struct Session {
    const char* id;
    uid_t uid;
    const char* type;
    const char* display;
    bool active;
    bool remote;
};

// The suite's group in these tests is "nobody"'s own group, so that
// "nobody" is a member and "daemon" is not.
constexpr uid_t kMember = 65534;
constexpr uid_t kNonMember = 1;
constexpr const char* kGroup = "65534";
const char* const kNoSessionLine =
    "No desktop session of a member of the suite's group, the tray program starts at the "
    "next log-on";

class ExecProgTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        makeFolder("c:\\xav\\bin");
        makeFolder("c:\\out");
        m_sessions = host("c:\\sessions");
        std::filesystem::create_directories(m_sessions);
    }

    void AddSession(const Session& s) {
        const passwd* pw = ::getpwuid(s.uid);
        writeFile("c:\\sessions\\" + std::string(s.id),
                  "# This is private data. Do not parse.\nUID=" + std::to_string(s.uid) +
                      "\nUSER=" + (pw ? pw->pw_name : "x") + "\nACTIVE=" + (s.active ? "1" : "0") +
                      "\nIS_DISPLAY=1\nSTATE=" + (s.active ? "active" : "online") +
                      "\nREMOTE=" + (s.remote ? "1" : "0") + "\nTYPE=" + s.type +
                      (*s.display ? std::string("\nDISPLAY=") + s.display : std::string()) +
                      "\nCLASS=user\n");
    }

    // A tray program that lets go of the launcher's output and writes who
    // it runs as, where, with what, then keeps running until the test lets
    // it go (or its drive tree is gone, so that it never outlives the test).
    void InstallTray() {
        const std::string out = host("c:\\out");
        writeFile("c:\\xav\\bin\\KvSysTray.exe",
                  "#!/bin/sh\nexec >/dev/null 2>&1\n"
                  "{ echo \"uid=$(id -u)\"; echo \"folder=$(pwd)\"; echo \"args=[$*]\";"
                  " echo \"DISPLAY=$DISPLAY\"; echo \"XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR\";"
                  " echo \"DBUS=$DBUS_SESSION_BUS_ADDRESS\"; echo \"HOME=$HOME\";"
                  " echo \"USER=$USER\"; echo \"KAVREN_MARK=$KAVREN_MARK\";"
                  " echo \"OTHER=$KV_OTHER\"; } > '" +
                      out +
                      "/tray.tmp'\n"
                      "mv '" +
                      out + "/tray.tmp' '" + out +
                      "/tray.txt'\n"
                      "while [ -d '" +
                      out + "' ] && [ ! -e '" + out + "/go' ]; do sleep 0.1; done\n");
        ASSERT_EQ(::chmod(host("c:\\xav\\bin\\KvSysTray.exe").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(host("c:\\xav\\bin").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
        kv::test::OtherAccount::OpenPathTo(host("c:\\xav\\bin"));
        kv::test::OtherAccount::OpenPathTo(out);
    }

    kv::test::ProgramOutcome Launch(std::map<std::string, std::string> env = {}) {
        env.emplace("KAVREN_LOGIN_SESSIONS", m_sessions);
        env.emplace("KAVREN_GROUP", kGroup);
        env.emplace("KAVREN_MARK", "suite-setting");
        env.emplace("KV_OTHER", "service-only");
        env.emplace("DISPLAY", "");
        env.emplace("WAYLAND_DISPLAY", "");
        return kv::test::RunProgram("KvExecProg", {"-x", "KvConfigure.exe"}, env,
                                    std::chrono::seconds(20));
    }

    // What the tray program wrote, by name; empty when it did not start
    // within the limit.
    std::map<std::string, std::string> TrayReport(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!exists("c:\\out\\tray.txt") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::map<std::string, std::string> report;
        const std::string text = exists("c:\\out\\tray.txt") ? readFile("c:\\out\\tray.txt") : "";
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t nl = text.find('\n', at);
            const std::string line = text.substr(at, nl - at);
            if (const auto eq = line.find('='); eq != std::string::npos)
                report[line.substr(0, eq)] = line.substr(eq + 1);
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        return report;
    }

    void LetTrayGo() { writeFile("c:\\out\\go", ""); }

    std::string m_sessions;
};

// Started by the upgrade batch as root without a display: which session
// the tray program goes to, as which user, with which display.
TEST_F(ExecProgTest, TheTrayProgramStartsInTheDesktopSessionOfAMemberOfTheSuitesGroup) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    const struct Case {
        const char* what;
        std::vector<Session> sessions;
        bool started;
        const char* display; // of the session the tray program went to
    } cases[] = {
        {"one active local graphical session of a member",
         {{"3", kMember, "x11", ":7", true, false}},
         true,
         ":7"},
        {"a wayland session with its X display",
         {{"3", kMember, "wayland", ":1", true, false}},
         true,
         ":1"},
        {"only a session of an account outside the group",
         {{"3", kNonMember, "x11", ":7", true, false}},
         false,
         ""},
        {"a member's text session only", {{"3", kMember, "tty", "", true, false}}, false, ""},
        {"only root's desktop session", {{"3", 0, "x11", ":7", true, false}}, false, ""},
        {"nobody logged on", {}, false, ""},
        {"the member's active session before an inactive and a remote one",
         {{"2", kMember, "x11", ":5", false, false},
          {"4", kMember, "x11", ":6", true, true},
          {"5", kNonMember, "x11", ":8", true, false},
          {"6", kMember, "x11", ":9", true, false}},
         true,
         ":9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_sessions);
        std::filesystem::create_directories(m_sessions);
        std::filesystem::remove(host("c:\\out\\tray.txt"));
        std::filesystem::remove(host("c:\\out\\go"));
        for (const Session& s : c.sessions)
            AddSession(s);
        InstallTray();

        const kv::test::ProgramOutcome run = Launch();
        EXPECT_EQ(run.exitCode, 0);
        const auto tray =
            TrayReport(c.started ? std::chrono::seconds(20) : std::chrono::milliseconds(500));
        if (!c.started) {
            EXPECT_TRUE(tray.empty()) << "started as " << tray.at("uid");
            EXPECT_NE(run.output.find(kNoSessionLine), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
            continue;
        }
        EXPECT_EQ(run.output, "");
        ASSERT_FALSE(tray.empty());
        EXPECT_EQ(tray.at("uid"), std::to_string(kMember));
        EXPECT_EQ(tray.at("DISPLAY"), c.display);
        EXPECT_EQ(tray.at("XDG_RUNTIME_DIR"), "/run/user/" + std::to_string(kMember));
        EXPECT_EQ(tray.at("DBUS"), "unix:path=/run/user/" + std::to_string(kMember) + "/bus");
        EXPECT_EQ(tray.at("HOME"), ::getpwuid(kMember)->pw_dir);
        EXPECT_EQ(tray.at("USER"), ::getpwuid(kMember)->pw_name);
        EXPECT_EQ(tray.at("KAVREN_MARK"), "suite-setting");
        EXPECT_EQ(tray.at("OTHER"), "") << "the service's environment stays behind";
        EXPECT_TRUE(std::filesystem::equivalent(tray.at("folder"), host("c:\\xav\\bin")));
        EXPECT_EQ(tray.at("args"), "[]");
        LetTrayGo();
    }
}

// Run by the user inside their own desktop session, the launcher starts the
// tray program there as before, whatever the login manager says.
TEST_F(ExecProgTest, InsideADesktopSessionTheTrayProgramStartsThere) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    InstallTray();
    const std::string program = kv::test::BuiltProgram("KvExecProg");
    kv::test::OtherAccount::OpenPathTo(std::filesystem::path(program).parent_path().string());
    const std::string sessions = m_sessions;
    const int rc = kv::test::OtherAccount::Run([&] {
        ::setenv("KAVREN_LOGIN_SESSIONS", sessions.c_str(), 1);
        ::setenv("DISPLAY", ":42", 1);
        const kv::test::ProgramOutcome run =
            kv::test::RunProgram(program, {}, {}, std::chrono::seconds(20));
        return run.exitCode == 0 && run.output.empty() ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    const auto tray = TrayReport(std::chrono::seconds(20));
    ASSERT_FALSE(tray.empty());
    EXPECT_EQ(tray.at("uid"), std::to_string(::getpwnam("nobody")->pw_uid));
    EXPECT_EQ(tray.at("DISPLAY"), ":42");
    EXPECT_EQ(tray.at("args"), "[]");
    LetTrayGo();
}

TEST_F(ExecProgTest, AMissingTrayProgramIsReported) {
    AddSession({"3", kMember, "x11", ":7", true, false});
    const kv::test::ProgramOutcome run = Launch();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "ERROR - Process startup failed!\n");
}

// The launcher is run by the upgrade batch as root: a tray program that
// another account could have put there is not started.
TEST_F(ExecProgTest, ATrayProgramOthersMayChangeIsNotStarted) {
    AddSession({"3", kMember, "x11", ":7", true, false});
    // What is wrong with the file, its mode, and whether it is another
    // account's.
    const std::tuple<const char*, mode_t, bool> cases[] = {
        {"group-writable", 0775, false},
        {"writable by every account", 0757, false},
        {"not executable", 0644, false},
        {"another account's", 0755, true},
    };
    for (const auto& [what, mode, nobodys] : cases) {
        SCOPED_TRACE(what);
        writeFile("c:\\xav\\bin\\KvSysTray.exe",
                  "#!/bin/sh\ntouch '" + host("c:\\") + "/tray.txt'\n");
        const std::string tray = host("c:\\xav\\bin\\KvSysTray.exe");
        ASSERT_EQ(::chmod(tray.c_str(), mode), 0);
        if (nobodys && (::geteuid() != 0 || ::chown(tray.c_str(), 65534, 65534) != 0))
            continue; // only root gives a file away; CI runs as root
        const kv::test::ProgramOutcome run = Launch();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, "ERROR - Process startup failed!\n");
        EXPECT_FALSE(exists("c:\\tray.txt"));
    }
}

} // namespace
