#include "platform/fs/AccessList.h"

#include "platform/fs/DriveTree.h"

#include <acl/libacl.h>
#include <cerrno>
#include <sys/acl.h>
#include <sys/stat.h>

namespace kv::fs {
namespace {

constexpr const char* kShared = "u::rwx,g::rwx,o::rwx,m::rwx";

bool SetAcl(const std::string& host, acl_type_t type) {
    acl_t acl = acl_from_text(kShared);
    if (!acl)
        return false;
    const bool ok = acl_set_file(host.c_str(), type, acl) == 0;
    acl_free(acl);
    return ok;
}

} // namespace

Result CreateSharedDirectory(std::string_view suitePath) {
    Result r = CreateDirectory(suitePath);
    if (!r)
        return r;
    const std::string host = HostPath(suitePath);
    // The umask of the creating process must not narrow what was granted.
    if (!SetAcl(host, ACL_TYPE_ACCESS) || !SetAcl(host, ACL_TYPE_DEFAULT)) {
        if (::chmod(host.c_str(), 0777) != 0)
            return FromErrno(errno);
    }
    return r;
}

bool HasSharedAccess(std::string_view suitePath) {
    const std::string host = HostPath(suitePath);
    struct stat st;
    if (::stat(host.c_str(), &st) != 0 || (st.st_mode & 0777) != 0777)
        return false;
    acl_t def = acl_get_file(host.c_str(), ACL_TYPE_DEFAULT);
    if (!def)
        return errno == ENOTSUP || errno == EOPNOTSUPP; // mode bits are all there is
    bool inherits = false;
    acl_entry_t entry;
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(def, id, &entry) == 1; id = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_OTHER &&
            acl_get_permset(entry, &perms) == 0)
            inherits = acl_get_perm(perms, ACL_READ) == 1 && acl_get_perm(perms, ACL_WRITE) == 1 &&
                       acl_get_perm(perms, ACL_EXECUTE) == 1;
    }
    acl_free(def);
    return inherits;
}

} // namespace kv::fs
