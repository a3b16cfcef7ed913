#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct evp_cipher_ctx_st;

// The Rijndael block cipher: AES (16-byte blocks) plus Rijndael's 24- and
// 32-byte blocks, each with 16-, 24- or 32-byte keys, over whole buffers in
// ECB, CBC or CFB mode. Failures are thrown as std::exception subclasses
// whose what() is one of "Empty key", "Incorrect key length",
// "Incorrect block length", "Object not Initialized",
// "Data not multiple of Block Size" or "Empty data".
class CRijndael {
public:
    enum { ECB = 0, CBC = 1, CFB = 2 };

    CRijndael() = default;
    virtual ~CRijndael();

    CRijndael(const CRijndael&) = delete;
    CRijndael& operator=(const CRijndael&) = delete;

    // Builds the round keys and sets the chain block from `chain`
    // (blockSize bytes; a null chain means all zeros). On failure the object
    // is left as it was.
    void ExpandKey(const char* key, const char* chain, int keyLength = 16, int blockSize = 16);

    // n must be a non-zero multiple of the block size; any mode other than
    // CBC or CFB works as ECB. The chain block carries over between calls.
    // `in` and `result` may be the same buffer.
    void Decrypt(const char* in, char* result, size_t n, int mode = ECB);
    void Encrypt(const char* in, char* result, size_t n, int mode = ECB);

    // One block of the current block size, without chaining.
    void EncryptBlock(const char* in, char* result);
    void DecryptBlock(const char* in, char* result);

    int GetKeyLength() const;
    int GetBlockSize() const;
    int GetRounds() const;

private:
    static constexpr int kMaxRounds = 14;
    static constexpr int kMaxWords = 8; // 32-byte block or key

    void RequireKey() const;
    void CheckData(const char* in, const char* result, size_t n) const;
    void Crypt(const char* in, char* result, size_t n, int mode, bool decrypt);
    void EncryptWords(const uint32_t* in, uint32_t* out) const;
    void DecryptWords(const uint32_t* in, uint32_t* out) const;
    void Encrypt128(const uint32_t* in, uint32_t* out) const;
    void Decrypt128(const uint32_t* in, uint32_t* out) const;
    bool CryptWithLibrary(const char* in, char* result, size_t n, bool decrypt);

    struct CipherContextFree {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    using CipherContext = std::unique_ptr<evp_cipher_ctx_st, CipherContextFree>;

    bool m_initialized = false;
    int m_keyLength = 0;
    int m_blockSize = 0;
    int m_rounds = 0;
    int m_blockWords = 0;
    uint32_t m_encKey[kMaxRounds + 1][kMaxWords] = {};
    uint32_t m_decKey[kMaxRounds + 1][kMaxWords] = {};
    // Chain block as left by the last block, and as ExpandKey gave it; words
    // are packed big-endian like the round keys.
    uint32_t m_chain[kMaxWords] = {};
    uint32_t m_chain0[kMaxWords] = {};
    // AES proper (16-byte blocks) in ECB goes through OpenSSL, which uses the
    // processor's AES instructions; null where the sizes are Rijndael's own.
    CipherContext m_libEncrypt;
    CipherContext m_libDecrypt;
};
