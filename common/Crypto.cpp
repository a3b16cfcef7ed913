/*
 * Wraps an OpenPGP key ring, reporting RNP error codes, behind a process-wide object. Construction
 * picks the public and secret ring files, opens them, and records whether the subsystem is ready
 * and which ring file could not be read. Decrypt remembers a salted digest of the pass phrase that
 * first unlocked an encrypted message. A different phrase later reloads the rings so the key must
 * be unlocked again; importing, removing, reloading and destruction also forget the phrase. Key
 * lookups scan Keys() and compare short IDs or user IDs exactly. Exports write "<shortId>.key" in
 * the security data folder, chosen by fingerprint, and every path passes through HostPathOf before
 * reaching the ring.
 */
#include "common/Crypto.h"

#include "common/DataFile.h"
#include "common/InstallRoot.h"
#include "common/MD5Hash.h"
#include "common/ProgramLog.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <rnp/rnp_err.h>
#include <unistd.h>

namespace {

CProgramLog& Log() {
    return ProgramLog();
}

// What the log shows in place of a pass phrase: always the same, so that not
// even its length gets out.
constexpr const char* kMaskedPassPhrase = "********";
constexpr const char* kFixedRingFolder = "c:\\xav\\security";
// The size current OpenPGP toolkits make. Keys of 1,024 bits no longer
// protect patients' results, and peers on a current toolkit refuse to
// encrypt to them; keys of any size already in the rings keep working.
constexpr std::uint32_t kKeyBits = 3072;
// The randomness a key of that size needs, in bits: its security strength.
constexpr std::uint32_t kKeyEntropyBits = 128;

// Read only by the no-argument constructor, so SetRingFolder matters only before GetInstance first
// creates the instance.
CCrypto::RingFolder g_ringFolder = CCrypto::RingFolder::InstallRoot;

// Maps a null C string to an empty one, so later checks treat missing and empty arguments alike.
std::string Text(const char* text) {
    return text ? std::string(text) : std::string();
}

std::string SecurityFolder() {
    return GetDataPath("\\security");
}

} // namespace

// A fresh random salt on each call gives the same phrase a different digest in each session; each
// random_device value is truncated to one byte.
void CCrypto::SessionPassPhrase::Set(const std::string& passPhrase) {
    std::random_device random;
    for (unsigned char& byte : m_salt)
        byte = static_cast<unsigned char>(random());
    m_digest = Digest(passPhrase);
    m_set = true;
}

// Every byte is compared and differences are ORed together instead of stopping at the first
// mismatch, so the time taken does not depend on where the digests differ. Before any Set, the
// answer is false whatever the phrase.
bool CCrypto::SessionPassPhrase::Matches(const std::string& passPhrase) const {
    std::array<unsigned char, 16> digest = Digest(passPhrase);
    unsigned char difference = 0;
    for (std::size_t i = 0; i < digest.size(); ++i)
        difference |= static_cast<unsigned char>(digest[i] ^ m_digest[i]);
    return m_set && difference == 0;
}

// MD5 over the salt followed by the phrase bytes, 16 bytes out.
std::array<unsigned char, 16>
CCrypto::SessionPassPhrase::Digest(const std::string& passPhrase) const {
    CMD5Hash hash;
    hash.Init();
    hash.Update(m_salt.data(), m_salt.size());
    hash.Update(reinterpret_cast<const unsigned char*>(passPhrase.data()), passPhrase.size());
    std::array<unsigned char, 16> digest{};
    hash.Final(digest.data());
    return digest;
}

void CCrypto::SetRingFolder(RingFolder folder) {
    g_ringFolder = folder;
}

CCrypto* CCrypto::GetInstance() {
    // Never destroyed: the logs it writes to may be gone at exit.
    static CCrypto* const instance = std::make_unique<CCrypto>().release();
    return instance;
}

