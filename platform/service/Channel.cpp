#include "platform/service/Channel.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kv::service::detail {

namespace {

constexpr mode_t kFolderMode = 0711;

} // namespace

std::string ServicesFolder() {
    const char* runtime = std::getenv("KAVREN_RUNTIME");
    const std::filesystem::path base = runtime && *runtime ? runtime : "/run/kavren";
    const std::filesystem::path folder = base / "services";
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    // Only the account that runs the services may place or list anything
    // here; other accounts may pass through to a channel whose name they
    // know, to ask for a status. A folder that an earlier version made
    // readable by everyone is closed by its owner.
    if (::mkdir(folder.c_str(), kFolderMode) != 0) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::geteuid() && (info.st_mode & 07777) != kFolderMode)
            ::chmod(folder.c_str(), kFolderMode);
    }
    return folder.string();
}

std::string ServiceFile(std::string_view name, std::string_view extension) {
    std::string stem(name);
    for (char& c : stem) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!safe)
            c = '_';
    }
    if (!stem.empty() && stem[0] == '.')
        stem[0] = '_';
    return ServicesFolder() + "/" + stem + "." + std::string(extension);
}

int ControlTimeoutMs() {
    if (const char* text = std::getenv("KAVREN_SERVICE_TIMEOUT_MS"); text && *text) {
        const long value = std::strtol(text, nullptr, 10);
        if (value > 0 && value < 24L * 3600 * 1000)
            return static_cast<int>(value);
    }
    return 30000;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool TakeLine(std::string& buffer, std::string& line) {
    const auto end = buffer.find('\n');
    if (end == std::string::npos)
        return false;
    line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    return true;
}

ReadResult ReadLine(int fd, std::string& buffer, std::string& line, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (TakeLine(buffer, line))
            return ReadResult::Line;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return ReadResult::TimedOut;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return ReadResult::TimedOut;
        if (ready < 0)
            return ReadResult::Closed;
        char chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ReadResult::Closed;
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (buffer.size() > 65536)
            return ReadResult::Closed; // nobody of ours sends such lines
    }
}

CFd Connect(const std::string& path, int timeoutMs) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return CFd();
    }
    CFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return fd;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A connect waits while the listener's queue is full, by default for
    // ever; the send time-out bounds that wait, and is lifted again for
    // what the connection carries afterwards.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int connected;
    while ((connected =
                ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address)) != 0 &&
           errno == EINTR) {
    }
    if (connected != 0) {
        const int err = errno; // the caller tells a full queue from no listener
        fd.Reset();
        errno = err;
        return fd;
    }
    limit = {};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

std::string FormatStatus(const ServiceStatus& s) {
    std::ostringstream out;
    out << s.serviceType << ' ' << s.currentState << ' ' << s.controlsAccepted << ' '
        << s.win32ExitCode << ' ' << s.serviceSpecificExitCode << ' ' << s.checkPoint << ' '
        << s.waitHint;
    return out.str();
}

bool ParseStatus(std::string_view text, ServiceStatus& s) {
    std::istringstream in{std::string(text)};
    ServiceStatus parsed;
    if (!(in >> parsed.serviceType >> parsed.currentState >> parsed.controlsAccepted >>
          parsed.win32ExitCode >> parsed.serviceSpecificExitCode >> parsed.checkPoint >>
          parsed.waitHint))
        return false;
    s = parsed;
    return true;
}

Answer Ask(std::string_view name, std::string_view request, int timeoutMs, long& error,
           ServiceStatus& status, bool* held) {
    CFd fd = Connect(ServiceFile(name, "sock"), timeoutMs);
    // A supervisor that has ended leaves nothing listening.
    if (!fd.Valid())
        return errno == EAGAIN ? Answer::TimedOut : Answer::NoSupervisor;
    // A busy supervisor answers before it reads, and may have closed the
    // connection before the request went out: its answer is read all the
    // same. One that closes without a word is on its way out.
    WriteAll(fd.Get(), std::string(request) + "\n");
    std::string buffer, line;
    const ReadResult read = ReadLine(fd.Get(), buffer, line, timeoutMs);
    if (read != ReadResult::Line)
        return read == ReadResult::TimedOut ? Answer::TimedOut : Answer::NoSupervisor;
    std::istringstream in(line);
    std::string rest;
    if (!(in >> error) || !std::getline(in, rest) || !ParseStatus(rest, status))
        return Answer::NoSupervisor;
    if (held) {
        // The mark follows the seven fields.
        std::istringstream fields(rest);
        std::string word;
        for (int i = 0; i < 7; ++i)
            fields >> word;
        *held = (fields >> word) && word == kHeldMark;
    }
    return Answer::Given;
}

Presence Supervising(std::string_view name) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ControlTimeoutMs());
    for (;;) {
        long error = 0;
        ServiceStatus status;
        bool held = false;
        const Answer answer = Ask(name, "QUERY", 5000, error, status, &held);
        if (answer == Answer::NoSupervisor)
            return Presence::None;
        if (answer == Answer::Given && held)
            return Presence::Held;
        if (answer == Answer::TimedOut || status.currentState != SERVICE_STOPPED ||
            std::chrono::steady_clock::now() >= end)
            return Presence::Running;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace kv::service::detail
