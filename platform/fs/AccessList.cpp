#include "platform/fs/AccessList.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/SuiteGroup.h"

#include <acl/libacl.h>
#include <cerrno>
#include <sys/acl.h>
#include <sys/stat.h>

namespace kv::fs {
namespace {

// The owner and the suite's group as the access list names them (the same
// text serves the folder's own list and the default list that new entries
// inherit) and the folder's mode. The set-group-id bit hands the folder's
// group on to what is made inside, so the suite's group keeps its access
// whoever creates the entry.
struct Rights {
    const char* acl;
    mode_t mode;
};

Rights RightsOf(FolderAccess access) {
    switch (access) {
    case FolderAccess::OwnerWrites:
        return {"u::rwx,g::r-x,o::---,m::r-x", 02750};
    case FolderAccess::GroupAddsOwn:
        return {"u::rwx,g::rwx,o::---,m::rwx", 03770};
    case FolderAccess::GroupWrites:
        break;
    }
    return {"u::rwx,g::rwx,o::---,m::rwx", 02770};
}

bool SetAcl(const std::string& host, acl_type_t type, const Rights& rights) {
    acl_t acl = acl_from_text(rights.acl);
    if (!acl)
        return false;
    const bool ok = acl_set_file(host.c_str(), type, acl) == 0;
    acl_free(acl);
    return ok;
}

// Whether the folder's default list is exactly the one `rights` gives.
bool InheritsRights(const std::string& host, const Rights& rights) {
    acl_t found = acl_get_file(host.c_str(), ACL_TYPE_DEFAULT);
    if (!found)
        return errno == ENOTSUP || errno == EOPNOTSUPP; // mode bits are all there is
    acl_t wanted = acl_from_text(rights.acl);
    const bool same = wanted && acl_cmp(found, wanted) == 0;
    acl_free(wanted);
    acl_free(found);
    return same;
}

} // namespace

Result CreateSharedDirectory(std::string_view suitePath, FolderAccess access) {
    Result r = CreateDirectory(suitePath);
    if (!r)
        return r;
    return ShareWithSuiteGroup(HostPath(suitePath), access);
}

Result ShareWithSuiteGroup(const std::string& host, FolderAccess access) {
    const Rights rights = RightsOf(access);
    GiveToSuiteGroup(host);
    if (::chmod(host.c_str(), rights.mode) != 0)
        return FromErrno(errno);
    // The default entries make what is created inside inherit the list
    // whatever the creating process's umask.
    if (SetAcl(host, ACL_TYPE_ACCESS, rights))
        SetAcl(host, ACL_TYPE_DEFAULT, rights);
    return {};
}

bool HasSharedAccess(std::string_view suitePath, FolderAccess access) {
    const Rights rights = RightsOf(access);
    const std::string host = HostPath(suitePath);
    struct stat st;
    if (::stat(host.c_str(), &st) != 0 || (st.st_mode & 07777) != rights.mode)
        return false;
    if (auto gid = SuiteGroupId(); gid && st.st_gid != *gid)
        return false;
    return InheritsRights(host, rights);
}

} // namespace kv::fs
