#include "platform/pgp/KeyRing.h"

#include "platform/pgp/AtomicFile.h"
#include "platform/pgp/Recipients.h"
#include "platform/pgp/RnpHandles.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <rnp/rnp_err.h>
#include <system_error>
#include <unistd.h>

namespace kv::pgp {

// Classic PGP's ring format: plain sequences of key packets.
static constexpr const char* kRingFormat = "GPG";

struct KeyRing::State {
    rnp::Ffi ffi;
    // Secret keys unlocked by a successful decryption, locked again in LockAll.
    std::vector<rnp::Key> unlocked;
};

namespace {

std::string TakeText(rnp_result_t code, char* text) {
    rnp::Buffer owned(text);
    return code == RNP_SUCCESS && owned ? std::string(owned.get()) : std::string();
}

// Calls an RNP getter that hands out an allocated string and takes it over.
template <typename Getter> std::string GetText(Getter getter) {
    char* text = nullptr;
    rnp_result_t code = getter(&text);
    return TakeText(code, text);
}

int AlgorithmNumber(const std::string& name) {
    static constexpr struct {
        const char* name;
        int number;
    } numbers[] = {{"RSA", 1},    {"ELGAMAL", 16}, {"DSA", 17}, {"ECDH", 18},
                   {"ECDSA", 19}, {"EDDSA", 22},   {"SM2", 99}};
    for (const auto& entry : numbers)
        if (name == entry.name)
            return entry.number;
    return 0;
}

KeyInfo ReadKey(rnp_key_handle_t key) {
    KeyInfo info;
    std::string keyId = GetText([&](char** t) { return rnp_key_get_keyid(key, t); });
    info.longId = "0x" + keyId;
    info.shortId = "0x" + (keyId.size() > 8 ? keyId.substr(keyId.size() - 8) : keyId);
    info.fingerprint = GetText([&](char** t) { return rnp_key_get_fprint(key, t); });
    info.userId = GetText([&](char** t) { return rnp_key_get_primary_uid(key, t); });
    info.algorithm = GetText([&](char** t) { return rnp_key_get_alg(key, t); });
    info.algorithmId = AlgorithmNumber(info.algorithm);
    rnp_key_get_bits(key, &info.bits);
    rnp_key_have_secret(key, &info.secret);
    rnp_key_get_expiration(key, &info.expiry);
    rnp_key_get_creation(key, &info.created);
    return info;
}

rnp::Key Locate(rnp_ffi_t ffi, const char* type, const std::string& id) {
    rnp_key_handle_t key = nullptr;
    if (rnp_locate_key(ffi, type, id.c_str(), &key) != RNP_SUCCESS)
        return nullptr;
    return rnp::Key(key);
}

bool IsSubkey(rnp_key_handle_t key) {
    bool sub = false;
    rnp_key_is_sub(key, &sub);
    return sub;
}

// Every primary key of the context, once each, in the order of the rings.
std::vector<KeyInfo> ListKeys(rnp_ffi_t ffi) {
    std::vector<KeyInfo> keys;
    rnp_identifier_iterator_t raw = nullptr;
    if (rnp_identifier_iterator_create(ffi, &raw, "fingerprint") != RNP_SUCCESS)
        return keys;
    rnp::Iterator iterator(raw);
    const char* fingerprint = nullptr;
    while (rnp_identifier_iterator_next(raw, &fingerprint) == RNP_SUCCESS && fingerprint) {
        rnp::Key key = Locate(ffi, "fingerprint", fingerprint);
        if (!key || IsSubkey(key.get()))
            continue;
        KeyInfo info = ReadKey(key.get());
        bool seen = std::any_of(keys.begin(), keys.end(), [&](const KeyInfo& k) {
            return k.fingerprint == info.fingerprint;
        });
        if (!seen)
            keys.push_back(std::move(info));
    }
    return keys;
}

// The id text as bare upper-case hex digits; empty when it is not one.
std::string NormaliseId(std::string_view idText) {
    if (idText.size() > 2 && idText[0] == '0' && (idText[1] == 'x' || idText[1] == 'X'))
        idText.remove_prefix(2);
    std::string hex;
    for (char c : idText) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
        hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return hex;
}

bool IdMatches(const KeyInfo& key, const std::string& hex) {
    switch (hex.size()) {
    case 8:
        return key.shortId.substr(2) == hex;
    case 16:
        return key.longId.substr(2) == hex;
    case 40:
        return key.fingerprint == hex;
    default:
        return false;
    }
}

rnp::Ffi NewContext(const LogCapture& log, rnp_result_t& code) {
    rnp_ffi_t raw = nullptr;
    code = rnp_ffi_create(&raw, kRingFormat, kRingFormat);
    if (code != RNP_SUCCESS)
        return nullptr;
    rnp::Ffi ffi(raw);
    // RNP owns (and closes) the descriptor it is given.
    int fd = log.NewWriterDescriptor();
    if (fd >= 0 && rnp_ffi_set_log_fd(raw, fd) != RNP_SUCCESS)
        close(fd);
    return ffi;
}

// A missing or empty ring file is an empty ring, as a new installation has.
Result LoadRing(rnp_ffi_t ffi, const std::filesystem::path& path, std::uint32_t flags) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error == std::errc::no_such_file_or_directory || (!error && size == 0))
        return {};
    if (error)
        return MakeResult(RNP_ERROR_ACCESS, path.string() + " (" + error.message() + ")");
    rnp_input_t raw = nullptr;
    rnp_result_t code = rnp_input_from_path(&raw, path.c_str());
    if (code != RNP_SUCCESS)
        return MakeResult(code, path.string());
    rnp::Input input(raw);
    code = rnp_load_keys(ffi, kRingFormat, raw, flags);
    return MakeResult(code, path.string());
}