// Logs the paths alone and starts without logging a validation failure.
CCrypto::CCrypto() : m_keyRing(std::make_unique<kv::pgp::KeyRing>()) {
    Log().WriteObject("CCrypto()");
    std::string folder =
        g_ringFolder == RingFolder::Fixed ? std::string(kFixedRingFolder) : SecurityFolder();
    m_publicRing = folder + "\\pubring.pgp";
    m_secretRing = folder + "\\secring.pgp";
    LogRings(true);
    Start(false);
}

// Goes through InitSubSystem, which labels the paths in the log and logs a validation failure.
CCrypto::CCrypto(const char* publicRing, const char* secretRing)
    : m_keyRing(std::make_unique<kv::pgp::KeyRing>()) {
    Log().WriteObject("CCrypto()");
    InitSubSystem(publicRing, secretRing);
}

CCrypto::~CCrypto() {
    Log().WriteObject("~CCrypto()");
    // When Start never succeeded, only the object line is logged; the unique_ptr members are still
    // released by the language.
    if (!m_ready)
        return;
    Log().WriteVinfo("Cleanup file references");
    Log().WriteVinfo("Cleanup Key Sets");
    // Locks the session's key again, wiping its secret material.
    m_keyRing.reset();
    m_session.Clear();
    Log().WriteVinfo("Cleanup Context");
    Log().WriteVinfo("call SDK Cleanup");
    Log().WriteVinfo("SDK Cleanup complete");
    m_ready = false;
}

// Can be called again to switch rings, because Start first clears the ready flag, the
// unreadable-ring record and the session.
void CCrypto::InitSubSystem(const char* publicRing, const char* secretRing) {
    Log().WriteFunc("InitSubSystem()");
    m_publicRing = Text(publicRing);
    m_secretRing = Text(secretRing);
    LogRings(false);
    Start(true);
}

void CCrypto::LogRings(bool bare) {
    Log().WriteVinfo("About to init SDK");
    if (bare) {
        Log().WriteVinfo(m_publicRing);
        Log().WriteVinfo(m_secretRing);
    } else {
        Log().WriteVinfo("Public Key Ring [%s]", m_publicRing);
        Log().WriteVinfo("Secret Key Ring [%s]", m_secretRing);
    }
}

// Leaves m_ready false unless the rings open. On failure it records the first ring whose read the
// file system refuses, so a caller can name that file.
void CCrypto::Start(bool logFailure) {
    m_ready = false;
    m_unreadableRing.reset();
    m_session.Clear();
    m_keyRing->SetLogSink(
        [](std::string_view line) { Log().WriteVinfo("RNP: " + std::string(line)); });
    std::string capability;
    GetRSAStatus(m_rsa, m_keyGen, capability);
    if (ValidateKeyRef(*m_keyRing) != 0) {
        if (logFailure)
            Log().WriteVinfo("ERROR - Key ring validation failed");
        // The secret ring is checked before the public ring, and only the first refusal is kept.
        for (const std::string& ring : {m_secretRing, m_publicRing})
            if (auto refusal = kv::fs::ReadRefused(ring); refusal && !m_unreadableRing)
                m_unreadableRing = UnreadableRing{ring, std::move(*refusal)};
        return;
    }
    Log().WriteVinfo("Security sub-system ready");
    m_ready = true;
}

std::string CCrypto::HostPathOf(const std::string& suitePath) const {
    return kv::fs::HostPath(suitePath);
}

// Returns 0 when both rings open, otherwise the library's error code after logging it.
uint32_t CCrypto::ValidateKeyRef(kv::pgp::KeyRing& keyRing) {
    Log().WriteFunc("ValidateKeyRef()");
    kv::pgp::Result result = keyRing.Open(HostPathOf(m_publicRing), HostPathOf(m_secretRing));
    return result ? 0 : LogPGPError(result);
}

void CCrypto::GetRSAStatus(bool& rsa, bool& keyGen, std::string& text) {
    Log().WriteFunc("GetRSAStatus()");
    text = "DSS/DH only support";
    rsa = kv::pgp::KeyRing::RsaAvailable();
    // The library that reads RSA keys also makes them.
    keyGen = rsa;
    if (rsa)
        text = "RSA";
    Log().WriteVinfo(rsa ? "RSA 2048 Bits enabled." : "WARNING - RSA is NOT available!");
    Log().WriteVinfo(keyGen ? "Key Generation is available."
                            : "WARNING - Cannot generate new keys if needed!");
}

