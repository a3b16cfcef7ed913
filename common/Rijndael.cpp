/*
 * Encrypts and decrypts with Rijndael for 16-, 24- or 32-byte keys and blocks, in ECB, CBC or CFB
 * mode. ExpandKey must run first: it checks the sizes, builds the round keys for both directions
 * and the starting chain, and for 16-byte blocks opens library AES-ECB contexts. Every data call
 * goes through Crypt, which checks sizes, hands ECB buffers to the library when a context exists
 * and otherwise walks each block through the table rounds, carrying the chain in m_chain from call
 * to call. The S-boxes and round tables are computed at compile time from field arithmetic.
 */
#include "common/Rijndael.h"

#include <array>
#include <bit>
#include <climits>
#include <openssl/evp.h>
#include <stdexcept>

namespace {

// The round tables are derived from GF(2^8) arithmetic at compile time, so
// there is no hand-copied table to mistype.

constexpr uint8_t Xtime(uint8_t b) {
    // Multiplies by 2 in GF(2^8) as a shift, with the reduction XOR when the top bit falls out:
    // Xtime(0x57) is 0xAE and Xtime(0x80) is 0x1B.
    return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1b : 0));
}

// Shift-and-add product in GF(2^8), where each set bit of b XORs in the matching doubling of a.
// For Mul(0x57, 0x13), bits 0, 1 and 4 pick 0x57, 0xAE and 0x07, which XOR to 0xFE.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b) {
        if (b & 1)
            product ^= a;
        a = Xtime(a);
        b >>= 1;
    }
    return product;
}

constexpr uint8_t Rotl8(uint8_t b, int n) {
    // Only called with n from 1 to 4.
    return static_cast<uint8_t>((b << n) | (b >> (8 - n)));
}

constexpr std::array<uint8_t, 256> MakeSbox() {
    std::array<uint8_t, 256> sbox{};
    for (int x = 0; x < 256; ++x) {
        // Multiplicative inverse as x^254 by square and multiply (a plain
        // loop of 254 products exceeds some compilers' constant-evaluation
        // budget); 0 maps to 0.
        uint8_t inverse = 1;
        uint8_t power = static_cast<uint8_t>(x);
        // Square and multiply over the bits of 254. x^254 is the inverse of a nonzero x because
        // x^255 is 1 for each of them.
        for (int e = 254; e > 0; e >>= 1) {
            if (e & 1)
                inverse = Mul(inverse, power);
            power = Mul(power, power);
        }
        if (x == 0)
            inverse = 0;
        // The S-box's affine step, applied to the inverse.
        sbox[x] = static_cast<uint8_t>(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^
                                       Rotl8(inverse, 3) ^ Rotl8(inverse, 4) ^ 0x63);
    }
    return sbox;
}

constexpr std::array<uint8_t, 256> kSbox = MakeSbox();

constexpr std::array<uint8_t, 256> MakeInverseSbox() {
    std::array<uint8_t, 256> inverse{};
    // kSbox is a permutation, so each of the 256 slots is written exactly once.
    for (int x = 0; x < 256; ++x)
        inverse[kSbox[x]] = static_cast<uint8_t>(x);
    return inverse;
}

constexpr std::array<uint8_t, 256> kInvSbox = MakeInverseSbox();

constexpr uint32_t Column(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    // b0 becomes the most significant byte, so a column's row-0 byte sits at the top; B0 to B3
    // unpack in the same order.
    return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
}

// Table r holds SubBytes+MixColumns (or their inverses) for a byte in row r,
// which is table 0 rotated by r bytes.
using Table = std::array<uint32_t, 256>;

constexpr Table MakeEncTable(int row) {
    Table t{};
    for (int x = 0; x < 256; ++x) {
        uint8_t s = kSbox[x];
        // Row 0 holds the MixColumns column (2s, s, s, 3s) for s = S(x). Rotating it right by
        // 8*row bits gives the column for the same byte in row r, so one lookup per byte does
        // SubBytes and MixColumns together.
        t[x] = std::rotr(Column(Mul(s, 2), s, s, Mul(s, 3)), 8 * row);
    }
    return t;
}

