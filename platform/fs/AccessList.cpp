#include "platform/fs/AccessList.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/SuiteGroup.h"

#include <acl/libacl.h>
#include <cerrno>
#include <sys/acl.h>
#include <sys/stat.h>

namespace kv::fs {
namespace {

// Owner and the suite's group may read, write and enter; nobody else may.
constexpr const char* kShared = "u::rwx,g::rwx,o::---,m::rwx";
// The set-group-id bit hands the folder's group on to what is made inside,
// so the suite's group keeps its access whoever creates the entry.
constexpr mode_t kSharedFolderMode = 02770;

bool SetAcl(const std::string& host, acl_type_t type) {
    acl_t acl = acl_from_text(kShared);
    if (!acl)
        return false;
    const bool ok = acl_set_file(host.c_str(), type, acl) == 0;
    acl_free(acl);
    return ok;
}

// The owner, group and other permissions of an access list entry set.
bool Perms(acl_t acl, acl_tag_t wanted, bool& read, bool& write, bool& execute) {
    acl_entry_t entry;
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl, id, &entry) == 1; id = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (acl_get_tag_type(entry, &tag) == 0 && tag == wanted &&
            acl_get_permset(entry, &perms) == 0) {
            read = acl_get_perm(perms, ACL_READ) == 1;
            write = acl_get_perm(perms, ACL_WRITE) == 1;
            execute = acl_get_perm(perms, ACL_EXECUTE) == 1;
            return true;
        }
    }
    return false;
}

} // namespace

Result CreateSharedDirectory(std::string_view suitePath) {
    Result r = CreateDirectory(suitePath);
    if (!r)
        return r;
    return ShareWithSuiteGroup(HostPath(suitePath));
}

Result ShareWithSuiteGroup(const std::string& host) {
    GiveToSuiteGroup(host);
    if (::chmod(host.c_str(), kSharedFolderMode) != 0)
        return FromErrno(errno);
    // The default entries make what is created inside inherit the list
    // whatever the creating process's umask.
    if (SetAcl(host, ACL_TYPE_ACCESS))
        SetAcl(host, ACL_TYPE_DEFAULT);
    return {};
}

bool HasSharedAccess(std::string_view suitePath) {
    const std::string host = HostPath(suitePath);
    struct stat st;
    if (::stat(host.c_str(), &st) != 0 || (st.st_mode & 0777) != 0770 || !(st.st_mode & S_ISGID))
        return false;
    if (auto gid = SuiteGroupId(); gid && st.st_gid != *gid)
        return false;
    acl_t def = acl_get_file(host.c_str(), ACL_TYPE_DEFAULT);
    if (!def)
        return errno == ENOTSUP || errno == EOPNOTSUPP; // mode bits are all there is
    bool r = false, w = false, x = false;
    bool inherits = Perms(def, ACL_GROUP_OBJ, r, w, x) && r && w && x;
    inherits = inherits && Perms(def, ACL_OTHER, r, w, x) && !r && !w && !x;
    acl_free(def);
    return inherits;
}

} // namespace kv::fs