// Logs at most 255 characters of the text and returns the code, so callers can return it directly.
uint32_t CCrypto::LogPGPError(const kv::pgp::Result& result) {
    std::string text = result.text.substr(0, 255);
    Log().WriteError("PGP ERROR [%d] - %s", result.code, text);
    return result.code;
}

// Returns 0 on success and 1 on any failure; the detailed code goes only to the log.
int CCrypto::Decrypt(const char* source, const char* destination, const char* passPhrase) {
    Log().WriteFunc("Decrypt()");
    const std::string src = Text(source), dst = Text(destination), pass = Text(passPhrase);
    if (src.empty() || !kv::fs::IsFile(src)) {
        Log().WriteError("PGP cannot open Source file [%s]", src);
        LogPGPError(kv::pgp::MakeResult(RNP_ERROR_READ, src));
        return 1;
    }
    // Only the destination's parent folder must exist; the file itself is created by the library.
    if (dst.empty() || !kv::fs::IsDirectory(kv::fs::ParentOf(dst))) {
        Log().WriteError("PGP cannot create Destination file [%s]", dst);
        LogPGPError(kv::pgp::MakeResult(RNP_ERROR_WRITE, dst));
        return 1;
    }
    Log().WriteVinfo("About to enter PGPDecrypt()");
    Log().WriteVinfo("Passphrase [%s]", kMaskedPassPhrase);
    Log().WriteVinfo("SRC [%s]", src);
    Log().WriteVinfo("DST [%s]", dst);

    // The key unlocked by an earlier message would decrypt whatever pass
    // phrase came with this one; a different pass phrase has to prove itself
    // against the locked key.
    if (m_session.IsSet() && !m_session.Matches(pass))
        ReloadKeyRings();

    kv::pgp::DecryptInfo info;
    kv::pgp::Result result = m_keyRing->Decrypt(HostPathOf(src), HostPathOf(dst), pass, &info);
    if (!result)
        return DecryptFailed(result);
    // A phrase is remembered only after it decrypts an encrypted message and none is held yet.
    // With A held, a call with A skips the reload; a call with B reloads, and B is remembered if
    // it then succeeds.
    if (info.encrypted && !m_session.IsSet())
        m_session.Set(pass);
    // Peers may still send such messages; the result is kept, and the log
    // says that nothing vouches for it.
    if (!info.warning.empty())
        Log().WriteWarning("SRC [%s]: %s", src, info.warning);
    Log().WriteVinfo("Exit PGPDecrypt() OK.");
    return 0;
}

// The session is left as it was.
int CCrypto::DecryptFailed(const kv::pgp::Result& result) {
    Log().WriteError("PGPDecrypt() Failed!");
    LogPGPError(result);
    Log().WriteVinfo("Exit PGPDecrypt() in ERROR.");
    return 1;
}

// The remembered phrase is cleared first. A failed reload takes the subsystem out of the ready
// state.
void CCrypto::ReloadKeyRings() {
    m_session.Clear();
    kv::pgp::Result result = m_keyRing->Reload();
    if (!result) {
        LogPGPError(result);
        m_ready = false;
    }
}

// True only when the import and the commit both succeed; the key counts before and after are
// logged either way.
bool CCrypto::AddKey(const unsigned char* buffer, size_t length) {
    Log().WriteFunc("AddKey()");
    Log().WriteVinfo("---------- Add Key ---------");
    Log().WriteVinfo("Now doing import of new key.");
    Log().WriteVinfo("Number of keys BEFORE add [%d]", Keys().size());
    bool added = false;
    // Importing locks the session's key.
    m_session.Clear();
    kv::pgp::Result result =
        m_keyRing->Import(std::span<const std::uint8_t>(buffer, buffer ? length : 0));
    if (!result) {
        Log().WriteError("AddKey() - Key import failed.");
        LogPGPError(result);
    } else {
        Log().WriteVinfo("Keyset import done... now do add to Xav Key Ring");
        Log().WriteVinfo("Add was good.... Committing changes.");
        result = m_keyRing->Commit();
        if (!result) {
            LogPGPError(result);
            Log().WriteError("AddKey() - PGPCommitKeyRingChanges() failed!");
        }
        added = result.ok();
    }
    Log().WriteVinfo("Number of keys AFTER add [%d]", Keys().size());
    return added;
}