constexpr Table MakeDecTable(int row) {
    Table t{};
    for (int x = 0; x < 256; ++x) {
        uint8_t s = kInvSbox[x];
        // Same scheme with the inverse S-box and the InvMixColumns coefficients 14, 9, 13 and 11.
        t[x] = std::rotr(Column(Mul(s, 14), Mul(s, 9), Mul(s, 13), Mul(s, 11)), 8 * row);
    }
    return t;
}

constexpr Table kTe0 = MakeEncTable(0), kTe1 = MakeEncTable(1), kTe2 = MakeEncTable(2),
                kTe3 = MakeEncTable(3);
constexpr Table kTd0 = MakeDecTable(0), kTd1 = MakeDecTable(1), kTd2 = MakeDecTable(2),
                kTd3 = MakeDecTable(3);

constexpr uint8_t B0(uint32_t w) {
    return static_cast<uint8_t>(w >> 24);
}
constexpr uint8_t B1(uint32_t w) {
    return static_cast<uint8_t>(w >> 16);
}
constexpr uint8_t B2(uint32_t w) {
    return static_cast<uint8_t>(w >> 8);
}
constexpr uint8_t B3(uint32_t w) {
    return static_cast<uint8_t>(w);
}

uint32_t SubWord(uint32_t w) {
    // SubBytes on a whole word, for the key schedule.
    return Column(kSbox[B0(w)], kSbox[B1(w)], kSbox[B2(w)], kSbox[B3(w)]);
}

uint32_t InvSubWord(uint32_t w) {
    // Used in the last decryption round, which has no InvMixColumns.
    return Column(kInvSbox[B0(w)], kInvSbox[B1(w)], kInvSbox[B2(w)], kInvSbox[B3(w)]);
}

// The decryption tables undo SubBytes, so feeding them S-boxed bytes leaves
// InvMixColumns alone.
uint32_t InvMixColumn(uint32_t w) {
    return kTd0[kSbox[B0(w)]] ^ kTd1[kSbox[B1(w)]] ^ kTd2[kSbox[B2(w)]] ^ kTd3[kSbox[B3(w)]];
}

inline uint32_t Load(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    // Reads the bytes in memory order into a big-endian word, so the state layout does not depend
    // on the host's byte order.
    return Column(b[0], b[1], b[2], b[3]);
}

inline void Store(char* p, uint32_t w) {
    auto* b = reinterpret_cast<unsigned char*>(p);
    b[0] = B0(w);
    b[1] = B1(w);
    b[2] = B2(w);
    b[3] = B3(w);
}

// ShiftRows offsets of rows 1-3; Rijndael's 32-byte block shifts further.
struct Shifts {
    int c1, c2, c3;
};

Shifts ShiftsFor(int blockWords) {
    // Blocks of 4 and 6 words share the offsets 1, 2 and 3.
    return blockWords == 8 ? Shifts{1, 3, 4} : Shifts{1, 2, 3};
}

} // namespace

CRijndael::~CRijndael() = default;

void CRijndael::CipherContextFree::operator()(evp_cipher_ctx_st* ctx) const {
    // Deleter behind m_libEncrypt and m_libDecrypt.
    EVP_CIPHER_CTX_free(ctx);
}