Result SaveRing(rnp_ffi_t ffi, const std::filesystem::path& path, std::uint32_t flags,
                mode_t mode) {
    rnp_output_t raw = nullptr;
    rnp_result_t code = rnp_output_to_memory(&raw, 0);
    if (code != RNP_SUCCESS)
        return MakeResult(code, path.string());
    rnp::Output memory(raw);
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    size_t count = 0;
    if (flags & RNP_LOAD_SAVE_SECRET_KEYS)
        rnp_get_secret_key_count(ffi, &count);
    else
        rnp_get_public_key_count(ffi, &count);
    // RNP refuses to save a ring without keys; an empty file is what that is.
    if (count > 0) {
        code = rnp_save_keys(ffi, kRingFormat, raw, flags);
        if (code == RNP_SUCCESS)
            code = rnp_output_memory_get_buf(raw, &data, &size, false);
        if (code != RNP_SUCCESS)
            return MakeResult(code, path.string());
    }
    AtomicFile file;
    Result result = file.Create(path, mode);
    if (result && size > 0)
        result = file.Write(data, size);
    if (result)
        result = file.Commit();
    return result;
}

// The input file and output file of a file-to-file operation. RNP writes
// its output through callbacks into an AtomicFile, so that what it produces
// appears only once the whole operation has succeeded.
class FileStreams {
public:
    Result Open(const std::filesystem::path& inputPath, const std::filesystem::path& outputPath) {
        rnp_input_t in = nullptr;
        rnp_result_t code = rnp_input_from_path(&in, inputPath.c_str());
        input_.reset(in);
        if (code != RNP_SUCCESS)
            return MakeResult(code, inputPath.string());
        Result result = file_.Create(outputPath, kv::fs::kSharedFileMode);
        if (!result)
            return result;
        rnp_output_t out = nullptr;
        code = rnp_output_to_callback(&out, Write, Discard, this);
        output_.reset(out);
        return Close(MakeResult(code, outputPath.string()), false);
    }
    rnp_input_t input() const { return input_.get(); }
    rnp_output_t output() const { return output_.get(); }

