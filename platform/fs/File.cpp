#include "platform/fs/File.h"

#include "platform/fs/DriveTree.h"

#include <cerrno>
#include <cstring>
#include <string>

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

} // namespace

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
    std::FILE* inner = std::fopen(host.c_str(), (binaryMode + "b").c_str());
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