// Reads the buffer's keys into a local set and requires exactly one. Only then are the stored ID
// and name replaced, truncated to 127 and 255 characters; on failure the previous values stay.
bool CCrypto::KeyDetails(const unsigned char* buffer, size_t length) {
    Log().WriteFunc("KeyDetails()");
    Log().WriteVinfo("Now doing import of new key.");
    KeySet keys;
    kv::pgp::Result result =
        m_keyRing->Inspect(std::span<const std::uint8_t>(buffer, buffer ? length : 0), keys);
    if (!result) {
        Log().WriteInfo("ERROR - KeyDetails() - Key import failed.");
        LogPGPError(result);
        return false;
    }
    Log().WriteVinfo("Initial Key import done");
    Log().WriteVinfo("Number of keys [%d]", keys.size());
    if (keys.size() != 1) {
        Log().WriteInfo("ERROR - KeyDetails() - Should have 1 key in DB");
        return false;
    }
    m_importedKeyId.clear();
    m_importedKeyName.clear();
    Log().WriteVinfo("Get first (and only) key.");
    m_importedKeyId = keys.front().shortId.substr(0, 127);
    m_importedKeyName = keys.front().userId.substr(0, 255);
    Log().WriteVinfo("Key [%s]  ID [%s]", m_importedKeyName, m_importedKeyId);
    Log().WriteVinfo("Exit KeyDetails() OK");
    return true;
}

bool CCrypto::LogKeys() {
    Log().WriteFunc("LogKeys()");
    KeySet keys = Keys();
    Log().WriteVinfo("Number of keys [%d]", keys.size());
    Log().WriteVinfo("Iterate through list....");
    for (const kv::pgp::KeyInfo& key : keys) {
        Log().WriteVinfo("-------------------------------------");
        Log().WriteVinfo("Key [%s]", key.userId);
        Log().WriteVinfo("S=%d A=%d B=%d ID=[%s]", key.secret ? 1 : 0, key.algorithmId, key.bits,
                         key.shortId);
    }
    return true;
}

void CCrypto::dump() {
    Log().WriteFunc("dump()");
    KeySet keys = Keys();
    std::printf("Count of Keys in keyrings: %zu\n", keys.size());
    Log().WriteVinfo("Count of keys [%d]", keys.size());
    for (const kv::pgp::KeyInfo& key : keys) {
        // The first call only measures the formatted length; the second writes into a string of
        // that size, and the extra byte lets snprintf put its terminator into the slot std::string
        // keeps past its end.
        int size = std::snprintf(nullptr, 0, "->%-10s  %4d bits  %s \n", key.userId.c_str(),
                                 static_cast<int>(key.bits), key.longId.c_str());
        std::string line(static_cast<std::size_t>(size), '\0');
        std::snprintf(line.data(), line.size() + 1, "->%-10s  %4d bits  %s \n", key.userId.c_str(),
                      static_cast<int>(key.bits), key.longId.c_str());
        std::fputs(line.c_str(), stdout);
        Log().WriteVinfo(line);
    }
    std::fflush(stdout);
}

bool CCrypto::ExportKey(const kv::pgp::KeyInfo& key) {
    Log().WriteFunc("ExportKey()");
    // The file is named after the short ID, but the export selects the key by fingerprint.
    std::string file = SecurityFolder() + "\\" + key.shortId + ".key";
    // By fingerprint, so that exactly this key is written.
    kv::pgp::Result result = m_keyRing->ExportToFile(key.fingerprint, HostPathOf(file));
    if (!result)
        LogPGPError(result);
    return result.ok();
}

