#pragma once
// The account the desktop programs (the tray program, the editor) run as in
// the tests: they refuse root, as a practice's desktop user is never root.
// For tests that do not run as root it is the tests' own account; for tests
// run as root (CI) it is "nobody", to whom the test's scratch folder (drive
// tree, runtime and state folders, the display's runtime folder) is given,
// and for whom the build's programs and the tests' files are opened.

#include <pwd.h>
#include <string>

namespace kv::test {

// False when the tests run as root and there is no "nobody"; else `user` is
// the account to start the program as, null for the tests' own.
bool PrepareDesktopUser(const std::string& scratch, const std::string& build, const passwd*& user);

} // namespace kv::test
