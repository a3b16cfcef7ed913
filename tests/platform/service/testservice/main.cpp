// A service program for the tests of the service manager stand-in.
//   (none)      an ordinary service: runs, stops on the stop control
//   slowstart   reports start pending with advancing checkpoints first
//   exit        ends at once without reaching the dispatcher
//   chatty N    first prints "started $KV_TEST_MARK" and N more bytes
//   babble N    once running, prints "line <i>" for i = 1 to N, 100 lines
//               every 20 ms, then "done"
// Controls: 200 hangs in the handler, 201 crashes the program, 202 ends the
// program without reporting the stop, 203 reports the stop (service exit code
// 7) and ends the program at once, 204 lets the main function report the stop
// and then reports the state read before it; every control is recorded in
// $KAVREN_RUNTIME/<service name>.controls, and the pid of every run that
// reached its dispatcher in <service name>.pids.

#include "platform/service/Dispatcher.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace kv::service;

namespace {

std::string g_mode;
long g_lines = 0;
std::atomic<bool> g_running{true};
std::atomic<bool> g_stopReported{false};
StatusHandle g_handle = 0;
ServiceStatus g_status;

void Report(std::uint32_t state, std::uint32_t accepted, std::uint32_t checkpoint = 0,
            std::uint32_t waitHint = 0) {
    g_status.currentState = state;
    g_status.controlsAccepted = accepted;
    g_status.checkPoint = checkpoint;
    g_status.waitHint = waitHint;
    SetServiceStatus(g_handle, g_status);
}

void Record(const char* extension, long value) {
    const char* runtime = std::getenv("KAVREN_RUNTIME");
    const char* name = std::getenv("KAVREN_SERVICE_NAME");
    std::ofstream(std::string(runtime ? runtime : "/tmp") + "/" + (name ? name : "x") + "." +
                      extension,
                  std::ios::app)
        << value << "\n";
}

void Handler(std::uint32_t control) {
    Record("controls", control);
    switch (control) {
    case SERVICE_CONTROL_STOP:
        Report(SERVICE_STOP_PENDING, 0, 1, 3000);
        g_running = false;
        return;
    case 200:
        std::this_thread::sleep_for(std::chrono::hours(1));
        return;
    case 201:
        std::abort();
    case 202:
        ::_exit(3);
    case 203:
        g_status.win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        g_status.serviceSpecificExitCode = 7;
        Report(SERVICE_STOPPED, 0);
        ::_exit(0);
    case 204: {
        const ServiceStatus before = g_status;
        g_running = false;
        while (!g_stopReported)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SetServiceStatus(g_handle, before);
        return;
    }
    default:
        SetServiceStatus(g_handle, g_status);
    }
}

void ServiceMain(std::uint32_t, char**) {
    g_handle = RegisterServiceCtrlHandler("KvTestService", Handler);
    Record("pids", ::getpid());
    if (g_mode == "slowstart")
        for (std::uint32_t checkpoint = 1; checkpoint <= 4; ++checkpoint) {
            Report(SERVICE_START_PENDING, 0, checkpoint, 500);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    if (g_mode == "babble")
        for (long line = 1; line <= g_lines && g_running; ++line) {
            std::printf("line %ld\n", line);
            std::fflush(stdout);
            if (line % 100 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    if (g_mode == "babble") {
        std::printf("done\n");
        std::fflush(stdout);
    }
    while (g_running)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Report(SERVICE_STOPPED, 0);
    g_stopReported = true;
}

} // namespace

int main(int argc, char** argv) {
    g_mode = argc > 1 ? argv[1] : "";
    g_lines = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (g_mode == "exit")
        return 0;
    if (g_mode == "chatty") {
        const char* mark = std::getenv("KV_TEST_MARK");
        std::string text = std::string("started ") + (mark ? mark : "") + "\n";
        const std::size_t more = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
        for (std::size_t i = 0; i < more; ++i)
            text += (i % 64 == 63) ? '\n' : '.';
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(1, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    }
    const Status status = StartServiceCtrlDispatcher("KvTestService", ServiceMain);
    if (!status.ok()) {
        std::printf("dispatcher: %ld\n", status.code);
        return static_cast<int>(status.code);
    }
    return 0;
}
