#pragma once
// A suite's account of the test's own: a system account with a group of the
// same name, made with useradd for the life of the object and removed after,
// and a drive tree laid out for it as scripts/install.sh lays out a real
// installation (the install root, the runtime and the state folder are the
// account's). The tests run as root, as CI does.

#include "tests/support/TempDriveTree.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kv::test {

class TestAccount {
public:
    // Makes "kvt<pid>x<n>", unique on the machine; with `make` false only
    // the name is chosen (for a test in which the suite makes the account).
    explicit TestAccount(bool make = true);
    // Removes the account and the group of its name, whoever made them.
    ~TestAccount();
    TestAccount(const TestAccount&) = delete;
    TestAccount& operator=(const TestAccount&) = delete;

    // False when the account could not be made (`why` says why).
    bool Made(std::string* why = nullptr) const;
    const std::string& name() const { return m_name; }
    // Looks the account up again (after the suite made it); false when it is
    // not there.
    bool LookUp();
    // Makes the account a member of the group (a desktop user of the
    // suite's group); false when it could not.
    bool Join(const std::string& group) const;
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

private:
    std::string m_name;
    std::string m_error;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// Gives the tree to the account: its install root c:\xav (made when
// missing), runtime folder and state folder with all they hold (links are
// left alone); lets every account pass through the folders above them. The
// test names the account's group as the suite's (KAVREN_GROUP).
void GiveTreeTo(const ScratchTree& tree, uid_t uid, gid_t gid);

// Gives one file or folder of the tree (a suite path) to the account.
void GiveTo(const ScratchTree& tree, const std::string& suitePath, uid_t uid, gid_t gid);

// An account id that the machine's account database does not know.
uid_t UnknownAccountId();

// A process's ids as the kernel shows them in /proc/<pid>/status: real,
// effective, saved and file-system user and group ids, and its
// supplementary groups.
struct ProcessIds {
    std::vector<uid_t> uids;
    std::vector<gid_t> gids;
    std::vector<gid_t> groups;
};
// None when the process has gone.
std::optional<ProcessIds> IdsOf(pid_t pid);
// The same ids from the text of a status file (a started program's copy).
std::optional<ProcessIds> IdsFromStatus(const std::string& text);

// Waits (up to `seconds`) until the process runs as another account than
// root, and gives its ids then; none when it ended first or never changed.
std::optional<ProcessIds> IdsOnceNotRoot(pid_t pid, int seconds = 20);

} // namespace kv::test
