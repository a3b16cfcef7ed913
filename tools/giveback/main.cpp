// kavren-giveback <install root> <account> <group>
//
// Run by scripts/install.sh as root with the names (relative to the install
// root, each ended by a NUL byte) that the suite's account's install could
// not take over itself on its standard input (a name without its NUL at
// the end of the input is not taken). Gives each back to the
// account (GiveBack.h) and says for each what became of it; its names are
// written with anything but plain printable characters escaped, since the
// account chose them. Exit code 0 when every name was given back, 1 when
// one was left, 2 for bad arguments.

#include "tools/giveback/GiveBack.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <linux/openat2.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Enough for any tree the suite lays out; a longer list is not the
// account's install.
constexpr std::size_t kMaxNames = 100000;
constexpr std::size_t kMaxName = 4096;

std::string Printable(const std::string& name) {
    std::string text;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text;
}

bool Id(const char* text, bool user, unsigned& id) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    if (*text != '\0' && end && *end == '\0') {
        id = static_cast<unsigned>(number);
        return true;
    }
    if (user) {
        const passwd* entry = ::getpwnam(text);
        return entry && ((id = entry->pw_uid), true);
    }
    const group* entry = ::getgrnam(text);
    return entry && ((id = entry->gr_gid), true);
}

} // namespace

int main(int argc, char** argv) {
    unsigned account = 0, group = 0;
    if (argc != 4 || !Id(argv[2], true, account) || !Id(argv[3], false, group) || account == 0) {
        std::cerr << "usage: kavren-giveback <install root> <account> <group> < names\n";
        return 2;
    }
    // The install root itself is reached through no link either: the
    // account could have put one on the way below its own folders.
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int root =
        argv[1][0] == '/'
            ? static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, argv[1], &how, sizeof how))
            : -1;
    struct stat st {};
    if (root < 0 || ::fstat(root, &st) != 0 || st.st_uid != account) {
        std::cerr << "install: the install root " << Printable(argv[1])
                  << " is not the suite's account's: nothing given back\n";
        return 2;
    }
    const CGiveBack giveBack(root, account, group);
    int result = 0;
    std::size_t count = 0;
    std::string name;
    bool tooLong = false;
    // Read byte by byte, so that no name grows past its limit in memory: a
    // name that is too long is not cut to another one, it is refused.
    for (int c; count < kMaxNames && (c = std::cin.get()) != EOF;) {
        if (c != '\0') {
            if (name.size() < kMaxName)
                name += static_cast<char>(c);
            else
                tooLong = true;
            continue;
        }
        ++count;
        const std::string why = tooLong ? "the name is too long" : giveBack.Give(name);
        if (why.empty()) {
            std::cout << "install: " << Printable(name) << " given back to the suite's account\n";
        } else {
            std::cout << "install: WARNING - " << Printable(name) << " is left as it is: " << why
                      << "\n";
            result = 1;
        }
        name.clear();
        tooLong = false;
    }
    ::close(root);
    return result;
}
