#pragma once
// Gives each test its own drive tree, runtime folder and state folder, so
// that no test sees another's files and none touches the machine's own
// installation.

#include <gtest/gtest.h>

#include <string>

namespace kv::test {

// The folders themselves, for fixtures that already derive from another
// test class: Create() in SetUp, Remove() in TearDown.
class ScratchTree {
public:
    void Create();
    void Remove();

    // The temporary folder that holds drives/, run/ and state/.
    const std::string& scratch() const { return scratch_; }
    // Host path of a suite path in this test's tree.
    std::string host(const std::string& suitePath) const;
    // Writes bytes exactly as given (no line-end translation), making folders.
    void writeFile(const std::string& suitePath, const std::string& bytes) const;
    // Reads bytes exactly as on disk; empty when the file is missing.
    std::string readFile(const std::string& suitePath) const;
    bool exists(const std::string& suitePath) const;
    void makeFolder(const std::string& suitePath) const;

private:
    std::string scratch_;
};

class TempDriveTree : public ::testing::Test, public ScratchTree {
protected:
    void SetUp() override { Create(); }
    void TearDown() override { Remove(); }
};

} // namespace kv::test
