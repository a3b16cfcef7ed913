/*
 * Provides the shared helpers for the PGP tests: a temporary folder that removes itself, small
 * file helpers, a pair of key rings built once with KeyRing, and a GnuPG home driven through the
 * gpg command line. KeyWorld::Get and Gpg::Get build their objects through function-local statics.
 * The slow key generation therefore runs at most once per test program, and the objects live until
 * the program exits. Gpg owns its home as a TempDir member. Its destructor body stops the agent
 * first, and only then is the member destroyed and the folder removed.
 */
#include "tests/platform/pgp/PgpTestWorld.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace kv::pgp::test {

TempDir::TempDir() {
    // mkdtemp fills in the trailing "XXXXXX" in place and creates the folder, which is why it
    // needs the writable buffer from data().
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-pgp-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing if the removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    // Streaming rdbuf copies the whole file. If the file cannot be opened, the result is an empty
    // string.
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::filesystem::path& file, std::string_view content) {
    // trunc replaces any previous content, and binary mode writes "\r\n" bytes unchanged.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no set order, so the names are sorted to make results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Generates one key into a new pair of rings in the folder and commits it.
KeyInfo MakeRings(const std::filesystem::path& folder, const char* user, std::string& armour) {
    std::filesystem::create_directories(folder);
    KeyRing ring;
    KeyInfo key;
    Result result = ring.Open(folder / "pubring.pgp", folder / "secring.pgp");
    // Each step runs only if every step before it succeeded. The first failure's text is thrown,
    // and the later steps are skipped.
    if (result)
        result = ring.Generate(user, kPassPhrase, &key, kOlderKeyBits);
    if (result)
        result = ring.Commit();
    if (result)
        result = ring.Export(key.longId, armour);
    if (!result)
        throw std::runtime_error("cannot make test key rings: " + result.text);
    return key;
}

} // namespace

// root is declared before siteRings and otherRings in KeyWorld, so its folder already exists when
// those paths are built from it.
KeyWorld::KeyWorld() : siteRings(root / "site"), otherRings(root / "other") {
    site = MakeRings(siteRings, kSiteUser, siteArmour);
    other = MakeRings(otherRings, kOtherUser, otherArmour);
}

// The static is built once, on the first call, and thread-safely. If the constructor throws, it
// stays unbuilt and the next call tries again.
const KeyWorld& KeyWorld::Get() {
    static const KeyWorld world;
    return world;
}

void KeyWorld::CopyRings(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    // Overwriting lets a test copy onto rings that are already in the target folder.
    for (const char* name : {"pubring.pgp", "secring.pgp"})
        std::filesystem::copy_file(from / name, to / name,
                                   std::filesystem::copy_options::overwrite_existing);
}

Gpg& Gpg::Get() {
    static Gpg gpg;
    return gpg;
}

Gpg::Gpg() {
    std::filesystem::permissions(home_.path(), std::filesystem::perms::owner_all);
    // The empty passphrase with loopback pinentry lets generation run without a prompt. A nonzero
    // status aborts the whole construction.
    if (Run("--passphrase '' --pinentry-mode loopback --quick-gen-key 'Lab <lab@example.org>' "
            "rsa1024 cert,sign,encr never") != 0)
        throw std::runtime_error("gpg cannot generate its key");
    std::string listing = Output("--with-colons --list-keys lab@example.org");
    // "pub:-:1024:1:<key id>:..." - the fifth field.
    std::size_t pub = listing.find("pub:");
    std::size_t field = pub;
    // The search starts at "pub:" and takes four colons: after "pub", "-", "1024" and "1" in the
    // sample. field + 1 is then the first character of the key id. If "pub:" is missing, field
    // starts as npos, the loop never runs, and the check below throws.
    for (int i = 0; i < 4 && field != std::string::npos; ++i)
        field = listing.find(':', field + 1);
    if (field == std::string::npos)
        throw std::runtime_error("gpg lists no key");
    labLongId = "0x" + listing.substr(field + 1, 16);
}

Gpg::~Gpg() {
    // Stops the gpg-agent for this home so it does not outlive the program. A failure is only
    // printed, because the destructor does not throw.
    std::string kill = "gpgconf --homedir '" + home_.path().string() + "' --kill gpg-agent";
    if (std::system(kill.c_str()) != 0)
        std::fprintf(stderr, "gpg agent not stopped\n");
}

int Gpg::Run(const std::string& arguments) const {
    // The arguments are put into the shell command as they are, so callers quote paths themselves
    // with single quotes. All gpg output is discarded; only the status returned by system is kept.
    std::string command = "gpg --batch --quiet --no-tty --homedir '" + home_.path().string() +
                          "' " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

std::string Gpg::Output(const std::string& arguments) const {
    std::string command = "gpg --batch --quiet --no-tty --homedir '" + home_.path().string() +
                          "' " + arguments + " 2>/dev/null";
    // With pclose as the deleter, the pipe is closed on return. If popen fails, the pipe is null,
    // the loop is skipped, and the result is empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[4096];
    while (pipe && !std::feof(pipe.get())) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get());
        output.append(buffer, n);
        // A zero-length read means end of file or an error. Breaking here also ends the loop when
        // an error stops feof from being set.
        if (n == 0)
            break;
    }
    return output;
}

} // namespace kv::pgp::test
