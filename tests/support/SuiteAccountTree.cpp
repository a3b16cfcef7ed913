/*
 * Manages throwaway system accounts for tests, hands a scratch tree to one, and reads process ids
 * back from /proc. TestAccount picks a name from the process id and a counter and makes the
 * account with useradd; its destructor removes the account and its group. GiveTreeTo changes the
 * owners across the install root, runtime and state folders. IdsFromStatus parses the Uid, Gid and
 * Groups lines of a status file; IdsOf reads that file once, and IdsOnceNotRoot rereads it every 5
 * ms until the effective uid is no longer 0.
 */
#include "tests/support/SuiteAccountTree.h"

#include "tests/support/OtherAccount.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace kv::test {

namespace {

// useradd and userdel fail at once while another one (another test of the
// run) holds the account files: they are tried again.
bool RunAccountTool(const std::string& command) {
    // Up to 40 tries, with pauses growing from 100 ms by 25 ms each, adding up to 23.5 seconds of
    // sleeping at most.
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 25 * attempt));
    }
    return false;
}

// lchown changes a link itself, not its target; failures are ignored.
void Own(const std::filesystem::path& path, uid_t uid, gid_t gid) {
    (void)!::lchown(path.c_str(), uid, gid);
}

void OwnAll(const std::string& hostPath, uid_t uid, gid_t gid) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Creates the folder when it is missing, so an absent root still ends up owned.
    fs::create_directories(hostPath, ec);
    Own(hostPath, uid, gid);
    // Stops at the first iteration error; each entry gets its new owner as it is met, the top
    // folder having been done just above.
    for (auto it = fs::recursive_directory_iterator(hostPath, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        Own(it->path(), uid, gid);
}

// Reads whitespace-separated numbers up to the first non-number; "\t0\t1000\t0\t0", for example,
// gives four.
std::vector<unsigned> Numbers(const std::string& rest) {
    std::istringstream in(rest);
    std::vector<unsigned> numbers;
    for (unsigned n; in >> n;)
        numbers.push_back(n);
    return numbers;
}

} // namespace

TestAccount::TestAccount(bool make) {
    static std::atomic<int> next{0};
    // For example "kvt4242x0" for the first account made in process 4242.
    m_name = "kvt" + std::to_string(::getpid()) + "x" + std::to_string(next++);
    if (!make) {
        m_error = "not made";
        return;
    }
    if (!RunAccountTool("useradd --system --user-group --no-create-home --home-dir /nonexistent "
                        "--shell /usr/sbin/nologin " +
                        m_name)) {
        m_error = "useradd " + m_name + " failed";
        return;
    }
    // useradd succeeded, yet getpwnam found no entry.
    if (!LookUp())
        m_error = "no entry for " + m_name + " after useradd";
}

bool TestAccount::LookUp() {
    const struct passwd* pw = ::getpwnam(m_name.c_str());
    if (!pw)
        return false;
    m_uid = pw->pw_uid;
    m_gid = pw->pw_gid;
    m_error.clear();
    return true;
}

TestAccount::~TestAccount() {
    // The account is removed only when it exists; groupdel runs either way, for a group that was
    // left behind.
    if (::getpwnam(m_name.c_str()))
        RunAccountTool("userdel --force " + m_name);
    (void)!std::system(("groupdel " + m_name + " >/dev/null 2>&1").c_str());
}

bool TestAccount::Join(const std::string& group) const {
    return RunAccountTool("usermod -a -G " + group + " " + m_name);
}

bool TestAccount::Made(std::string* why) const {
    if (why)
        *why = m_error;
    // A uid of 0 means LookUp never filled it in, so an account that resolves to root also counts
    // as not made.
    return m_error.empty() && m_uid != 0;
}

void GiveTreeTo(const ScratchTree& tree, uid_t uid, gid_t gid) {
    OwnAll(tree.host("c:\\xav"), uid, gid);
    OwnAll(tree.scratch() + "/run", uid, gid);
    OwnAll(tree.scratch() + "/state", uid, gid);
    // Only the install root and the runtime folder get their paths opened; the state folder does
    // not.
    OtherAccount::OpenPathTo(tree.host("c:\\xav"));
    OtherAccount::OpenPathTo(tree.scratch() + "/run");
}

void GiveTo(const ScratchTree& tree, const std::string& suitePath, uid_t uid, gid_t gid) {
    // Only the entry itself changes owner; the contents of a folder keep theirs.
    Own(tree.host(suitePath), uid, gid);
}

uid_t UnknownAccountId() {
    // Scans upward from 61000 until getpwuid finds no entry.
    uid_t uid = 61000;
    while (::getpwuid(uid))
        ++uid;
    return uid;
}

std::optional<ProcessIds> IdsFromStatus(const std::string& text) {
    ProcessIds ids;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        // The key is the text before the first colon; the rest holds the values, separated by
        // tabs.
        const std::string rest = line.substr(colon + 1);
        if (key == "Uid")
            for (unsigned n : Numbers(rest))
                ids.uids.push_back(n);
        else if (key == "Gid")
            for (unsigned n : Numbers(rest))
                ids.gids.push_back(n);
        else if (key == "Groups")
            for (unsigned n : Numbers(rest))
                ids.groups.push_back(n);
    }
    // Uid and Gid must each list exactly four values (real, effective, saved, file system); Groups
    // may be empty.
    if (ids.uids.size() != 4 || ids.gids.size() != 4)
        return std::nullopt;
    return ids;
}

std::optional<ProcessIds> IdsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return IdsFromStatus(text.str());
}

std::optional<ProcessIds> IdsOnceNotRoot(pid_t pid, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        if (!in)
            return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        // A zombie state means the process ended before its ids changed.
        if (text.str().find("\nState:\tZ") != std::string::npos)
            return std::nullopt; // ended as it was
        const std::optional<ProcessIds> ids = IdsFromStatus(text.str());
        // uids[1] is the effective uid.
        if (ids && ids->uids[1] != 0)
            return ids;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A timeout while the effective uid is still root also gives none.
    return std::nullopt;
}

} // namespace kv::test