bool CCrypto::Extract2Disk(const char* keyId) {
    Log().WriteFunc("Extract2Disk()");
    const std::string id = Text(keyId);
    Log().WriteVinfo("Key ID [%s]", id);
    if (id.empty()) {
        Log().WriteInfo("ERROR - Extract2Disk() - No key ID specified");
        return false;
    }
    // Linear scan; the first key whose short ID equals the argument exactly is exported.
    for (const kv::pgp::KeyInfo& key : Keys()) {
        Log().WriteVinfo("Finding....key %s", key.shortId);
        if (key.shortId == id) {
            Log().WriteVinfo("Key found");
            return ExportKey(key);
        }
    }
    Log().WriteInfo("ERROR - Extract2Disk() - failed");
    return false;
}

bool CCrypto::Extract2DiskByID(const char* keyId) {
    Log().WriteFunc("Extract2DiskByID()");
    return Extract2Disk(keyId);
}

bool CCrypto::Extract2DiskByName(const char* userName) {
    Log().WriteFunc("Extract2DiskByName()");
    const std::string name = Text(userName);
    Log().WriteVinfo("Key Name [%s]", name);
    // Matches the user ID exactly, then searches again by that key's short ID. If another key
    // shares the short ID, the first in the list is the one exported.
    for (const kv::pgp::KeyInfo& key : Keys()) {
        if (key.userId == name) {
            Log().WriteVinfo("Key %s found! - ID [%s]", name, key.shortId);
            return Extract2Disk(key.shortId.c_str());
        }
    }
    Log().WriteInfo("ERROR - Key %s NOT found!", name);
    Log().WriteInfo("ERROR - Extract2DiskByName() - failed");
    return false;
}

bool CCrypto::FindKey(const char* keyId, KeySet& found) {
    Log().WriteFunc("FindKey()");
    const std::string id = Text(keyId);
    Log().WriteVinfo("FindKey by ID [%s]", id);
    // Cleared first. When several keys match, they are left in found although the answer is false.
    found.clear();
    if (id.empty()) {
        Log().WriteVinfo("ERROR - Key ID length is 0");
        return false;
    }
    found = m_keyRing->Find(id);
    if (found.size() == 1) {
        Log().WriteVinfo("Found key!");
        return true;
    }
    if (found.empty())
        Log().WriteError("Key Not found!");
    else
        Log().WriteVinfo("Too many keys returned");
    return false;
}

void CCrypto::RemoveKey(const kv::pgp::KeyInfo& key) {
    Log().WriteFunc("RemoveKey()");
    // Removing locks the session's key.
    m_session.Clear();
    // Errors are logged but not returned. The commit runs only when the ring reports pending
    // changes, even if the removal failed.
    kv::pgp::Result result = m_keyRing->Remove(key.fingerprint);
    if (!result)
        LogPGPError(result);
    if (m_keyRing->NeedsCommit()) {
        Log().WriteVinfo("Committing changes");
        result = m_keyRing->Commit();
        if (!result)
            LogPGPError(result);
    }
    Log().WriteVinfo("Remove Key Done");
}

void CCrypto::RemoveKey(const char* userName) {
    Log().WriteFunc("RemoveKey(char)");
    const std::string name = Text(userName);
    // Every key whose user ID equals the name is removed, one commit each.
    for (const kv::pgp::KeyInfo& key : Keys())
        if (key.userId == name)
            RemoveKey(key);
}

