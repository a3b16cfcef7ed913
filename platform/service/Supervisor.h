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

// How the supervisor was started.
enum class SupervisorMode {
    // By a start ("KvService supervise", detached): it ends with its program.
    Detached,
    // In the foreground by the system unit ("KvService run"): the unit's main
    // process. A stop that a start follows (StopForRestart: the upgrade
    // batch's "net stop" before its "net start") leaves it there, the
    // service stopped and the supervisor "held", until that start, which
    // starts the program again in place (the same unit and control group),
    // or until the hold's time is up ($KAVREN_SERVICE_HOLD_MS, else 5
    // minutes). Any other stop ends it with 0, and the unit is inactive.
    // A supervisor of the unit that ended with a failure (killed, or its
    // program could not run) leaves a mark that the next one counts: after
    // 5 such ends within 10 minutes it refuses to start (3), which the unit
    // does not restart, so that only a supervisor that keeps dying uses up
    // the starts, never an administrator's.
    Unit,
};

// Runs the supervisor of service `name` in this process until its program
// has ended. With `notifyFd` (the starter's pipe, whose holder also holds
// the service's lifecycle lock) the outcome of the start is written there
// as one line with an error code: 0 once the program's dispatcher has
// connected. Without it (-1) the supervisor takes the lock itself for its
// start. SIGTERM stops the service (a stop to the program, or the end of a
// restart's wait or of a hold) and then ends the supervisor. Returns 0
// when the service was stopped (the program reported its stop, a stop went
// to it, a stop cancelled its restart, or SIGTERM), 1 when the program died
// and was not started again, 2 when the service could not be started (the
// reason on standard error in the unit's mode, and in the event log), 3
// when it died too often in a row, 4 in the unit's mode when there is
// nothing to start until an administrator acts (the service is not
// installed, is disabled or is to be removed), which the unit does not
// restart either. A program that ends without having been stopped says
// how (its exit code or signal and the last it printed) in the unit's
// journal; one that could not start says so in the event log too.
int RunSupervisor(std::string_view name, int notifyFd,
                  SupervisorMode mode = SupervisorMode::Detached);

} // namespace kv::service
