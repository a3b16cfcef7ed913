/*
 * Gives back one name at a time below an open install root: each name is opened with openat2 as an
 * O_PATH descriptor, checked through fstat on that descriptor, and handed to the account through
 * the same descriptor with fchownat. PathHandle closes the descriptor on every return path of
 * Give. NameOf and IsMember read the user and group databases about the file's owner, only to word
 * a refusal and to check membership.
 */
#include "tools/giveback/GiveBack.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// The descriptor closes with the object.
class PathHandle {
public:
    explicit PathHandle(int fd) : m_fd(fd) {}
    ~PathHandle() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PathHandle(const PathHandle&) = delete;
    PathHandle& operator=(const PathHandle&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Used only to word a refusal; an owner with no user entry comes out as, for example, "uid 1001".
std::string NameOf(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return entry.pw_name;
    return "uid " + std::to_string(uid);
}

} // namespace

CGiveBack::CGiveBack(int rootFd, uid_t account, gid_t group)
    : m_rootFd(rootFd), m_account(account), m_group(group) {}

bool CGiveBack::IsMember(uid_t uid) const {
    std::vector<char> buffer(16384);
    passwd user{};
    passwd* foundUser = nullptr;
    if (::getpwuid_r(uid, &user, buffer.data(), buffer.size(), &foundUser) != 0 || !foundUser)
        return false;
    // A primary group equal to the suite's group counts at once; only otherwise is the group's
    // member list read and compared by user name.
    if (user.pw_gid == m_group)
        return true;
    std::vector<char> groupBuffer(65536);
    group entry{};
    group* foundGroup = nullptr;
    if (::getgrgid_r(m_group, &entry, groupBuffer.data(), groupBuffer.size(), &foundGroup) != 0 ||
        !foundGroup)
        return false;
    for (char** member = entry.gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user.pw_name) == 0)
            return true;
    return false;
}

std::string CGiveBack::Give(const std::string& name) const {
    // An empty or absolute name is turned down before any lookup, so only names relative to the
    // root descriptor are resolved.
    if (name.empty() || name.front() == '/')
        return "not a name below the install root";
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    // RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS and RESOLVE_NO_XDEV make a way that leaves the root,
    // passes a link or crosses a mount fail, with ELOOP or EXDEV; those two codes get the longer
    // reason below.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    const PathHandle file(
        static_cast<int>(::syscall(SYS_openat2, m_rootFd, name.c_str(), &how, sizeof how)));
    if (file.fd() < 0)
        return errno == ELOOP || errno == EXDEV
                   ? "its way leaves the install root or goes through a link or another file "
                     "system (" +
                         std::string(std::strerror(errno)) + ")"
                   : std::strerror(errno);
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return "neither a plain file nor a folder";
    // A plain file with a second hard link is refused, since giving it away would also hand over
    // the name the file has elsewhere.
    if (S_ISREG(st.st_mode) && st.st_nlink != 1)
        return "it has another name too (" + std::to_string(st.st_nlink) + " links)";
    // The set-id test applies only to plain files: a folder with a set-group-id bit is still given
    // back.
    if (st.st_mode & (S_ISUID | S_ISGID) && S_ISREG(st.st_mode))
        return "it is set-id";
    // The checks run in this order, so a file of root's is refused as root's before the account
    // and membership tests.
    if (st.st_uid == 0)
        return "it belongs to root";
    if (st.st_uid == m_account)
        return "it already belongs to the suite's account";
    if (!IsMember(st.st_uid))
        return "it belongs to " + NameOf(st.st_uid) + ", who is not in the suite's group";
    // The empty path with AT_EMPTY_PATH changes the owner of what the descriptor holds; a group of
    // -1 leaves the group as it is.
    if (::fchownat(file.fd(), "", m_account, static_cast<gid_t>(-1), AT_EMPTY_PATH) != 0)
        return std::strerror(errno);
    return {};
}
