#pragma once
// Gives each test its own drive tree, runtime folder and state folder, so
// that no test sees another's files and none touches the machine's own
// installation.

#include <gtest/gtest.h>

#include <string>

namespace kv::test {

class TempDriveTree : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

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
    std::string savedCwd_;
};

} // namespace kv::test