void CCrypto::KeyGen(const char* userName, const char* passPhrase) {
    Log().WriteFunc("KeyGen()");
    // The library draws on the kernel's generator, which never runs short.
    std::puts("Has enough entropy to Generate a key.");
    // Prints 3072 and 128, the values from the constants above.
    std::printf("Entropy needed to key gen for RSA %u key is: %u\n", kKeyBits, kKeyEntropyBits);
    std::fflush(stdout);
    kv::pgp::KeyInfo created;
    kv::pgp::Result result =
        m_keyRing->Generate(Text(userName), Text(passPhrase), &created, kKeyBits);
    if (!result) {
        LogPGPError(result);
        return;
    }
    // The rings first: a key file sent out for a key whose secret part never
    // reached the disk would make every result sent to it unreadable.
    result = m_keyRing->Commit();
    if (!result) {
        LogPGPError(result);
        // Nothing is exported after a failed commit, and the rings are reloaded from their files.
        ReloadKeyRings();
        return;
    }
    ExportKey(created);
}

const char* CCrypto::getKeyID(const char* userName) {
    Log().WriteFunc("getKeyID()");
    // The returned pointer refers to this static string, so the next match overwrites it; nullptr
    // means no user ID matched.
    static std::string id;
    const std::string name = Text(userName);
    for (const kv::pgp::KeyInfo& key : Keys()) {
        if (key.userId == name) {
            id = key.shortId;
            return id.c_str();
        }
    }
    return nullptr;
}

void CCrypto::BuildEntropy(uint32_t /*needed*/) {
    // Nothing to gather: the library takes its randomness from the kernel.
    Log().WriteFunc("BuildEntropy()");
}

int CCrypto::EncryptData(const KeySet& keys, CDataFile& source, CDataFile& destination) {
    Log().WriteFunc("EncryptData(Key Src Dst)");
    Log().WriteVinfo("Source File [%s]", source.getPathFile());
    Log().WriteVinfo("Dest   File [%s]", destination.getPathFile());
    if (!kv::fs::IsFile(source.getPathFile())) {
        Log().WriteInfo("ERROR - Source File Reference");
        LogPGPError(kv::pgp::MakeResult(RNP_ERROR_READ, source.getPathFile()));
        Log().WriteVinfo("EncryptData() failed with errors");
        return 1;
    }
    Log().WriteVinfo("Begin encrypt.");
    // Recipients are passed by fingerprint, one per key in the set.
    std::vector<std::string> ids;
    for (const kv::pgp::KeyInfo& key : keys)
        ids.push_back(key.fingerprint);
    kv::pgp::Result result = m_keyRing->Encrypt(HostPathOf(source.getPathFile()),
                                                HostPathOf(destination.getPathFile()), ids, true);
    if (!result) {
        Log().WriteInfo("ERROR - PGPEncode() Failed");
        LogPGPError(result);
        Log().WriteVinfo("EncryptData() failed with errors");
        return 1;
    }
    Log().WriteVinfo("Encryption Completed - OK");
    return 0;
}

uint32_t CCrypto::EncryptToBuffer(const KeySet& keys, CDataFile& source,
                                  std::vector<unsigned char>& buffer) {
    Log().WriteFunc("EncryptToBuffer()");
    // Cleared first, so any failure leaves the buffer empty.
    buffer.clear();
    if (!kv::fs::IsFile(source.getPathFile())) {
        Log().WriteVinfo("Source File Reference is bad");
        return LogPGPError(kv::pgp::MakeResult(RNP_ERROR_READ, source.getPathFile()));
    }
    // The message passes through a file of this process's own in the
    // processing folder, removed again before returning.
    CDataFile message(std::string(GetDataPath("\\path\\process")),
                      "dest" + std::to_string(::getpid()) + ".tmp");
    std::vector<std::string> ids;
    for (const kv::pgp::KeyInfo& key : keys)
        ids.push_back(key.fingerprint);
    kv::pgp::Result result = m_keyRing->Encrypt(HostPathOf(source.getPathFile()),
                                                HostPathOf(message.getPathFile()), ids, true);
    if (!result)
        return LogPGPError(result);
    unsigned char* data = nullptr;
    uint32_t length = 0;
    if (message.ReadData(&data, &length) && data) {
        buffer.assign(data, data + length);
        Log().WriteVinfo("Reallocating buffer to [%l]", length);
    }
    // Released with free whether or not the read succeeded; free does nothing with a null pointer.
    std::free(data);
    message.DeleteFileOnly();
    return 0;
}
