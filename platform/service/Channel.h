#pragma once
// The pieces shared by the three parties of a running service: the
// controllers (any program that queries or controls it), the supervisor that
// holds the service's process and status, and the service program's
// dispatcher. They meet at one Unix socket per running service in
// $KAVREN_RUNTIME/services and speak one text line per message:
//
//   controller -> supervisor   "QUERY" | "CONTROL <code> [HOLD]" | "START"
//   supervisor -> controller   "<error> <status fields> [HELD]" (then closes)
//   program    -> supervisor   "HELLO <pid>" | "STATUS <status fields>" | "DONE <seq> <error>"
//   supervisor -> program      "CONTROL <seq> <code>"
//
// where the status fields are type, state, controls accepted, Win32 exit
// code, service exit code, checkpoint and wait hint, in decimal. "HELD"
// marks a supervisor that stays after its program stopped and starts it
// again in place on "START" (the system unit's, see Supervisor.h); a stop
// with "HOLD" asks it to stay so, since a start follows. Other supervisors
// close the connection on "START" without an answer.

#include "platform/fs/Descriptor.h"
#include "platform/service/ServiceTypes.h"

#include <string>
#include <string_view>

namespace kv::service::detail {

// A file descriptor that closes itself.
using CFd = kv::fs::Descriptor;

// The environment variable that hands a started program its control channel.
inline constexpr const char* kChannelVariable = "KAVREN_SERVICE_CHANNEL";

// $KAVREN_RUNTIME/services (default /run/kavren/services), made when missing.
std::string ServicesFolder();
// The per-service files in that folder, named after the service's name as
// installed (unsafe characters replaced).
std::string ServiceFile(std::string_view name, std::string_view extension);

// How long a started program has to connect, and a control to be answered:
// $KAVREN_SERVICE_TIMEOUT_MS, else 30 seconds, as on the original platform.
int ControlTimeoutMs();

// Line I/O with a deadline. ReadLine keeps what follows the line in `buffer`:
// one read may bring several lines, and TakeLine hands out those already
// buffered without waiting for the socket (which may have nothing more).
bool WriteAll(int fd, std::string_view text);
bool TakeLine(std::string& buffer, std::string& line);
enum class ReadResult { Line, Closed, TimedOut };
ReadResult ReadLine(int fd, std::string& buffer, std::string& line, int timeoutMs);

// A connected stream socket to the channel at `path`; invalid with errno set
// when nothing listens there, or EAGAIN when the listener did not take the
// connection within `timeoutMs`.
CFd Connect(const std::string& path, int timeoutMs = 5000);

std::string FormatStatus(const ServiceStatus& status);
// Reads the seven status fields from the start of `text`.
bool ParseStatus(std::string_view text, ServiceStatus& status);

// Asks the supervisor of the running service `name` one question; `held`
// (when given) tells whether the answer carried "HELD".
enum class Answer { Given, NoSupervisor, TimedOut };
Answer Ask(std::string_view name, std::string_view request, int timeoutMs, long& error,
           ServiceStatus& status, bool* held = nullptr);
inline constexpr const char* kHeldMark = "HELD";

// Whether a supervisor of `name` is there: Running while it answers with a
// state other than stopped, Held while it waits, stopped, for a start in
// place. One that answers "stopped" otherwise is ending with its program;
// this waits (up to the control time-out) until it has gone, so that a new
// supervisor never meets the old one's channel.
enum class Presence { None, Running, Held };
Presence Supervising(std::string_view name);
// A supervisor is there (running or held): nothing may start another.
inline bool IsRunning(std::string_view name) {
    return Supervising(name) != Presence::None;
}

} // namespace kv::service::detail
