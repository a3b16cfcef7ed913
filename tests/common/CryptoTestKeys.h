#pragma once
// Keys for the PGP wrapper's tests, made through the wrapper itself once per
// build (kept beside the test program), and a GnuPG home of their own to
// talk to.

#include <string>

namespace kv::test {

inline constexpr const char* kSiteName = "TESTSITE";
inline constexpr const char* kSitePassPhrase = "7A3F-19C2-88D0-4E1B";
inline constexpr const char* kOtherName = "OTHERSITE";
inline constexpr const char* kOtherPassPhrase = "0B1C-2D3E-4F50-6172";

// One key pair with its ring files (as bytes) and its key file.
struct TestKey {
    std::string publicRing;
    std::string secretRing;
    std::string keyFile; // the armoured public key CCrypto exported
    std::string shortId;
    std::string longId;
};

// The site's key and another site's key, each in rings of its own. Must be
// first used inside a test's drive tree; it leaves nothing behind there.
struct CryptoTestKeys {
    TestKey site;
    TestKey other;
    static const CryptoTestKeys& Get();
};

// A GnuPG home in a temporary folder, its agent stopped when it goes.
class GpgHome {
public:
    GpgHome();
    ~GpgHome();
    GpgHome(const GpgHome&) = delete;
    GpgHome& operator=(const GpgHome&) = delete;

    // gpg in batch mode on this home; its exit code, and its standard output
    // when asked for.
    int Run(const std::string& arguments, std::string* output = nullptr) const;
    const std::string& folder() const { return home_; }

private:
    std::string home_;
};

} // namespace kv::test
