// Suite paths as configuration and command files carry them, mapped onto
// the drive tree. Whatever the text, the host path stays inside the drives
// root.
#include "fuzz/FuzzSupport.h"
#include "platform/fs/DriveTree.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::Prepare();
    const std::string path(reinterpret_cast<const char*>(data), size);
    if (path.find('\0') != std::string::npos)
        return 0; // no file name of the suite holds one
    const std::string host = kv::fs::HostPath(path);
    const std::string root = kv::fs::DrivesRoot() + "/";
    if (host.compare(0, root.size(), root) != 0 || host.find("/../") != std::string::npos ||
        host.find("/./") != std::string::npos || host.ends_with("/..") || host.ends_with("/."))
        std::abort(); // a path that leaves the drive tree
    (void)kv::fs::ParentOf(path);
    (void)kv::fs::NameOf(path);
    return 0;
}
