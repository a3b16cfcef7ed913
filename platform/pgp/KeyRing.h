#pragma once
// A pair of OpenPGP key rings (public and secret, each a file of binary key
// packets as classic PGP keeps them) and the operations the suite needs on
// them: list, find, generate, import, export, remove, decrypt and encrypt.
// Changes stay in memory until Commit writes both files.
//
// Paths are host paths; mapping the suite's own paths is the caller's job.
// Nothing here prompts or asks an agent: the program supplies every pass
// phrase, and none is ever written anywhere (the log sink included).
//
// Once a decryption has succeeded, the secret key it used stays unlocked for
// the life of the object, so that later messages need no pass phrase work;
// the key is locked again (its secret material wiped) when the object goes,
// is reloaded, or the rings change.

#include "platform/pgp/LogCapture.h"
#include "platform/pgp/Result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::pgp {

// One primary key of a ring or of a key buffer.
struct KeyInfo {
    std::string shortId;     // "0x" and the last 8 hex digits of the key id, upper case
    std::string longId;      // "0x" and all 16 hex digits of the key id
    std::string fingerprint; // 40 hex digits (v4 keys)
    std::string userId;      // primary user id; empty when the key has none
    std::string algorithm;   // RNP's name: "RSA", "DSA", "ECDSA", "EDDSA", ...
    int algorithmId = 0;     // OpenPGP number: 1 RSA, 16 ElGamal, 17 DSA, 18 ECDH, ...
    std::uint32_t bits = 0;
    bool secret = false;       // the secret part is in the secret ring
    std::uint32_t expiry = 0;  // seconds after creation; 0 = never expires
    std::uint32_t created = 0; // creation time, seconds since 1970
};

// What a successful decryption found out about the message.
struct DecryptInfo {
    bool encrypted = false;          // false: the message was plain (signed or literal)
    bool integrityProtected = false; // modification detection code or AEAD, verified
    std::string mode;                // RNP's name: "cfb", "cfb-mdc", "aead-eax", "none", ...
    std::string cipher;              // e.g. "AES256"
    std::string keyId;               // long id of the secret key that decrypted it
    // Set when the plain text deserves a warning in the caller's log (no
    // integrity protection, or not encrypted at all); empty otherwise.
    std::string warning;
};

class KeyRing {
public:
    KeyRing();
    ~KeyRing();
    KeyRing(const KeyRing&) = delete;
    KeyRing& operator=(const KeyRing&) = delete;

    // Whether the library can use and generate RSA keys (what the wrapper
    // reports as its RSA and key-generation flags).
    static bool RsaAvailable();

    // Where RNP's own log lines go (dropped by default).
    void SetLogSink(LogSink sink);

    // Opens the pair. A ring file that is missing or empty is an empty ring
    // (Commit creates it); a folder that is missing or a file that cannot be
    // read as key packets is an error, and the object stays closed.
    Result Open(const std::filesystem::path& publicRing, const std::filesystem::path& secretRing);
    bool IsOpen() const;
    // Drops changes not committed and reads both files again.
    Result Reload();
    // Writes both rings (each to a temporary file renamed over the old one;
    // the secret ring readable by its owner only).
    Result Commit();
    bool NeedsCommit() const { return dirty_; }

    // Every primary key of the pair, in ring order.
    std::vector<KeyInfo> Keys() const;
    // The keys whose id matches: "0x" is optional and case does not matter;
    // 8 hex digits match the short id, 16 the long id, 40 the fingerprint.
    std::vector<KeyInfo> Find(std::string_view idText) const;
    std::vector<KeyInfo> FindByUserId(std::string_view userId) const;

    // Generates an RSA key pair of the given size that signs and encrypts
    // with one key, never expires, and whose secret part is protected by the
    // pass phrase. Adds it to both rings.
    Result Generate(const std::string& userId, const std::string& passPhrase, KeyInfo* created,
                    std::uint32_t bits);

    // Adds the keys of an armoured or binary buffer (public and secret parts).
    Result Import(std::span<const std::uint8_t> buffer, std::vector<KeyInfo>* imported = nullptr);
    // Reads the keys of a buffer without touching any ring.
    Result Inspect(std::span<const std::uint8_t> buffer, std::vector<KeyInfo>& keys) const;

    // The public key (with its subkeys) matching the id, as ASCII armour.
    Result Export(std::string_view idText, std::string& armour) const;
    // The same, written to a file (replaced whole or not at all).
    Result ExportToFile(std::string_view idText, const std::filesystem::path& file) const;

    // Removes the key matching the id (exactly one must match) from both
    // rings, with its subkeys.
    Result Remove(std::string_view idText);

    // Decrypts a file with the secret keys of the ring and the pass phrase.
    // The output appears only when the whole message decrypted and checked
    // out; on failure no file is left behind and an existing output file is
    // kept as it was.
    Result Decrypt(const std::filesystem::path& input, const std::filesystem::path& output,
                   const std::string& passPhrase, DecryptInfo* info = nullptr);

    // Encrypts a file to the keys whose ids are given (each must match one
    // key), as ASCII armour or binary.
    Result Encrypt(const std::filesystem::path& input, const std::filesystem::path& output,
                   const std::vector<std::string>& idTexts, bool armour = true);

private:
    struct State;

    void LockAll();

    // Declared first so that it outlives the library context writing into it.
    mutable LogCapture log_;
    std::unique_ptr<State> state_;
    std::filesystem::path publicRing_;
    std::filesystem::path secretRing_;
    bool dirty_ = false;
};

} // namespace kv::pgp
