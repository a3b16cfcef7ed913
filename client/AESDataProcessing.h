#pragma once
// The collector for sites without a PGP data queue: every message of the
// site's AES queue (the site followed by ".aes") is checked and decrypted
// with AES-128 and an MD5 digest of the plain text, and the plain result is
// handed to the result filing.
//
// The message: a 44-byte header (little-endian plaintext length L, padded
// length, version byte, two unused bytes, the MD5 digest of the plain text
// as 32 upper-case hexadecimal characters and a zero byte), then L raised to
// the next multiple of 16 bytes of ciphertext in ECB mode.

#include "client/DataProcessor.h"

#include "platform/sync/NamedMutex.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CDataFile;
class CMQSupport;
class CPathResults;

class CAESDataProcessing : public CDataProcessor {
public:
    static constexpr uint32_t kHeaderSize = 44;
    using Header = std::array<unsigned char, kHeaderSize>;

    // The queue object is the collection run's; it must outlive this.
    explicit CAESDataProcessing(CMQSupport& queue);
    ~CAESDataProcessing() override;

    void Init() override;
    void CleanUp() override;
    void Run() override;

    // Takes every message off the AES queue; the number taken, failed ones
    // included.
    int CollectAndProcess(CMQSupport& queue);

    // One decryption attempt of `length` plaintext bytes from the ciphertext,
    // which holds `length` raised to the next multiple of 16 bytes. The
    // plain text is handed out in a malloc'd buffer (padded length + 1
    // bytes) that the caller frees; true when its digest matches the
    // header's.
    static bool DecryptAESBlock(const unsigned char* header, std::string keyText,
                                const unsigned char* cipher, unsigned char** result,
                                uint32_t length);

    // The header's fields on the console.
    static void DumpHeader(const unsigned char* header);

    // Header fields.
    static uint32_t PlainLength(const unsigned char* header);
    static uint32_t PaddedLength(const unsigned char* header);
    // The digest text as the header carries it, at most up to its zero byte.
    static std::string HeaderDigest(const unsigned char* header);
    // The length raised to the next multiple of the block size.
    static uint64_t Padded(uint32_t length);

private:
    enum class Outcome { Done, NotFiled, OutOfMemory };
    // A buffer from the C library's malloc, released with free().
    using Buffer = std::unique_ptr<unsigned char, void (*)(void*)>;
    // The message just taken: decrypts and files it, or keeps it when it
    // cannot be decrypted. The message is released once decrypted, so that
    // a large result is never held more than twice. A result an earlier
    // run filed in full is not filed again. With `madeNameKept`, the data
    // file's name is the run's own and is kept for the message.
    Outcome ProcessMessage(Buffer& message, uint32_t size, const std::string& madeName,
                           CDataFile& dataFile, CPathResults& filing, CUnitOfWork& unit,
                           bool madeNameKept);
    Outcome Reject(const unsigned char* message, uint32_t size, const std::string& madeName);

    // The attempt itself, into the buffer that `bufferOf` gives for the
    // padded length + 1 bytes.
    static bool DecryptAttempt(const unsigned char* header, std::string keyText,
                               const unsigned char* cipher, uint32_t length,
                               const std::function<unsigned char*(uint64_t)>& bufferOf);

    CMQSupport& m_queue;
    kv::sync::CNamedMutex m_mutex;
    std::string m_keyText;
    std::string m_queueName;
    Header m_header{};
};
