#pragma once
// The service program's side: what a program started by the service manager
// stand-in calls to become a service. The dispatcher connects to the control
// channel that the supervisor handed over in $KAVREN_SERVICE_CHANNEL, runs
// the service's main function on a thread of its own and calls the
// registered handler, on the dispatcher's thread, for every control, one at
// a time. A program started from a console has no channel: the dispatcher
// fails at once.

#include "platform/service/ServiceTypes.h"

#include <cstdint>
#include <string_view>

namespace kv::service {

using ServiceMainFunction = void (*)(std::uint32_t argc, char** argv);
using HandlerFunction = void (*)(std::uint32_t control);
// Identifies the registration of a handler; 0 is none.
using StatusHandle = std::uintptr_t;

// Blocks until the service has reported that it stopped (or its main
// function has returned, or the channel has gone). Fails with 1063 without
// a control channel.
Status StartServiceCtrlDispatcher(std::string_view name, ServiceMainFunction serviceMain);

// Called from the service's main function. 0 with the last error set when
// the program is not connected to a channel.
StatusHandle RegisterServiceCtrlHandler(std::string_view name, HandlerFunction handler);

// Reports the status to the supervisor; any thread.
Status SetServiceStatus(StatusHandle handle, const ServiceStatus& status);

} // namespace kv::service
