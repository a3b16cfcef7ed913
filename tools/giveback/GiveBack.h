#pragma once
// Gives a file that a desktop user's run left in the suite's tree back to
// the suite's account, for root, which must not walk a tree that another
// account can change. The account names the files it cannot take over
// itself (a key ring of 0600 that a desktop user made); each name is
// reached from the install root only below it, through no link and no
// other file system (openat2 with RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS,
// RESOLVE_NO_XDEV), held as an O_PATH descriptor, checked and then given
// away through that descriptor, so that nothing swapped in meanwhile is
// touched. Given back are plain files with one link and folders, owned by
// a member of the suite's group that is neither root nor the account, and
// without a set-id bit; their group and mode stay (the account's install
// puts the mode right). Anything else is left as it is, with the reason.

#include <string>
#include <sys/types.h>

class CGiveBack {
public:
    // `rootFd` an O_PATH descriptor of the install root.
    CGiveBack(int rootFd, uid_t account, gid_t group);

    // Empty when the file below the install root was given to the account,
    // else why it was left.
    std::string Give(const std::string& name) const;

private:
    bool IsMember(uid_t uid) const;

    int m_rootFd;
    uid_t m_account;
    gid_t m_group;
};
