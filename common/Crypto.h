#pragma once
// The site's PGP key rings and the PGP work the suite does with them:
// decrypting result files, importing the server's key, exporting the site's
// key to a key file, finding, listing and removing keys, and generating the
// site's key pair. One class serves the client (rings in the install root's
// security folder) and the configuration editor (rings in the fixed folder
// the editor has always read), chosen once per program by SetRingFolder.
//
// Pass phrases never reach a log line or the console. After the first
// successful decryption the secret key stays unlocked for the life of the
// object, so a collection of many files pays for the key derivation once;
// it is locked again when the object goes.

#include "platform/fs/Files.h"
#include "platform/pgp/KeyRing.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDataFile;

class CCrypto {
public:
    // A set of keys, as FindKey hands it out and the encryptions take it.
    using KeySet = std::vector<kv::pgp::KeyInfo>;

    // Where the default constructor looks for pubring.pgp and secring.pgp.
    enum class RingFolder {
        InstallRoot, // the install root's security folder (the client's)
        Fixed,       // always c:\xav\security (the configuration editor's)
    };
    static void SetRingFolder(RingFolder folder);

    // The process-wide instance, made on first use with the default
    // constructor and kept for the life of the process.
    static CCrypto* GetInstance();

    CCrypto();
    // Suite paths of the two rings.
    CCrypto(const char* publicRing, const char* secretRing);
    virtual ~CCrypto();
    CCrypto(const CCrypto&) = delete;
    CCrypto& operator=(const CCrypto&) = delete;

    void InitSubSystem(const char* publicRing, const char* secretRing);

    // 0 when the destination was written, 1 otherwise. A failed decryption
    // leaves no destination file behind (an existing one is kept as it was).
    int Decrypt(const char* source, const char* destination, const char* passPhrase);

    bool AddKey(const unsigned char* buffer, size_t length);
    bool KeyDetails(const unsigned char* buffer, size_t length);
    const char* getImportedKeyID() const { return m_importedKeyId.c_str(); }
    const char* getImportedKeyName() const { return m_importedKeyName.c_str(); }

    bool LogKeys();
    void dump();

    // Writes the key's public part to <root>\security\<short id>.key; false
    // when the file could not be written.
    bool ExportKey(const kv::pgp::KeyInfo& key);
    bool Extract2Disk(const char* keyId);
    bool Extract2DiskByID(const char* keyId);
    bool Extract2DiskByName(const char* userName);
    bool FindKey(const char* keyId, KeySet& found);

    void RemoveKey(const kv::pgp::KeyInfo& key);
    void RemoveKey(const char* userName);
    void KeyGen(const char* userName, const char* passPhrase);
    // The short id of the first key with the user name, or null. The text
    // lives in one buffer for the process, overwritten by the next call.
    const char* getKeyID(const char* userName);

    void BuildEntropy(uint32_t needed);
    uint32_t ValidateKeyRef(kv::pgp::KeyRing& keyRing);
    void GetRSAStatus(bool& rsa, bool& keyGen, std::string& text);
    uint32_t LogPGPError(const kv::pgp::Result& result);

    bool getSubSystemStatus() const { return m_ready; }
    // When the rings could not be opened because this process may not read
    // one of them (a ring that another account made, 0600): that ring's
    // suite path, why, and its owner.
    struct UnreadableRing {
        std::string path;
        kv::fs::ReadRefusal refusal;
    };
    const std::optional<UnreadableRing>& getUnreadableRing() const { return m_unreadableRing; }
    bool getRSAStatus() const { return m_rsa; }
    bool getKeyGenAbility() const { return m_keyGen; }

    // The opened ring pair (the editor lists its keys).
    const kv::pgp::KeyRing& getKeySet() const { return *m_keyRing; }
    void ReloadKeyRings();

    // Encrypts the source file into the destination file, ASCII armoured,
    // to every key of the set; 0 on success, 1 on failure.
    int EncryptData(const KeySet& keys, CDataFile& source, CDataFile& destination);
    // The same into a buffer; 0 or the library's error code.
    uint32_t EncryptToBuffer(const KeySet& keys, CDataFile& source,
                             std::vector<unsigned char>& buffer);
    std::string BuildPassPhrase() { return std::string(); }

private:
    // Remembers which pass phrase unlocked the session's key, as a salted
    // digest rather than the text itself.
    class SessionPassPhrase {
    public:
        void Set(const std::string& passPhrase);
        void Clear() { m_set = false; }
        bool IsSet() const { return m_set; }
        bool Matches(const std::string& passPhrase) const;

    private:
        std::array<unsigned char, 16> Digest(const std::string& passPhrase) const;
        std::array<unsigned char, 16> m_salt{};
        std::array<unsigned char, 16> m_digest{};
        bool m_set = false;
    };

    void Start(bool logFailure);
    void LogRings(bool bare);
    int DecryptFailed(const kv::pgp::Result& result);
    // Every key of the rings, in ring order.
    KeySet Keys() const { return m_keyRing->Keys(); }
    std::string HostPathOf(const std::string& suitePath) const;

    bool m_ready = false;
    bool m_rsa = false;
    bool m_keyGen = false;
    std::unique_ptr<kv::pgp::KeyRing> m_keyRing;
    std::string m_publicRing;
    std::string m_secretRing;
    std::string m_importedKeyId;   // up to 128 characters
    std::string m_importedKeyName; // up to 256 characters
    std::optional<UnreadableRing> m_unreadableRing;
    SessionPassPhrase m_session;
};
