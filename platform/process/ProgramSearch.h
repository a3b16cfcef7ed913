#pragma once
// Finding the program a command names, shared by the process start and the
// batch runner: suite paths through the drive tree without regard to case,
// host paths as they are, the other platform's extension rule.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::process::detail {

struct Program {
    std::string host;  // what to execute or to read
    std::string suite; // the path as the suite names it (host path when not in the tree)
    bool batch = false; // .bat or .cmd: run by the batch runner
    std::string refused; // why a file that is there may not be run
};

bool IsHostPath(std::string_view path);
// A batch file is one whose name ends in ".bat" or ".cmd", in any case;
// no other file is ever read as statements ("evil.bat.exe" is not one).
bool IsBatchName(std::string_view path);
bool HasFolder(std::string_view name);

// Looks for `name`: as a path when it has a folder part, else in each of
// `folders` (suite or host paths) in turn. When the name has no extension,
// each of `extensions` (".exe", ...) is tried after the name as written.
// 0 when found; 2 when nothing was found; 5 when the first file there may
// not be run (ProgramFile.h), which is logged and ends the search.
long FindProgram(std::string_view name, const std::vector<std::string>& folders,
                 const std::vector<std::string>& extensions, Program& found);

// Writes a line to the process layer's log sink (Process.h SetLogSink).
void LogLine(const std::string& line);
// The error line for a program file that is there but may not be run.
void LogRefusal(const std::string& program, const std::string& reason);

// The process's environment as name and value pairs, in its order.
std::vector<std::pair<std::string, std::string>> ProcessEnvironment();

} // namespace kv::process::detail