    // Closes RNP's side (which may still hold buffered data) and then puts
    // the file in place, or removes it when anything failed. Without
    // `finished` a good result only keeps the streams open.
    Result Close(Result result, bool finished = true) {
        if (result && !finished)
            return result;
        if (output_ && result)
            result = MakeResult(rnp_output_finish(output_.get()));
        output_.reset();
        if (result && !written_)
            result = written_;
        if (!result) {
            file_.Discard();
            return result;
        }
        return file_.Commit();
    }

private:
    static bool Write(void* context, const void* data, size_t size) {
        auto* self = static_cast<FileStreams*>(context);
        if (self->written_)
            self->written_ = self->file_.Write(data, size);
        return self->written_.ok();
    }
    static void Discard(void*, bool) {}

    rnp::Input input_;
    AtomicFile file_;
    Result written_;
    rnp::Output output_;
};

// Hands RNP the program's pass phrase when it needs a secret key, and
// nothing for anything else (a message encrypted with a password only is not
// one of ours).
struct PassPhraseProvider {
    const std::string& passPhrase;
    int asked = 0;

    static bool Provide(rnp_ffi_t, void* context, rnp_key_handle_t key, const char*, char buffer[],
                        size_t size) {
        auto* self = static_cast<PassPhraseProvider*>(context);
        // Asking again with the same text cannot help; the bound guards
        // against a library that keeps asking.
        if (!key || ++self->asked > 16 || self->passPhrase.size() >= size)
            return false;
        std::memcpy(buffer, self->passPhrase.c_str(), self->passPhrase.size() + 1);
        return true;
    }
};

// Installs the provider for one operation only.
class ProviderScope {
public:
    ProviderScope(rnp_ffi_t ffi, PassPhraseProvider& provider) : ffi_(ffi) {
        rnp_ffi_set_pass_provider(ffi_, PassPhraseProvider::Provide, &provider);
    }
    ~ProviderScope() { rnp_ffi_set_pass_provider(ffi_, nullptr, nullptr); }
    ProviderScope(const ProviderScope&) = delete;
    ProviderScope& operator=(const ProviderScope&) = delete;

private:
    rnp_ffi_t ffi_;
};

