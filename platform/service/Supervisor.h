#pragma once
// The process that stands for the service manager while one service runs:
// it starts the service's program with a control channel, holds the status
// that the program reports, passes controls to it one at a time and answers
// queries, and notices when the program ends. A program that died without
// being stopped is started again after a short, growing delay, a few times
// in a row; otherwise the service is then stopped (exit code 1067 when the
// program ended without saying so), and the supervisor ends, removing the
// service's entry when it was marked for deletion.

#include <string_view>

namespace kv::service {

// Runs the supervisor of service `name` in this process until its program
// has ended. With `notifyFd` (the starter's pipe, whose holder also holds
// the service's lifecycle lock) the outcome of the start is written there
// as one line with an error code: 0 once the program's dispatcher has
// connected. Without it (-1) the supervisor takes the lock itself for its
// start. Returns 0 when the service was stopped (the program reported its
// stop, a stop went to it, or a stop cancelled its restart), 1 when the
// program died and was not started again, 2 when the service could not be
// started, 3 when it died too often in a row.
int RunSupervisor(std::string_view name, int notifyFd);

} // namespace kv::service