namespace {

const EVP_CIPHER* LibraryCipherFor(int keyLength) {
    switch (keyLength) {
    case 16:
        return EVP_aes_128_ecb();
    case 24:
        return EVP_aes_192_ecb();
    case 32:
        return EVP_aes_256_ecb();
    }
    // Null for any other key length, and NewLibraryContext then gives no context.
    return nullptr;
}

// A context for one direction of AES-ECB without padding; null when the
// library cannot give one (the table code then does the work).
evp_cipher_ctx_st* NewLibraryContext(const char* key, int keyLength, bool decrypt) {
    const EVP_CIPHER* cipher = LibraryCipherFor(keyLength);
    EVP_CIPHER_CTX* ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
    if (!ctx)
        return nullptr;
    const auto* k = reinterpret_cast<const unsigned char*>(key);
    const int ok = decrypt ? EVP_DecryptInit_ex(ctx, cipher, nullptr, k, nullptr)
                           : EVP_EncryptInit_ex(ctx, cipher, nullptr, k, nullptr);
    // With padding off, each update call returns every whole block it was given, which
    // CryptWithLibrary checks. With padding on, the decrypting side would hold the last block
    // back. On any failure the half-made context is freed.
    if (ok != 1 || EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

} // namespace

void CRijndael::ExpandKey(const char* key, const char* chain, int keyLength, int blockSize) {
    // Every check throws before any member changes, so a rejected call leaves the earlier key and
    // chain in force.
    if (key == nullptr)
        throw std::invalid_argument("Empty key");
    if (keyLength != 16 && keyLength != 24 && keyLength != 32)
        throw std::invalid_argument("Incorrect key length");
    if (blockSize != 16 && blockSize != 24 && blockSize != 32)
        throw std::invalid_argument("Incorrect block length");

    const int keyWords = keyLength / 4;
    const int blockWords = blockSize / 4;
    // A 16-byte key and block give 10 rounds and 44 schedule words. A 32-byte key with a 24-byte
    // block gives 14 rounds and 6 × 15 = 90 words.
    const int rounds = (keyWords > blockWords ? keyWords : blockWords) + 6;
    const int total = blockWords * (rounds + 1);

    // Room for the largest schedule that the class's maxima allow.
    uint32_t w[(kMaxRounds + 1) * kMaxWords];
    for (int i = 0; i < keyWords; ++i)
        w[i] = Load(key + 4 * i);
    uint8_t rcon = 1;
    // Each word is the word one key length back XORed with the previous word, which is transformed
    // at key-length boundaries.
    for (int i = keyWords; i < total; ++i) {
        uint32_t temp = w[i - 1];
        if (i % keyWords == 0) {
            // Rotates left one byte (rotr by 24), substitutes, then XORs the round constant into
            // the top byte. rcon doubles each time: a 16-byte key uses 0x01 to 0x80, then 0x1B and
            // 0x36.
            temp = SubWord(std::rotr(temp, 24)) ^ (uint32_t{rcon} << 24);
            rcon = Xtime(rcon);
        } else if (keyWords > 6 && i % keyWords == 4) {
            temp = SubWord(temp);
        }
        w[i] = w[i - keyWords] ^ temp;
    }

    // The flat schedule is cut into round keys of blockWords words; round r starts at word r *
    // blockWords.
    for (int r = 0; r <= rounds; ++r) {
        for (int j = 0; j < blockWords; ++j) {
            const uint32_t k = w[r * blockWords + j];
            m_encKey[r][j] = k;
            // Equivalent inverse cipher: keys in reverse order, InvMixColumns
            // on all but the outer two.
            m_decKey[rounds - r][j] = (r == 0 || r == rounds) ? k : InvMixColumn(k);
        }
    }

    for (int j = 0; j < blockWords; ++j)
        m_chain0[j] = chain ? Load(chain + 4 * j) : 0;
    // m_chain is the running chain that CBC and CFB update. In this code only ExpandKey sets it
    // back to m_chain0.
    for (int j = 0; j < kMaxWords; ++j)
        m_chain[j] = m_chain0[j];

    // Library contexts exist only for 16-byte blocks, which is AES. Other block sizes clear them,
    // because otherwise a context left from an earlier 16-byte key would still serve ECB here with
    // the old key.
    if (blockSize == 16) {
        m_libEncrypt.reset(NewLibraryContext(key, keyLength, false));
        m_libDecrypt.reset(NewLibraryContext(key, keyLength, true));
    } else {
        m_libEncrypt.reset();
        m_libDecrypt.reset();
    }

    m_keyLength = keyLength;
    m_blockSize = blockSize;
    m_blockWords = blockWords;
    m_rounds = rounds;
    // Set last, so RequireKey keeps failing until a whole setup has completed.
    m_initialized = true;
}

int CRijndael::GetKeyLength() const {
    RequireKey();
    return m_keyLength;
}

int CRijndael::GetBlockSize() const {
    RequireKey();
    return m_blockSize;
}

int CRijndael::GetRounds() const {
    RequireKey();
    return m_rounds;
}

void CRijndael::RequireKey() const {
    // Every getter and every data call passes through here, throwing logic_error before the first
    // successful ExpandKey.
    if (!m_initialized)
        throw std::logic_error("Object not Initialized");
}

void CRijndael::CheckData(const char* in, const char* result, size_t n) const {
    RequireKey();
    // Empty input is refused too. With 16-byte blocks, 40 bytes throws while 48 passes as three
    // blocks.
    if (n == 0 || n % static_cast<size_t>(m_blockSize) != 0)
        throw std::invalid_argument("Data not multiple of Block Size");
    if (in == nullptr || result == nullptr)
        throw std::invalid_argument("Empty data");
}

// A block step is one block of ECB; the chain is not touched.
void CRijndael::EncryptBlock(const char* in, char* result) {
    Crypt(in, result, static_cast<size_t>(m_blockSize), ECB, false);
}

void CRijndael::DecryptBlock(const char* in, char* result) {
    Crypt(in, result, static_cast<size_t>(m_blockSize), ECB, true);
}

void CRijndael::Encrypt(const char* in, char* result, size_t n, int mode) {
    Crypt(in, result, n, mode, false);
}

void CRijndael::Decrypt(const char* in, char* result, size_t n, int mode) {
    Crypt(in, result, n, mode, true);
}

// Returns false when the direction has no context or the library fails; Crypt then runs the table
// loop over the whole buffer.
bool CRijndael::CryptWithLibrary(const char* in, char* result, size_t n, bool decrypt) {
    evp_cipher_ctx_st* ctx = decrypt ? m_libDecrypt.get() : m_libEncrypt.get();
    if (!ctx)
        return false;
    const auto* from = reinterpret_cast<const unsigned char*>(in);
    auto* to = reinterpret_cast<unsigned char*>(result);
    // The update call takes an int length; large buffers go in slices that
    // stay whole blocks.
    constexpr size_t kSlice = size_t{1} << 30;
    while (n > 0) {
        const size_t part = n < kSlice ? n : kSlice;
        int written = 0;
        const int ok = decrypt ? EVP_DecryptUpdate(ctx, to, &written, from, static_cast<int>(part))
                               : EVP_EncryptUpdate(ctx, to, &written, from, static_cast<int>(part));
        // With padding off, each update must write exactly what it took.
        if (ok != 1 || static_cast<size_t>(written) != part)
            return false;
        from += part;
        to += part;
        n -= part;
    }
    return true;
}

void CRijndael::Crypt(const char* in, char* result, size_t n, int mode, bool decrypt) {
    // Any mode other than CBC or CFB runs as ECB, both in the library branch and in the loop's
    // last two branches.
    CheckData(in, result, n);
    // ECB has no chain to carry, so a whole buffer can go to the library at
    // once; the chained modes keep to the loop below.
    if (mode != CBC && mode != CFB && CryptWithLibrary(in, result, n, decrypt))
        return;
    const int words = m_blockWords;
    uint32_t* chain = m_chain;
    uint32_t block[kMaxWords] = {}, work[kMaxWords] = {};

    for (size_t offset = 0; offset < n; offset += static_cast<size_t>(m_blockSize)) {
        // The whole input block is read before any output is written, so the
        // caller may decrypt in place.
        for (int j = 0; j < words; ++j)
            block[j] = Load(in + offset + 4 * j);

        // CBC decryption: the plaintext is D(C) XORed with the previous ciphertext. The saved
        // input block, not the output, becomes the next chain, which keeps in-place decryption
        // right.
        if (mode == CBC && decrypt) {
            DecryptWords(block, work);
            for (int j = 0; j < words; ++j) {
                work[j] ^= chain[j];
                chain[j] = block[j];
            }
        } else if (mode == CBC) {
            // CBC encryption: the chain XOR the plaintext is encrypted, and the ciphertext is kept
            // as the next chain.
            for (int j = 0; j < words; ++j)
                chain[j] ^= block[j];
            EncryptWords(chain, work);
            for (int j = 0; j < words; ++j)
                chain[j] = work[j];
        } else if (mode == CFB) {
            // Full-block CFB encrypts the chain in both directions and XORs it with the input. The
            // ciphertext (the input when decrypting, the output when encrypting) feeds the next
            // block.
            EncryptWords(chain, work);
            for (int j = 0; j < words; ++j) {
                work[j] ^= block[j];
                chain[j] = decrypt ? block[j] : work[j];
            }
        } else if (decrypt) {
            DecryptWords(block, work);
        } else {
            EncryptWords(block, work);
        }

        for (int j = 0; j < words; ++j)
            Store(result + offset + 4 * j, work[j]);
    }
}

void CRijndael::EncryptWords(const uint32_t* in, uint32_t* out) const {
    // Blocks of 6 and 8 words take the general path below.
    if (m_blockWords == 4) {
        Encrypt128(in, out);
        return;
    }
    const int nb = m_blockWords;
    const Shifts sh = ShiftsFor(nb);
    uint32_t s[kMaxWords], t[kMaxWords];
    for (int j = 0; j < nb; ++j)
        s[j] = in[j] ^ m_encKey[0][j];
    // Column j takes row r's byte from column (j + c_r) % nb, which is ShiftRows. With nb = 6,
    // column 5's row-2 byte comes from column 1.
    for (int r = 1; r < m_rounds; ++r) {
        for (int j = 0; j < nb; ++j)
            t[j] = kTe0[B0(s[j])] ^ kTe1[B1(s[(j + sh.c1) % nb])] ^ kTe2[B2(s[(j + sh.c2) % nb])] ^
                   kTe3[B3(s[(j + sh.c3) % nb])] ^ m_encKey[r][j];
        for (int j = 0; j < nb; ++j)
            s[j] = t[j];
    }
    // The final round has no MixColumns: only S-box bytes, then the last round key.
    for (int j = 0; j < nb; ++j)
        out[j] = Column(kSbox[B0(s[j])], kSbox[B1(s[(j + sh.c1) % nb])],
                        kSbox[B2(s[(j + sh.c2) % nb])], kSbox[B3(s[(j + sh.c3) % nb])]) ^
                 m_encKey[m_rounds][j];
}

void CRijndael::DecryptWords(const uint32_t* in, uint32_t* out) const {
    if (m_blockWords == 4) {
        Decrypt128(in, out);
        return;
    }
    const int nb = m_blockWords;
    const Shifts sh = ShiftsFor(nb);
    uint32_t s[kMaxWords], t[kMaxWords];
    for (int j = 0; j < nb; ++j)
        s[j] = in[j] ^ m_decKey[0][j];
    // Inverse ShiftRows moves the other way, using (j + nb - c_r) % nb. With nb = 8, column 0's
    // row-3 byte comes from column 4.
    for (int r = 1; r < m_rounds; ++r) {
        for (int j = 0; j < nb; ++j)
            t[j] = kTd0[B0(s[j])] ^ kTd1[B1(s[(j + nb - sh.c1) % nb])] ^
                   kTd2[B2(s[(j + nb - sh.c2) % nb])] ^ kTd3[B3(s[(j + nb - sh.c3) % nb])] ^
                   m_decKey[r][j];
        for (int j = 0; j < nb; ++j)
            s[j] = t[j];
    }
    // The last decryption round does the inverse shift and inverse S-box, with no InvMixColumns.
    for (int j = 0; j < nb; ++j)
        out[j] = InvSubWord(Column(B0(s[j]), B1(s[(j + nb - sh.c1) % nb]),
                                   B2(s[(j + nb - sh.c2) % nb]), B3(s[(j + nb - sh.c3) % nb]))) ^
                 m_decKey[m_rounds][j];
}

// AES proper: four columns written out, no modulo arithmetic, so the
// compiler keeps the state in registers.
void CRijndael::Encrypt128(const uint32_t* in, uint32_t* out) const {
    uint32_t s0 = in[0] ^ m_encKey[0][0], s1 = in[1] ^ m_encKey[0][1];
    uint32_t s2 = in[2] ^ m_encKey[0][2], s3 = in[3] ^ m_encKey[0][3];
    for (int r = 1; r < m_rounds; ++r) {
        const uint32_t* k = m_encKey[r];
        // Row r of column j comes from column j + r, so t1 reads s1, s2, s3 and s0.
        const uint32_t t0 = kTe0[B0(s0)] ^ kTe1[B1(s1)] ^ kTe2[B2(s2)] ^ kTe3[B3(s3)] ^ k[0];
        const uint32_t t1 = kTe0[B0(s1)] ^ kTe1[B1(s2)] ^ kTe2[B2(s3)] ^ kTe3[B3(s0)] ^ k[1];
        const uint32_t t2 = kTe0[B0(s2)] ^ kTe1[B1(s3)] ^ kTe2[B2(s0)] ^ kTe3[B3(s1)] ^ k[2];
        const uint32_t t3 = kTe0[B0(s3)] ^ kTe1[B1(s0)] ^ kTe2[B2(s1)] ^ kTe3[B3(s2)] ^ k[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    const uint32_t* k = m_encKey[m_rounds];
    out[0] = Column(kSbox[B0(s0)], kSbox[B1(s1)], kSbox[B2(s2)], kSbox[B3(s3)]) ^ k[0];
    out[1] = Column(kSbox[B0(s1)], kSbox[B1(s2)], kSbox[B2(s3)], kSbox[B3(s0)]) ^ k[1];
    out[2] = Column(kSbox[B0(s2)], kSbox[B1(s3)], kSbox[B2(s0)], kSbox[B3(s1)]) ^ k[2];
    out[3] = Column(kSbox[B0(s3)], kSbox[B1(s0)], kSbox[B2(s1)], kSbox[B3(s2)]) ^ k[3];
}

void CRijndael::Decrypt128(const uint32_t* in, uint32_t* out) const {
    uint32_t s0 = in[0] ^ m_decKey[0][0], s1 = in[1] ^ m_decKey[0][1];
    uint32_t s2 = in[2] ^ m_decKey[0][2], s3 = in[3] ^ m_decKey[0][3];
    for (int r = 1; r < m_rounds; ++r) {
        const uint32_t* k = m_decKey[r];
        // The inverse shift reads column j - r, so t0 reads s0, s3, s2 and s1.
        const uint32_t t0 = kTd0[B0(s0)] ^ kTd1[B1(s3)] ^ kTd2[B2(s2)] ^ kTd3[B3(s1)] ^ k[0];
        const uint32_t t1 = kTd0[B0(s1)] ^ kTd1[B1(s0)] ^ kTd2[B2(s3)] ^ kTd3[B3(s2)] ^ k[1];
        const uint32_t t2 = kTd0[B0(s2)] ^ kTd1[B1(s1)] ^ kTd2[B2(s0)] ^ kTd3[B3(s3)] ^ k[2];
        const uint32_t t3 = kTd0[B0(s3)] ^ kTd1[B1(s2)] ^ kTd2[B2(s1)] ^ kTd3[B3(s0)] ^ k[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // ExpandKey put the round-0 encryption key here, untouched by InvMixColumns.
    const uint32_t* k = m_decKey[m_rounds];
    out[0] = Column(kInvSbox[B0(s0)], kInvSbox[B1(s3)], kInvSbox[B2(s2)], kInvSbox[B3(s1)]) ^ k[0];
    out[1] = Column(kInvSbox[B0(s1)], kInvSbox[B1(s0)], kInvSbox[B2(s3)], kInvSbox[B3(s2)]) ^ k[1];
    out[2] = Column(kInvSbox[B0(s2)], kInvSbox[B1(s1)], kInvSbox[B2(s0)], kInvSbox[B3(s3)]) ^ k[2];
    out[3] = Column(kInvSbox[B0(s3)], kInvSbox[B1(s2)], kInvSbox[B2(s1)], kInvSbox[B3(s0)]) ^ k[3];
}
