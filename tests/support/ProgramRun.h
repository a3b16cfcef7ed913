#pragma once
// Runs one of the built programs as a user would, in a test's own drive
// tree, and tells what it printed and how it ended.

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kv::test {

struct ProgramOutcome {
    int exitCode = -1;  // -1 when it had to be killed
    std::string output; // standard output and standard error together
    std::chrono::milliseconds took{0};
};

// The path of a built program: $KAVREN_BUILD_DIR/bin/<program>.
std::string BuiltProgram(const std::string& program);

// Starts $KAVREN_BUILD_DIR/bin/<program> (or `program` itself when it is a
// path, an installed copy for instance) with the arguments and the test
// process's environment plus `env`, waits at most `limit`.
ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          std::chrono::seconds limit = std::chrono::seconds(120));

} // namespace kv::test
