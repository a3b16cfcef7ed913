#pragma once
// Result messages made the way the laboratory makes them, for tests and
// tools that play the laboratory's part: AES messages (the 44-byte header
// and the AES-128 body) and PGP result files encrypted by GnuPG to the
// site's exported public key.

#include <cstdint>
#include <string>
#include <vector>

namespace kv::mq {
class CQueueManager;
}

namespace kv::test {

// Puts one message on a queue as the laboratory's server does, with the
// result file's name as the application identity when given; true when the
// queue holds it.
bool PutLabMessage(kv::mq::CQueueManager& manager, const std::string& queue,
                   const std::string& data, const std::string& identity = {});

// Every message on a queue, taken off it, oldest first.
std::vector<std::string> TakeAll(kv::mq::CQueueManager& manager, const std::string& queue);

// A PIT result file as a laboratory sends it: header records with the run
// number and the site code, patient report records filling it up to at
// least `size` bytes, and the closing record. Lines end in LF.
std::string MakePitResult(const std::string& run, const std::string& site, size_t size = 0);

// The key text of an AES message: `keyText` cut to 32 characters or filled
// up to 32 with '0'; the AES key is its first 16 characters.
std::string AESKeyText(const std::string& keyText);

// The header fields a test may want to spoil.
struct AESHeader {
    uint32_t plainLength = 0;  // 0: the plain text's length
    uint32_t paddedLength = 0; // 0: the plain length raised to a multiple of 16
    uint8_t version = 1;
    std::string digest; // empty: the MD5 digest of the plain text, upper case
};

// One AES result message of `plain`, encrypted with the key text (as for
// the first attempt: site followed by the AES key id; for the second: the
// key id alone). Padding bytes are zeros.
std::string MakeAESMessage(const std::string& plain, const std::string& keyText,
                           const AESHeader& header = {});

// The MD5 digest of the text, as 32 upper-case hexadecimal characters.
std::string MD5Text(const std::string& text);

// A GnuPG home of its own in a temporary folder (Debian's gnupg), as the
// laboratory's side of a PGP site; its agent is stopped and the folder
// removed when it goes.
class LabGnuPG {
public:
    LabGnuPG();
    ~LabGnuPG();
    LabGnuPG(const LabGnuPG&) = delete;
    LabGnuPG& operator=(const LabGnuPG&) = delete;

    // Encrypts `plain` to the public key in the key file (a host path, for
    // instance the file the site's key rings exported) into `encrypted`
    // (binary OpenPGP). False, with GnuPG's messages in `error`, on failure.
    bool Encrypt(const std::string& keyFile, const std::string& plain, std::string& encrypted,
                 std::string* error = nullptr) const;

    const std::string& home() const { return m_home; }

private:
    std::string m_home;
};

} // namespace kv::test
