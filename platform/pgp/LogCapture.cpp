/*
 * Turns what RNP writes into an anonymous in-memory file into lines for the sink. Writers append
 * through duplicated descriptors, and a Scope points descriptor 2 at the file for its life. Drain
 * reads everything written, empties the file and emits each complete line, keeping an unfinished
 * tail in pending_ until a later Drain or Finish.
 */
#include "platform/pgp/LogCapture.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kv::pgp {

LogCapture::LogCapture() {
    fd_ = ::memfd_create("kv-pgp-log", MFD_CLOEXEC);
    // Appending writes let Drain empty the file under the writer's feet:
    // its next line lands at the new end instead of behind a hole.
    if (fd_ >= 0)
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_APPEND);
}

LogCapture::~LogCapture() {
    if (fd_ >= 0)
        ::close(fd_);
}

int LogCapture::NewWriterDescriptor() const {
    return fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
}

void LogCapture::Drain() {
    if (fd_ < 0)
        return;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
        if (n <= 0)
            break;
        pending_.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    if (offset > 0 && ::ftruncate(fd_, 0) != 0)
        return;
    std::size_t start = 0;
    // Example: pending_ "a\nb\r\nc" emits "a" and "b" (Emit drops the "\r"), and erase keeps "c"
    // for later.
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
        Emit(std::string_view(pending_).substr(start, end - start));
    pending_.erase(0, start);
}

void LogCapture::Finish() {
    Drain();
    if (!pending_.empty())
        Emit(pending_);
    pending_.clear();
}

LogCapture::Scope::Scope(LogCapture& capture) : capture_(capture) {
    if (capture_.fd_ < 0)
        return;
    std::fflush(stderr);
    // The old standard error is kept on a new descriptor for the destructor. A nested Scope saves
    // the capture itself, so unwinding restores each target in order.
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ >= 0 && ::dup2(capture_.fd_, STDERR_FILENO) < 0) {
        ::close(saved_);
        saved_ = -1;
    }
}

LogCapture::Scope::~Scope() {
    if (saved_ >= 0) {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    capture_.Drain();
}

void LogCapture::Emit(std::string_view line) const {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (sink_ && !line.empty())
        sink_(line);
}

} // namespace kv::pgp
