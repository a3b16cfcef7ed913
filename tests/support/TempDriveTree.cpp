#include "tests/support/TempDriveTree.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kv::test {

void TempDriveTree::SetUp() {
    std::string templ = (std::filesystem::temp_directory_path() / "kavren-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    scratch_ = templ;
    std::filesystem::create_directories(scratch_ + "/drives/c");
    std::filesystem::create_directories(scratch_ + "/run");
    std::filesystem::create_directories(scratch_ + "/state");
    ::setenv("KAVREN_DRIVES", (scratch_ + "/drives").c_str(), 1);
    ::setenv("KAVREN_RUNTIME", (scratch_ + "/run").c_str(), 1);
    ::setenv("KAVREN_STATE", (scratch_ + "/state").c_str(), 1);
    savedCwd_ = kv::fs::CurrentDirectory();
    kv::fs::SetCurrentDirectory("c:\\");
}

void TempDriveTree::TearDown() {
    kv::fs::SetCurrentDirectory("c:\\");
    std::error_code ec;
    if (!std::getenv("KAVREN_KEEP_TEST_FILES"))
        std::filesystem::remove_all(scratch_, ec);
}

std::string TempDriveTree::host(const std::string& suitePath) const {
    return kv::fs::HostPath(suitePath);
}

void TempDriveTree::writeFile(const std::string& suitePath, const std::string& bytes) const {
    kv::fs::CreateDirectories(kv::fs::ParentOf(kv::fs::AbsolutePath(suitePath)));
    std::ofstream out(host(suitePath), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string TempDriveTree::readFile(const std::string& suitePath) const {
    std::ifstream in(host(suitePath), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TempDriveTree::exists(const std::string& suitePath) const {
    return kv::fs::Exists(suitePath);
}

void TempDriveTree::makeFolder(const std::string& suitePath) const {
    kv::fs::CreateDirectories(suitePath);
}

} // namespace kv::test
