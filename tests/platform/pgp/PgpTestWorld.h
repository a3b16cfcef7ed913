#pragma once
// What the PGP layer's tests share: temporary folders, key rings with keys
// generated once per test program, and a GnuPG home of their own.

#include "platform/pgp/KeyRing.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kv::pgp::test {

inline constexpr const char* kPassPhrase = "Correct horse, battery staple";
// The size the suite's keys had before: practices keep such keys in their
// rings, so the layer must go on reading them (and they are quick to make).
inline constexpr std::uint32_t kOlderKeyBits = 1024;
inline constexpr const char* kSiteUser = "Test Site <site@example.org>";
inline constexpr const char* kOtherUser = "Other Site <other@example.org>";

// A fresh folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, std::string_view content);
std::vector<std::uint8_t> Bytes(std::string_view text);
// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& folder);

// Key rings made once per program: the site's pair with one key, and another
// pair with a different key; plus each key's armoured public key.
struct KeyWorld {
    TempDir root;
    std::filesystem::path siteRings;  // pubring.pgp and secring.pgp
    std::filesystem::path otherRings; // the same for the other key
    KeyInfo site;
    KeyInfo other;
    std::string siteArmour;
    std::string otherArmour;

    static const KeyWorld& Get();
    // Copies a pair of rings into a folder.
    static void CopyRings(const std::filesystem::path& from, const std::filesystem::path& to);

private:
    KeyWorld();
};

// A GnuPG home with one key of its own ("Lab"), started on first use and
// whose agent is stopped when the program ends.
class Gpg {
public:
    static Gpg& Get();
    ~Gpg();
    // Runs gpg in batch mode on this home; the exit code.
    int Run(const std::string& arguments) const;
    // The same, returning standard output.
    std::string Output(const std::string& arguments) const;

    std::string labLongId; // "0x" and 16 hex digits

private:
    Gpg();
    TempDir home_;
};

} // namespace kv::pgp::test
