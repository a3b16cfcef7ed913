#include "platform/fs/File.h"

#include "platform/fs/DriveTree.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::fs {
namespace {

// A text stream is a cookie stream over a binary one, the inner stream being
// the cookie itself (only the outer stream's callbacks touch it, under the
// outer stream's lock, so the inner one is used without locking of its own); the translation is
// done byte by byte on the inner stream's buffer, which keeps CR LF pairs that straddle two reads
// intact.

ssize_t TextRead(void* cookie, char* buf, size_t size) {
    std::FILE* in = static_cast<std::FILE*>(cookie);
    size_t n = 0;
    while (n < size) {
        int c = getc_unlocked(in);
        if (c == EOF)
            break;
        if (c == '\r') {
            int next = getc_unlocked(in);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, in);
        }
        buf[n++] = static_cast<char>(c);
    }
    if (n == 0 && std::ferror(in))
        return -1;
    return static_cast<ssize_t>(n);
}

ssize_t TextWrite(void* cookie, const char* buf, size_t size) {
    std::FILE* out = static_cast<std::FILE*>(cookie);
    for (size_t i = 0; i < size; ++i) {
        if (buf[i] == '\n' && putc_unlocked('\r', out) == EOF)
            return i ? static_cast<ssize_t>(i) : -1;
        if (putc_unlocked(buf[i], out) == EOF)
            return i ? static_cast<ssize_t>(i) : -1;
    }
    // The outer stream does the buffering; keep the file current so that a
    // flush of the text stream reaches the disk as callers expect.
    if (std::fflush(out) != 0)
        return -1;
    return static_cast<ssize_t>(size);
}

int TextSeek(void* cookie, off64_t* offset, int whence) {
    std::FILE* f = static_cast<std::FILE*>(cookie);
    if (fseeko64(f, *offset, whence) != 0)
        return -1;
    *offset = ftello64(f);
    return 0;
}

int TextClose(void* cookie) {
    return std::fclose(static_cast<std::FILE*>(cookie));
}

// The open(2) flags of a C mode without "b": "r", "w" or "a", with "+".
int OpenFlags(const std::string& mode) {
    const int access = mode.find('+') != std::string::npos ? O_RDWR : -1;
    switch (mode.empty() ? '\0' : mode[0]) {
    case 'r':
        return access < 0 ? O_RDONLY : access;
    case 'w':
        return (access < 0 ? O_WRONLY : access) | O_CREAT | O_TRUNC;
    case 'a':
        return (access < 0 ? O_WRONLY : access) | O_CREAT | O_APPEND;
    default:
        return -1;
    }
}

// Opens a plain file, never through a link at its last name: the logs and
// the suite's work files lie in folders that members of the suite's group
// write, and a member could put a link there at a name the suite is about
// to open (today's log, say), to have it write or read wherever the link
// points. Nor does it open a pipe or a device put at such a name, where
// the open or the first write would wait for ever (the open does not wait:
// O_NONBLOCK, which means nothing for a plain file).
std::FILE* OpenPlain(const std::string& host, const std::string& mode) {
    const int flags = OpenFlags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = OpenOrMake(host.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    int error = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EACCES);
    std::FILE* f = error == 0 ? ::fdopen(fd, (mode + "b").c_str()) : nullptr;
    if (!f) {
        error = error != 0 ? error : errno;
        ::close(fd);
        errno = error;
    }
    return f;
}

} // namespace

int OpenOrMake(const char* host, int flags, unsigned mode) {
    if ((flags & O_CREAT) == 0)
        return ::open(host, flags);
    for (;;) {
        const int fd = ::open(host, flags & ~O_CREAT);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        const int made = ::open(host, flags | O_EXCL, mode);
        if (made >= 0 || errno != EEXIST)
            return made;
    }
}

std::FILE* OpenFile(std::string_view suitePath, const char* mode) {
    std::string binaryMode;
    bool text = true;
    for (const char* m = mode; *m; ++m) {
        if (*m == 'b')
            text = false;
        else if (*m == 't')
            continue;
        else
            binaryMode += *m;
    }
    const std::string host = HostPath(suitePath);
    std::FILE* inner = OpenPlain(host, binaryMode);
    if (inner && binaryMode[0] != 'r')
        NoteAdded(host); // "w" and "a" may have made it
    if (!inner || !text)
        return inner;
    std::FILE* outer =
        fopencookie(inner, binaryMode.c_str(), {TextRead, TextWrite, TextSeek, TextClose});
    if (!outer) {
        int err = errno;
        std::fclose(inner);
        errno = err;
    }
    return outer;
}

} // namespace kv::fs
