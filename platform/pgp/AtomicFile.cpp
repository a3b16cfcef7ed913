#include "platform/pgp/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <rnp/rnp_err.h>
#include <unistd.h>

namespace kv::pgp {
namespace {

Result SystemFailure(std::uint32_t rnpCode, const std::filesystem::path& path, int error) {
    return MakeResult(rnpCode, path.string() + " (" + std::strerror(error) + ")");
}

std::string RandomSuffix() {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    std::string suffix(8, '0');
    for (char& c : suffix)
        c = digits[device() % (sizeof digits - 1)];
    return suffix;
}

} // namespace

AtomicFile::~AtomicFile() {
    Discard();
}

Result AtomicFile::Create(const std::filesystem::path& target, mode_t mode) {
    Discard();
    target_ = target;
    // A dot name keeps the temporary file out of the way of folder scans
    // that pick up every file of a folder.
    const std::string stem = "." + target.filename().string() + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path temp = target.parent_path() / (stem + RandomSuffix());
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = std::move(temp);
            return {};
        }
        if (errno != EEXIST)
            return SystemFailure(RNP_ERROR_WRITE, temp, errno);
    }
    return SystemFailure(RNP_ERROR_WRITE, target, EEXIST);
}

Result AtomicFile::Write(const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd_, next, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return SystemFailure(RNP_ERROR_WRITE, target_, errno);
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

Result AtomicFile::Commit() {
    if (fd_ < 0)
        return MakeResult(RNP_ERROR_BAD_STATE, target_.string());
    if (::fsync(fd_) != 0) {
        int error = errno;
        Discard();
        return SystemFailure(RNP_ERROR_WRITE, target_, error);
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        int error = errno;
        ::unlink(temp_.c_str());
        temp_.clear();
        return SystemFailure(RNP_ERROR_WRITE, target_, error);
    }
    temp_.clear();
    return {};
}

void AtomicFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

} // namespace kv::pgp
