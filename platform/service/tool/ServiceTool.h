#pragma once
// KvService: start and stop services the way "net start" and "net stop" do,
// and create, delete, control and query them the way "sc" does. It is also
// the program that runs a started service's supervisor ("supervise", given
// by the stand-in itself, and "run", which keeps the supervisor in the
// foreground for a system unit).

#include <ostream>
#include <string>
#include <vector>

namespace kv::service {

// Runs one command; returns the process exit code.
int RunServiceTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace kv::service
