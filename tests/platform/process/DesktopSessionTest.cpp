// The login manager's session records and the choice of the desktop session
// a program of the suite belongs on.

#include "platform/process/DesktopSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// "nobody" is in its own group 65534; "daemon" (1) is not.
constexpr gid_t kGroup = 65534;

TEST(DesktopSessionTest, RecordsAreReadInTheirOrderAndBrokenOnesLeftOut) {
    // The pid in the folder name keeps concurrent runs apart. Removing the folder first clears
    // anything left by an earlier run.
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("sessions-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::pair<const char*, const char*> files[] = {
        {"c7", "# This is private data. Do not parse.\nUID=65534\nUSER=nobody\nACTIVE=1\n"
               "STATE=active\nREMOTE=0\nTYPE=x11\nDISPLAY=:3\n"},
        {"c2", "UID=1\nTYPE=wayland\nSTATE=online\nREMOTE=1\n"},
        {"c4", "USER=nobody\nTYPE=x11\nDISPLAY=:1\n"}, // no account: left out
        {"c5", "UID=65534x\nTYPE=x11\nDISPLAY=:1\n"},  // not a number
    };
    // The files are written as c7, c2, c4, c5. The result lists c2 before c7, so the write order
    // does not decide the order.
    for (const auto& [name, text] : files)
        std::ofstream(folder / name) << text;

    const auto sessions = kv::process::ReadLoginSessions(folder.string());
    // Only c2 and c7 survive. c4 has no UID line, and c5's UID has text after the number.
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].id, "c2");
    EXPECT_EQ(sessions[0].uid, 1u);
    EXPECT_EQ(sessions[0].type, "wayland");
    // c2 has no "ACTIVE=1", so it counts as inactive even though its state is online. "REMOTE=1"
    // makes it remote.
    EXPECT_FALSE(sessions[0].active);
    EXPECT_TRUE(sessions[0].remote);
    EXPECT_EQ(sessions[1].id, "c7");
    EXPECT_EQ(sessions[1].uid, 65534u);
    EXPECT_EQ(sessions[1].display, ":3");
    EXPECT_TRUE(sessions[1].active);
    EXPECT_FALSE(sessions[1].remote);
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(kv::process::ReadLoginSessions((folder / "missing").string()).empty());
    std::filesystem::remove_all(folder);
}

TEST(DesktopSessionTest, TheSessionOfAMemberIsChosenActiveAndLocalFirst) {
    using S = kv::process::LoginSession;
    // Builds a LoginSession with an empty user. state defaults to "active", so only the closing
    // case passes it.
    auto session = [](const char* id, uid_t uid, const char* type, const char* display, bool active,
                      bool remote, const char* state = "active") {
        return S{.id = id,
                 .uid = uid,
                 .user = {},
                 .type = type,
                 .state = state,
                 .active = active,
                 .remote = remote,
                 .display = display};
    };
    const struct Case {
        const char* what;
        std::vector<S> sessions;
        const char* chosen; // empty: none
    } cases[] = {
        {"none", {}, ""},
        {"a non-member's", {session("1", 1, "x11", ":0", true, false)}, ""},
        {"root's", {session("1", 0, "x11", ":0", true, false)}, ""},
        {"a member's text session", {session("1", 65534, "tty", "", true, false)}, ""},
        {"an x11 session without a display", {session("1", 65534, "x11", "", true, false)}, ""},
        {"a closing session", {session("1", 65534, "x11", ":0", false, false, "closing")}, ""},
        {"a member's wayland session", {session("1", 65534, "wayland", "", true, false)}, "1"},
        {"active before inactive",
         {session("1", 65534, "x11", ":0", false, false),
          session("2", 65534, "x11", ":1", true, false)},
         "2"},
        {"local before remote",
         {session("1", 65534, "x11", ":0", true, true),
          session("2", 65534, "x11", ":1", true, false)},
         "2"},
        {"the older of two alike",
         {session("1", 65534, "x11", ":0", true, false),
          session("2", 65534, "x11", ":1", true, false)},
         "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Traced over the cases: uid 1 (not in group 65534), root, and text sessions are never
        // chosen. An x11 session needs a display, while a wayland session needs none. A closing
        // session is skipped. Among the rest, active beats inactive and local beats remote, and
        // between two equal sessions the earlier one in the list wins.
        const auto chosen = kv::process::PickDesktopSession(c.sessions, kGroup);
        EXPECT_EQ(chosen ? chosen->id : std::string(), c.chosen);
    }
}

} // namespace
