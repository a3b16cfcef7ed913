/*
 * Connects a service program to its supervisor and turns the channel's lines into calls.
 * StartServiceCtrlDispatcher connects, announces the process with HELLO and starts the service's
 * main function on a second thread. It then loops on its own thread, answering each CONTROL line
 * with DONE after calling the handler. RegisterServiceCtrlHandler, called from the main function,
 * succeeds only once the channel is up. SetServiceStatus sends STATUS lines and, on a stopped
 * state, ends the loop through the wake eventfd.
 */
#include "platform/service/Dispatcher.h"

#include "platform/service/Channel.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace kv::service {

using namespace detail;

namespace {

// This is the only handle handed out; SetServiceStatus rejects every other value, 0 included.
constexpr StatusHandle kHandle = 1;

// The one connection of this process to its supervisor.
struct Dispatcher {
    std::mutex sendLock;
    CFd channel;
    CFd wake; // eventfd: the service stopped, or its main function returned
    std::atomic<HandlerFunction> handler{nullptr};
    std::atomic<bool> stopped{false};
    std::atomic<bool> mainReturned{false};
    std::string name;
};

Dispatcher& TheDispatcher() {
    static Dispatcher dispatcher;
    return dispatcher;
}

bool Send(const std::string& line) {
    Dispatcher& d = TheDispatcher();
    std::lock_guard lock(d.sendLock);
    return d.channel.Valid() && WriteAll(d.channel.Get(), line);
}

// Adds one to the eventfd counter, which makes it readable for the poll in the dispatcher loop.
// The counter is never read here, so it stays readable and the loop relies on the flags it tests.
void Wake() {
    Dispatcher& d = TheDispatcher();
    const std::uint64_t one = 1;
    if (d.wake.Valid()) [[maybe_unused]]
        ssize_t n = ::write(d.wake.Get(), &one, sizeof one);
}

} // namespace

Status StartServiceCtrlDispatcher(std::string_view name, ServiceMainFunction serviceMain) {
    Dispatcher& d = TheDispatcher();
    const char* channel = std::getenv(kChannelVariable);
    if (!channel || !*channel || serviceMain == nullptr)
        return Status::Error(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    if (d.channel.Valid())
        return Status::Error(ERROR_INVALID_PARAMETER, "the dispatcher runs already");
    const std::string path = channel;
    // The programs that the service starts are not services themselves.
    ::unsetenv(kChannelVariable);
    {
        // Connecting under sendLock means no Send can use the channel while it is being assigned.
        std::lock_guard lock(d.sendLock);
        d.channel = Connect(path);
        if (!d.channel.Valid())
            return Status::Error(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, path);
    }
    d.wake.Reset(::eventfd(0, EFD_CLOEXEC));
    d.name = std::string(name);
    d.stopped = false;
    d.mainReturned = false;
    if (!Send("HELLO " + std::to_string(::getpid()) + "\n"))
        return Status::Error(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, path);

    // d is the function-local static, so the reference outlives the thread. The main function gets
    // argc 1, with the service name as its only argument.
    std::thread mainThread([&d, serviceMain] {
        std::string argument = d.name;
        char* argv[] = {argument.data(), nullptr};
        serviceMain(1, argv);
        d.mainReturned = true;
        Wake();
    });

    bool channelLost = false;
    std::string buffer;
    while (!d.stopped && !d.mainReturned) {
        std::string line;
        // Controls sent together arrive in one read: those already buffered
        // are handled before waiting on the socket, which may hold no more.
        if (!TakeLine(buffer, line)) {
            pollfd fds[2] = {{d.channel.Get(), POLLIN, 0}, {d.wake.Get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                channelLost = true;
                break;
            }
            // A wake from the eventfd alone goes back to the loop test, which sees the flag that
            // was set.
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // A partial line without its newline times out after a second. The part stays in
            // buffer and the loop polls again.
            const ReadResult read = ReadLine(d.channel.Get(), buffer, line, 1000);
            if (read == ReadResult::TimedOut)
                continue;
            if (read == ReadResult::Closed) {
                channelLost = true;
                break;
            }
        }
        std::istringstream in(line);
        std::string word;
        long seq = 0, code = 0;
        in >> word >> seq >> code;
        // Lines other than CONTROL <seq> <code> are ignored.
        if (word != "CONTROL")
            continue;
        long error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        if (HandlerFunction handler = d.handler.load()) {
            handler(static_cast<std::uint32_t>(code));
            error = ERROR_SUCCESS;
        }
        // The sequence number is echoed so the supervisor can pair this answer with its control.
        Send("DONE " + std::to_string(seq) + " " + std::to_string(error) + "\n");
    }
    if (channelLost) {
        // Nobody will send the stop any more; the supervisor is gone and the
        // process ends with it.
        mainThread.detach();
        return Status::Error(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "channel closed");
    }
    // After a reported stop the main function may still be running; joining keeps its thread from
    // outliving this call.
    mainThread.join();
    {
        std::lock_guard lock(d.sendLock);
        // The reset happens under the lock, so a concurrent Send sees an invalid channel rather
        // than one being closed.
        d.channel.Reset();
    }
    return Status::Success();
}

StatusHandle RegisterServiceCtrlHandler(std::string_view, HandlerFunction handler) {
    Dispatcher& d = TheDispatcher();
    std::lock_guard lock(d.sendLock);
    if (!d.channel.Valid() || handler == nullptr) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    // The handler is stored atomically and loaded by the dispatcher loop for each control, so a
    // later registration applies from the next control on.
    d.handler = handler;
    return kHandle;
}

Status SetServiceStatus(StatusHandle handle, const ServiceStatus& status) {
    if (handle != kHandle)
        return Status::Error(ERROR_INVALID_HANDLE);
    if (!Send("STATUS " + FormatStatus(status) + "\n"))
        return Status::Error(ERROR_INVALID_HANDLE, "no control channel");
    // A stop is sent first, then ends the dispatcher loop through the flag and the wake.
    if (status.currentState == SERVICE_STOPPED) {
        TheDispatcher().stopped = true;
        Wake();
    }
    return Status::Success();
}

} // namespace kv::service
