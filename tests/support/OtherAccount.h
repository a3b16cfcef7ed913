#pragma once
// Tries what another local account could do to the suite's files. The test
// forks; the child gives up root for the account "nobody" (and, for the
// practice system's account, takes the suite's group as its only
// supplementary group) and reports what it managed through its exit code.
// Where the tests do not run as root no other account can be played, and
// the tests that need one skip with a message.

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kv::test {

class OtherAccount {
public:
    // True when this process can act as another account; else `why` says
    // what is missing.
    static bool Available(std::string* why = nullptr);
    // Runs `body` as "nobody" in a forked child and returns its result
    // (0 to 125), or -1 when the child could not change account or died.
    static int Run(const std::function<int()>& body, std::optional<gid_t> group = std::nullopt);
    // Lets other accounts pass through the host folders from `folder` up to
    // (not including) the root, as a real installation's parent folders do
    // (test folders are made private).
    static void OpenPathTo(const std::string& hostFolder);
};

// A group id for the tests' suite group: the tests name it by number in
// KAVREN_GROUP, so no group has to be made on the machine.
inline constexpr gid_t kTestSuiteGroup = 54321;

// Names kTestSuiteGroup as the suite's group while it lives.
class TestSuiteGroup {
public:
    TestSuiteGroup();
    ~TestSuiteGroup();
    TestSuiteGroup(const TestSuiteGroup&) = delete;
    TestSuiteGroup& operator=(const TestSuiteGroup&) = delete;
};

} // namespace kv::test

#define KV_SKIP_WITHOUT_OTHER_ACCOUNT()                                                           \
    do {                                                                                          \
        std::string why_;                                                                         \
        if (!kv::test::OtherAccount::Available(&why_))                                            \
            GTEST_SKIP() << "cannot act as another account: " << why_;                            \
    } while (0)