std::vector<std::string> ImportedFingerprints(const std::string& json) {
    std::vector<std::string> fingerprints;
    static constexpr std::string_view field = "\"fingerprint\"";
    for (std::size_t at = json.find(field); at != std::string::npos; at = json.find(field, at)) {
        at += field.size();
        std::size_t open = json.find('"', json.find(':', at));
        std::size_t close = open == std::string::npos ? open : json.find('"', open + 1);
        if (close == std::string::npos)
            break;
        fingerprints.push_back(json.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return fingerprints;
}

// A secret key unlocked ahead of a decryption. It is locked again when the
// operation goes out of scope, unless the session took it over.
struct UnlockedAhead {
    std::string keyId;
    rnp::Key key;

    UnlockedAhead() = default;
    UnlockedAhead(const UnlockedAhead&) = delete;
    UnlockedAhead& operator=(const UnlockedAhead&) = delete;
    ~UnlockedAhead() {
        if (key)
            rnp_key_lock(key.get());
    }
};

// Unlocks the secret key that RNP will decrypt the message with: the first
// recipient whose secret key the ring holds, as RNP picks it. Left to
// itself, RNP derives the key from the pass phrase for the message and
// locks it again, and keeping it unlocked for the session would derive it a
// second time; unlocked here, it is derived once and RNP uses it as it is.
// Nothing is unlocked when that key is unlocked already, or when no
// recipient's key unlocks with the pass phrase (RNP then fails as before).
void UnlockAhead(rnp_ffi_t ffi, const std::filesystem::path& input, const std::string& passPhrase,
                 UnlockedAhead& ahead) {
    static const std::string kHiddenRecipient(16, '0');
    for (const std::string& keyId : RecipientKeyIds(input)) {
        if (keyId == kHiddenRecipient)
            continue;
        rnp::Key key = Locate(ffi, "keyid", keyId);
        bool secret = false, locked = false;
        if (!key || rnp_key_have_secret(key.get(), &secret) != RNP_SUCCESS || !secret)
            continue;
        if (rnp_key_is_locked(key.get(), &locked) != RNP_SUCCESS || !locked)
            return;
        if (rnp_key_unlock(key.get(), passPhrase.c_str()) == RNP_SUCCESS) {
            ahead.keyId = keyId;
            ahead.key = std::move(key);
            return;
        }
    }
}

} // namespace

KeyRing::KeyRing() = default;

KeyRing::~KeyRing() {
    {
        LogCapture::Scope logScope(log_);
        LockAll();
        state_.reset();
    }
    log_.Finish();
}

bool KeyRing::RsaAvailable() {
    bool supported = false;
    return rnp_supports_feature(RNP_FEATURE_PK_ALG, "RSA", &supported) == RNP_SUCCESS && supported;
}

void KeyRing::SetLogSink(LogSink sink) {
    log_.SetSink(std::move(sink));
}

void KeyRing::LockAll() {
    if (!state_)
        return;
    for (rnp::Key& key : state_->unlocked)
        rnp_key_lock(key.get());
    state_->unlocked.clear();
}

bool KeyRing::IsOpen() const {
    return state_ != nullptr;
}

Result KeyRing::Open(const std::filesystem::path& publicRing,
                     const std::filesystem::path& secretRing) {
    LogCapture::Scope logScope(log_);
    LockAll();
    state_.reset();
    dirty_ = false;
    publicRing_ = publicRing;
    secretRing_ = secretRing;
    for (const auto& ring : {publicRing, secretRing}) {
        std::error_code error;
        std::filesystem::path folder = ring.parent_path().empty() ? "." : ring.parent_path();
        if (!std::filesystem::is_directory(folder, error))
            return MakeResult(RNP_ERROR_ACCESS, folder.string() + " (no such folder)");
    }
    rnp_result_t code = RNP_SUCCESS;
    auto state = std::make_unique<State>();
    state->ffi = NewContext(log_, code);
    if (!state->ffi)
        return MakeResult(code);
    Result result = LoadRing(state->ffi.get(), publicRing, RNP_LOAD_SAVE_PUBLIC_KEYS);
    if (!result)
        return result;
    // The secret flag alone, so that the secret ring adds no public keys
    // beyond those its secret keys carry.
    result = LoadRing(state->ffi.get(), secretRing, RNP_LOAD_SAVE_SECRET_KEYS);
    if (!result)
        return result;
    state_ = std::move(state);
    return {};
}

Result KeyRing::Reload() {
    if (publicRing_.empty())
        return MakeResult(RNP_ERROR_BAD_STATE, "key rings not opened");
    std::filesystem::path publicRing = publicRing_, secretRing = secretRing_;
    return Open(publicRing, secretRing);
}

Result KeyRing::Commit() {
    LogCapture::Scope logScope(log_);
    if (!state_)
        return MakeResult(RNP_ERROR_BAD_STATE, "key rings not opened");
    // The public ring is for the suite's account and group only (the
    // editor, run by a member of the group, lists the keys); the secret ring
    // for the suite's account alone.
    Result result = SaveRing(state_->ffi.get(), publicRing_, RNP_LOAD_SAVE_PUBLIC_KEYS,
                             kv::fs::kSecretFileMode);
    if (result)
        result = SaveRing(state_->ffi.get(), secretRing_, RNP_LOAD_SAVE_SECRET_KEYS, 0600);
    if (result)
        dirty_ = false;
    return result;
}

std::vector<KeyInfo> KeyRing::Keys() const {
    LogCapture::Scope logScope(log_);
    return state_ ? ListKeys(state_->ffi.get()) : std::vector<KeyInfo>{};
}

std::vector<KeyInfo> KeyRing::Find(std::string_view idText) const {
    std::vector<KeyInfo> found;
    std::string hex = NormaliseId(idText);
    for (KeyInfo& key : Keys())
        if (IdMatches(key, hex))
            found.push_back(std::move(key));
    return found;
}

std::vector<KeyInfo> KeyRing::FindByUserId(std::string_view userId) const {
    std::vector<KeyInfo> found;
    for (KeyInfo& key : Keys())
        if (key.userId == userId)
            found.push_back(std::move(key));
    return found;
}

namespace {

// The one key that the id names, or why there is none.
Result FindOne(const KeyRing& ring, std::string_view idText, KeyInfo& key) {
    std::vector<KeyInfo> found = ring.Find(idText);
    if (found.empty())
        return MakeResult(RNP_ERROR_KEY_NOT_FOUND, std::string(idText));
    if (found.size() > 1)
        return MakeResult(RNP_ERROR_BAD_PARAMETERS,
                          "more than one key has the id " + std::string(idText));
    key = std::move(found.front());
    return {};
}

// The handle of the one key that the id names.
Result LocateOne(const KeyRing& ring, rnp_ffi_t ffi, std::string_view idText, rnp::Key& handle) {
    KeyInfo info;
    Result result = FindOne(ring, idText, info);
    if (!result)
        return result;
    handle = Locate(ffi, "fingerprint", info.fingerprint);
    if (!handle)
        return MakeResult(RNP_ERROR_KEY_NOT_FOUND, std::string(idText));
    return {};
}

} // namespace

Result KeyRing::Generate(const std::string& userId, const std::string& passPhrase, KeyInfo* created,
                         std::uint32_t bits) {
    LogCapture::Scope logScope(log_);
    if (!state_)
        return MakeResult(RNP_ERROR_BAD_STATE, "key rings not opened");
    rnp_op_generate_t raw = nullptr;
    rnp_result_t code = rnp_op_generate_create(&raw, state_->ffi.get(), "RSA");
    if (code != RNP_SUCCESS)
        return MakeResult(code);
    rnp::Generate op(raw);
    // One RSA key that both signs and encrypts, as the peers' key files have
    // always carried; RNP would otherwise give it a two-year expiry.
    for (const char* usage : {"sign", "certify", "encrypt"})
        if (code == RNP_SUCCESS)
            code = rnp_op_generate_add_usage(raw, usage);
    if (code == RNP_SUCCESS)
        code = rnp_op_generate_set_bits(raw, bits);
    if (code == RNP_SUCCESS)
        code = rnp_op_generate_set_userid(raw, userId.c_str());
    if (code == RNP_SUCCESS)
        code = rnp_op_generate_set_expiration(raw, 0);
    if (code == RNP_SUCCESS)
        code = rnp_op_generate_set_protection_password(raw, passPhrase.c_str());
    if (code == RNP_SUCCESS)
        code = rnp_op_generate_execute(raw);
    if (code != RNP_SUCCESS)
        return MakeResult(code);
    dirty_ = true;
    rnp_key_handle_t key = nullptr;
    code = rnp_op_generate_get_key(raw, &key);
    rnp::Key owned(key);
    if (code == RNP_SUCCESS && created)
        *created = ReadKey(key);
    return MakeResult(code);
}

Result KeyRing::Import(std::span<const std::uint8_t> buffer, std::vector<KeyInfo>* imported) {
    LogCapture::Scope logScope(log_);
    if (!state_)
        return MakeResult(RNP_ERROR_BAD_STATE, "key rings not opened");
    if (buffer.empty())
        return MakeResult(RNP_ERROR_NOT_ENOUGH_DATA, "empty key buffer");
    // Keys are about to change under the handles kept unlocked.
    LockAll();
    rnp_input_t raw = nullptr;
    rnp_result_t code = rnp_input_from_memory(&raw, buffer.data(), buffer.size(), false);
    if (code != RNP_SUCCESS)
        return MakeResult(code);
    rnp::Input input(raw);
    char* json = nullptr;
    code = rnp_import_keys(state_->ffi.get(), raw,
                           RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS, &json);
    std::string results = TakeText(code, json);
    if (code != RNP_SUCCESS)
        return MakeResult(code);
    std::vector<std::string> fingerprints = ImportedFingerprints(results);
    if (fingerprints.empty())
        return MakeResult(RNP_ERROR_BAD_FORMAT, "no key in the buffer");
    dirty_ = true;
    if (imported) {
        imported->clear();
        for (const std::string& fingerprint : fingerprints) {
            rnp::Key key = Locate(state_->ffi.get(), "fingerprint", fingerprint);
            if (key && IsSubkey(key.get())) {
                std::string primaryPrint =
                    GetText([&](char** t) { return rnp_key_get_primary_fprint(key.get(), t); });
                key = Locate(state_->ffi.get(), "fingerprint", primaryPrint);
            }
            if (!key)
                continue;
            KeyInfo info = ReadKey(key.get());
            bool seen = std::any_of(imported->begin(), imported->end(), [&](const KeyInfo& k) {
                return k.fingerprint == info.fingerprint;
            });
            if (!seen)
                imported->push_back(std::move(info));
        }
    }
    return {};
}

Result KeyRing::Inspect(std::span<const std::uint8_t> buffer, std::vector<KeyInfo>& keys) const {
    LogCapture::Scope logScope(log_);
    keys.clear();
    if (buffer.empty())
        return MakeResult(RNP_ERROR_NOT_ENOUGH_DATA, "empty key buffer");
    rnp_result_t code = RNP_SUCCESS;
    rnp::Ffi scratch = NewContext(log_, code);
    if (!scratch)
        return MakeResult(code);
    rnp_input_t raw = nullptr;
    code = rnp_input_from_memory(&raw, buffer.data(), buffer.size(), false);
    if (code != RNP_SUCCESS)
        return MakeResult(code);
    rnp::Input input(raw);
    code = rnp_import_keys(scratch.get(), raw,
                           RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS, nullptr);
    if (code != RNP_SUCCESS)
        return MakeResult(code);
    keys = ListKeys(scratch.get());
    if (keys.empty())
        return MakeResult(RNP_ERROR_BAD_FORMAT, "no key in the buffer");
    return {};
}

Result KeyRing::Export(std::string_view idText, std::string& armour) const {
    LogCapture::Scope logScope(log_);
    armour.clear();
    if (!state_)
        return MakeResult(RNP_ERROR_BAD_STATE, "key rings not opened");
    rnp::Key key;
    Result result = LocateOne(*this, state_->ffi.get(), idText, key);
    if (!result)
        return result;
    rnp_output_t raw = nullptr;
    rnp_result_t code = rnp_output_to_memory(&raw, 0);
    if (code != RNP_SUCCESS)
        return MakeResult(code);
    rnp::Output memory(raw);
    code = rnp_key_export(key.get(), raw,
                          RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS | RNP_KEY_EXPORT_ARMORED);
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (code == RNP_SUCCESS)
        code = rnp_output_memory_get_buf(raw, &data, &size, false);
    if (code != RNP_SUCCESS)
        return MakeResult(code);
    armour.assign(reinterpret_cast<const char*>(data), size);
    return {};
}

Result KeyRing::ExportToFile(std::string_view idText, const std::filesystem::path& file) const {
    std::string armour;
    Result result = Export(idText, armour);
    if (!result)
        return result;
    AtomicFile out;
    result = out.Create(file, kv::fs::kSecretFileMode);
    if (result)
        result = out.Write(armour.data(), armour.size());
    if (result)
        result = out.Commit();
    return result;
}

Result KeyRing::Remove(std::string_view idText) {
    LogCapture::Scope logScope(log_);
    if (!state_)
        return MakeResult(RNP_ERROR_BAD_STATE, "key rings not opened");
    // A handle kept unlocked may point at the key about to go.
    LockAll();
    rnp::Key key;
    Result result = LocateOne(*this, state_->ffi.get(), idText, key);
    if (!result)
        return result;
    bool havePublic = false, haveSecret = false;
    rnp_key_have_public(key.get(), &havePublic);
    rnp_key_have_secret(key.get(), &haveSecret);
    std::uint32_t flags = RNP_KEY_REMOVE_SUBKEYS;
    if (havePublic)
        flags |= RNP_KEY_REMOVE_PUBLIC;
    if (haveSecret)
        flags |= RNP_KEY_REMOVE_SECRET;
    rnp_result_t code = rnp_key_remove(key.get(), flags);
    if (code == RNP_SUCCESS)
        dirty_ = true;
    return MakeResult(code);
}

Result KeyRing::Decrypt(const std::filesystem::path& input, const std::filesystem::path& output,
                        const std::string& passPhrase, DecryptInfo* info) {
    LogCapture::Scope logScope(log_);
    if (info)
        *info = {};
    if (!state_)
        return MakeResult(RNP_ERROR_BAD_STATE, "key rings not opened");
    rnp_ffi_t ffi = state_->ffi.get();
    FileStreams files;
    Result result = files.Open(input, output);
    if (!result)
        return result;
    UnlockedAhead ahead;
    UnlockAhead(ffi, input, passPhrase, ahead);

    PassPhraseProvider provider{passPhrase};
    ProviderScope scope(ffi, provider);
    rnp_op_verify_t raw = nullptr;
    rnp_result_t code = rnp_op_verify_create(&raw, ffi, files.input(), files.output());
    rnp::Verify op(raw);
    // A signature by a key we do not hold is no reason to lose the result.
    if (code == RNP_SUCCESS)
        code = rnp_op_verify_set_flags(raw, RNP_VERIFY_IGNORE_SIGS_ON_DECRYPT);
    if (code == RNP_SUCCESS)
        code = rnp_op_verify_execute(raw);
    if (code != RNP_SUCCESS) {
        op.reset();
        return files.Close(MakeResult(code, input.string()));
    }

    DecryptInfo found;
    char *mode = nullptr, *cipher = nullptr;
    bool valid = false;
    code = rnp_op_verify_get_protection_info(raw, &mode, &cipher, &valid);
    found.mode = TakeText(code, mode);
    found.cipher = TakeText(code, cipher);
    found.encrypted = !found.mode.empty() && found.mode != "none";
    found.integrityProtected = found.encrypted && valid;
    if (!found.encrypted)
        found.warning = "message was not encrypted";
    else if (!found.integrityProtected)
        found.warning = "message has no integrity protection (" + found.mode + ")";

    rnp_recipient_handle_t recipient = nullptr;
    std::string keyId;
    if (rnp_op_verify_get_used_recipient(raw, &recipient) == RNP_SUCCESS && recipient) {
        keyId = GetText([&](char** t) { return rnp_recipient_get_keyid(recipient, t); });
    }
    if (!keyId.empty())
        found.keyId = "0x" + keyId;
    op.reset();
    result = files.Close({});
    if (!result)
        return result;

    // Keep the key that worked unlocked, so that the next message of this
    // session costs no key derivation.
    if (!keyId.empty() && ahead.key && ahead.keyId == keyId) {
        state_->unlocked.push_back(std::move(ahead.key));
    } else if (!keyId.empty()) {
        rnp::Key key = Locate(ffi, "keyid", keyId);
        bool locked = false;
        if (key && rnp_key_is_locked(key.get(), &locked) == RNP_SUCCESS && locked &&
            rnp_key_unlock(key.get(), passPhrase.c_str()) == RNP_SUCCESS)
            state_->unlocked.push_back(std::move(key));
    }
    if (info)
        *info = std::move(found);
    return {};
}

Result KeyRing::Encrypt(const std::filesystem::path& input, const std::filesystem::path& output,
                        const std::vector<std::string>& idTexts, bool armour) {
    LogCapture::Scope logScope(log_);
    if (!state_)
        return MakeResult(RNP_ERROR_BAD_STATE, "key rings not opened");
    if (idTexts.empty())
        return MakeResult(RNP_ERROR_BAD_PARAMETERS, "no recipient");
    rnp_ffi_t ffi = state_->ffi.get();
    std::vector<rnp::Key> recipients;
    for (const std::string& idText : idTexts) {
        Result found = LocateOne(*this, ffi, idText, recipients.emplace_back());
        if (!found)
            return found;
    }
    FileStreams files;
    Result result = files.Open(input, output);
    if (!result)
        return result;
    rnp_op_encrypt_t raw = nullptr;
    rnp_result_t code = rnp_op_encrypt_create(&raw, ffi, files.input(), files.output());
    rnp::Encrypt op(raw);
    for (const rnp::Key& key : recipients)
        if (code == RNP_SUCCESS)
            code = rnp_op_encrypt_add_recipient(raw, key.get());
    if (code == RNP_SUCCESS)
        code = rnp_op_encrypt_set_armor(raw, armour);
    if (code == RNP_SUCCESS)
        code = rnp_op_encrypt_execute(raw);
    op.reset();
    return files.Close(MakeResult(code));
}

} // namespace kv::pgp
