#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The MD5 digest of RFC 1321, and its text form of 32 upper-case hexadecimal
// characters.
class CMD5Hash {
public:
    CMD5Hash();
    virtual ~CMD5Hash();

    CMD5Hash(const CMD5Hash&) = delete;
    CMD5Hash& operator=(const CMD5Hash&) = delete;

    void Init();
    void Update(const unsigned char* data, size_t length);
    // Writes the 16-byte digest and makes the object ready for a new one.
    void Final(unsigned char digest[16]);

    // Each call digests afresh. Writes exactly 32 characters and no
    // terminating zero: `text` must hold 32 bytes (33 if the caller wants it
    // to end in the zero of a cleared buffer).
    void DigestText(const char* data, size_t length, char* text);
    void DigestText(const char* string, char* text);

private:
    struct Context {
        uint32_t state[4];
        uint32_t count[2]; // message length in bits, low word first
        unsigned char buffer[64];
    };

    void Transform(const unsigned char* block);

    std::unique_ptr<Context> m_context;
};
