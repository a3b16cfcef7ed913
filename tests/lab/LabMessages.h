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

// A data file that the laboratory embeds in a PIT result (records 400 to
// 449), for the client to unpack into `folder` (a suite path).
struct PitEmbedded {
    std::string name;
    std::string folder;
    std::string bytes;
};

// What one PIT result holds.
struct PitSpec {
    std::string run;    // the run record's four digits
    std::string site;   // the site record's code, cut or filled to 7
    std::string router; // "DI", "DR", "ED", or empty for no router record
    std::vector<std::string> patients{"SMITH JOHN", "JONES MARY"};
    size_t size = 0; // patient reports repeat until the file has this size
    std::vector<PitEmbedded> embedded;
};

// A PIT result file as a laboratory sends it: the header records (001, run
// record 003, site record 004, the router record 005 when asked for, 009),
// one report per patient (021, result lines 100 to 399, 029 with the count
// so far), the embedded data part (400 to 499) when there is one, and the
// closing record 999. Lines end in LF.
std::string MakePit(const PitSpec& spec);

// A PIT result with the run number and site and nothing else particular.
std::string MakePitResult(const std::string& run, const std::string& site, size_t size = 0);

// An HL7 ORU batch as a laboratory sends it: FHS, one message per patient
// (MSH, PID, PV1, ORC, OBR, OBX), FTS. Segments end in CR.
struct HL7Batch {
    std::string sequence = "1";   // MSH-13 of every message: the filed file's name
    std::string receiver = "PMS"; // MSH-5, the acknowledgement's sending facility
    std::string version = "2.3";
    std::vector<std::string> patients{"SMITH^JOHN^ALBERT^JR^DR"};
};
std::string MakeHL7Batch(const HL7Batch& batch);
// The message control id (MSH-10) of the batch's message for patient n,
// counted from 0.
std::string HL7ControlId(const HL7Batch& batch, size_t n);
// The server's ORR reply to an order, which the client files but does not
// acknowledge.
std::string MakeHL7Orr(const std::string& sequence, const std::string& controlId);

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

// The laboratory's side on Sequoia's command-line tool (Debian's sq), which
// holds keys to the current OpenPGP policy: it refuses to encrypt to keys
// it deems too weak.
class LabSequoia {
public:
    LabSequoia();
    ~LabSequoia();
    LabSequoia(const LabSequoia&) = delete;
    LabSequoia& operator=(const LabSequoia&) = delete;

    // As LabGnuPG::Encrypt.
    bool Encrypt(const std::string& keyFile, const std::string& plain, std::string& encrypted,
                 std::string* error = nullptr) const;

private:
    std::string m_folder;
};

} // namespace kv::test
