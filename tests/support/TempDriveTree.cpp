/*
 * Makes a fresh temporary folder holding drives/c, run and state, points KAVREN_DRIVES,
 * KAVREN_RUNTIME and KAVREN_STATE at them, and maps suite paths to host paths through the fs
 * library. The order is Create first, then the other members, then Remove.
 */
#include "tests/support/TempDriveTree.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kv::test {

void ScratchTree::Create() {
    std::string templ = (std::filesystem::temp_directory_path() / "kavren-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place; on a failure ASSERT_NE ends the set-up.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    scratch_ = templ;
    std::filesystem::create_directories(scratch_ + "/drives/c");
    std::filesystem::create_directories(scratch_ + "/run");
    std::filesystem::create_directories(scratch_ + "/state");
    ::setenv("KAVREN_DRIVES", (scratch_ + "/drives").c_str(), 1);
    ::setenv("KAVREN_RUNTIME", (scratch_ + "/run").c_str(), 1);
    ::setenv("KAVREN_STATE", (scratch_ + "/state").c_str(), 1);
    // With the current directory at c:\, relative suite paths start at the tree's drive root.
    kv::fs::SetCurrentDirectory("c:\\");
}

void ScratchTree::Remove() {
    kv::fs::SetCurrentDirectory("c:\\");
    std::error_code ec;
    // KAVREN_KEEP_TEST_FILES set to any value keeps the folder.
    if (!std::getenv("KAVREN_KEEP_TEST_FILES"))
        std::filesystem::remove_all(scratch_, ec);
}

std::string ScratchTree::host(const std::string& suitePath) const {
    return kv::fs::HostPath(suitePath);
}

void ScratchTree::writeFile(const std::string& suitePath, const std::string& bytes) const {
    // The parent folders are made first, from the absolute form of the suite path.
    kv::fs::CreateDirectories(kv::fs::ParentOf(kv::fs::AbsolutePath(suitePath)));
    std::ofstream out(host(suitePath), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ScratchTree::readFile(const std::string& suitePath) const {
    std::ifstream in(host(suitePath), std::ios::binary);
    // A missing file leaves the stream failed, which gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ScratchTree::exists(const std::string& suitePath) const {
    return kv::fs::Exists(suitePath);
}

void ScratchTree::makeFolder(const std::string& suitePath) const {
    kv::fs::CreateDirectories(suitePath);
}

} // namespace kv::test
