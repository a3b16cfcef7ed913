/*
 * Takes AES-encrypted result messages off the queue named by the plain queue plus ".aes", checks
 * and decrypts each one, writes the plain text to a data file under \path\tmp and hands that file
 * to CPathResults for filing. Run holds the AES_COLL_MUTEX step around CollectAndProcess, which
 * pulls messages one by one and lets ProcessMessage settle each as Done, NotFiled or OutOfMemory.
 * A CUnitOfWork decides whether a message leaves its queue. ProcessMessage copies the header into
 * m_header and DecryptAttempt reads lengths and the MD5 digest from it, so each message overwrites
 * m_header and m_keyText.
 */
#include "client/AESDataProcessing.h"

#include "client/PathResults.h"

#include "common/Configuration.h"
#include "common/DataFile.h"
#include "common/DateStamp.h"
#include "common/EndProgram.h"
#include "common/InstallRoot.h"
#include "common/MD5Hash.h"
#include "common/MQSupport.h"
#include "common/ProgramLog.h"
#include "common/Rijndael.h"

#include "platform/fs/FaultHooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>

namespace {

// AES block size in bytes; every length is rounded up to a multiple of it.
constexpr uint32_t kBlock = 16;
// Key text is cut or padded to exactly 32 characters before key expansion.
constexpr size_t kKeyText = 32;
// The header's MD5 digest text starts at byte 11 and takes at most 33 bytes.
constexpr size_t kDigestOffset = 11;
constexpr size_t kDigestField = 33;

using Buffer = std::unique_ptr<unsigned char, void (*)(void*)>;

// Messages and decrypt buffers come from malloc/calloc, so they are released with std::free.
Buffer Owned(unsigned char* data) {
    return Buffer(data, &std::free);
}

// Reads four bytes low byte first; for example {0x10, 0x27, 0, 0} gives 0x2710 = 10000.
uint32_t LittleEndian(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

CConfiguration& Config() {
    return *CConfiguration::GetInstance();
}

} // namespace

CAESDataProcessing::CAESDataProcessing(CMQSupport& queue) : m_queue(queue) {
    ProgramLog().WriteObject("CAESDataProcessing()");
    // The header block is part of the object, so there is no allocation
    // left to fail here.
    ProgramLog().WriteVinfo("Header block created size is [%d]", static_cast<int>(kHeaderSize));
}

CAESDataProcessing::~CAESDataProcessing() {
    ProgramLog().WriteObject("~CAESDataProcessing()");
}

void CAESDataProcessing::Init() {
    ProgramLog().WriteFunc("Init()");
}

void CAESDataProcessing::CleanUp() {
    ProgramLog().WriteFunc("CleanUp()");
}

void CAESDataProcessing::Run() {
    AnnounceRun();
    BeginStep(m_mutex, "AES_COLL_MUTEX");
    const int n = CollectAndProcess(m_queue);
    ProgramLog().WriteVinfo("[%d] Files collected.", n);
    EndStep(m_mutex);
}

uint32_t CAESDataProcessing::PlainLength(const unsigned char* header) {
    return LittleEndian(header);
}

uint32_t CAESDataProcessing::PaddedLength(const unsigned char* header) {
    return LittleEndian(header + 4);
}

std::string CAESDataProcessing::HeaderDigest(const unsigned char* header) {
    const char* digest = reinterpret_cast<const char*>(header + kDigestOffset);
    return std::string(digest, ::strnlen(digest, kDigestField));
}

uint64_t CAESDataProcessing::Padded(uint32_t length) {
    return (static_cast<uint64_t>(length) + kBlock - 1) / kBlock * kBlock;
}

// Returns how many messages were taken and settled in this call, stopping at the first one that
// cannot be filed.
int CAESDataProcessing::CollectAndProcess(CMQSupport& queue) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("CollectAndProcess()");
    m_queueName = Config().getPlainQueue() + ".aes";
    CPathResults filing;
    CDataFile dataFile;
    CUnitOfWork unit(queue);
    log.WriteInfo("Begin collection loop");
    int k = 0;
    unsigned char* received = nullptr;
    uint32_t size = 0;
    // QueueToBuffer hands over a malloc'd buffer; Owned frees it however this pass ends.
    while (queue.QueueToBuffer(m_queueName.c_str(), &received, &size)) {
        Buffer message = Owned(received);
        kv::fs::FaultPoint(); // taken, nothing written yet
        // Cleared so no field of the previous message's header can carry over.
        m_header.fill(0);
        log.WriteInfo("File Size [%l]", size);
        const std::string madeName =
            "AES" + CDateStamp::GetInstance()->MakeFileName(std::to_string(k));
        Console("Fetching [" + madeName + "]");
        log.WriteInfo("New File [%s]", madeName);
        dataFile.setPath(GetDataPath("\\path\\tmp"));
        const std::string identity = queue.getAppID();
        // An application identity given with the message names the file; otherwise the run's own
        // made name is used.
        const std::string named = identity.empty() ? identity : CPathResults::PlainName(identity);
        dataFile.setFileName(named.empty() ? madeName : named);
        const std::string fileName = dataFile.getFileName();
        // A name of the run's making is kept for a message that comes again.
        switch (ProcessMessage(message, size, madeName, dataFile, filing, unit, named.empty())) {
        case Outcome::Done:
            break;
        case Outcome::OutOfMemory:
            // The out-of-memory path gives up the whole run and reports 0 collected.
            unit.NotFiled(madeName);
            return 0;
        case Outcome::NotFiled:
            // What stopped this result (a full disk, a folder gone) stops
            // the ones behind it too: they all wait for the next run.
            unit.NotFiled(fileName);
            return k;
        }
        ++k;
        // The unit must record each filed message before the next is taken; if it cannot,
        // collection ends here.
        if (!unit.Filed())
            return k;
    }
    return k;
}

// Done lets the message leave the queue; NotFiled leaves it waiting.
CAESDataProcessing::Outcome CAESDataProcessing::Reject(const unsigned char* message,
                                                       uint32_t size,
                                                       const std::string& madeName) {
    // The message leaves its queue only once it is kept.
    return KeepMessage(message, size, madeName) ? Outcome::Done : Outcome::NotFiled;
}

CAESDataProcessing::Outcome
CAESDataProcessing::ProcessMessage(Buffer& received, uint32_t size, const std::string& madeName,
                                   CDataFile& dataFile, CPathResults& filing, CUnitOfWork& unit,
                                   bool madeNameKept) {
    CProgramLog& log = ProgramLog();
    const unsigned char* message = received.get();
    // Each of the three checks below rejects a message before any buffer is allocated or any
    // decryption runs.
    if (size < kHeaderSize) {
        log.WriteError("AES message of [%l] bytes has no complete header", size);
        log.WriteError("AES Decrypt failure - Bad Hash Value");
        return Reject(message, size, madeName);
    }
    std::memcpy(m_header.data(), message, kHeaderSize);
    log.WriteVinfo("HDR Block size [%l]", kHeaderSize);
    const uint32_t length = PlainLength(m_header.data());
    log.WriteVinfo("File Size [%l]", length);
    if (length == 0) {
        log.WriteError("AES message with a plaintext length of 0");
        log.WriteError("AES Decrypt failure - Bad Hash Value");
        return Reject(message, size, madeName);
    }
    // Padded works in 64 bits, so a length near 2^32 cannot wrap; a length of 20 needs 32 cipher
    // bytes after the header.
    if (kHeaderSize + Padded(length) > size) {
        log.WriteError("AES message of [%l] bytes is shorter than its header says", size);
        log.WriteError("AES Decrypt failure - Bad Hash Value");
        return Reject(message, size, madeName);
    }

    // Both attempts decrypt into this one buffer, which then carries the
    // plain text (and a zero byte after it) to the file.
    Buffer plain = Owned(static_cast<unsigned char*>(std::calloc(Padded(length) + 1, 1)));
    if (!plain) {
        log.WriteError("Cannot allocate destination buffer");
        return Outcome::OutOfMemory;
    }
    const auto into = [&plain](uint64_t) { return plain.get(); };

    const unsigned char* cipher = message + kHeaderSize;
    CKavrenConfig& config = Config();
    m_keyText = config.getPlainQueue() + config.getAESKeyID();
    // First attempt: key text is the plain queue name followed by the AES key ID.
    bool match = DecryptAttempt(m_header.data(), m_keyText, cipher, length, into);
    if (match) {
        log.WriteInfo("AES Decrypt success - Site Code Match");
    } else {
        Console("Attempt 1 - Bad Hash Value");
        DumpHeader(m_header.data());
        // Second attempt: the AES key ID alone, decrypting into the same buffer again.
        m_keyText = config.getAESKeyID();
        match = DecryptAttempt(m_header.data(), m_keyText, cipher, length, into);
        if (match) {
            log.WriteInfo("AES Decrypt success - MD5 Hash match");
        } else {
            Console("Attempt 2 - Bad Hash Value - no keys left to try");
            log.WriteError("AES Decrypt failure - Bad Hash Value");
            DumpHeader(m_header.data());
            return Reject(message, size, madeName);
        }
    }

    // The message buffer is released as soon as its plain text is decrypted, before the file
    // write.
    received.reset();
    plain.get()[length] = 0; // the fill bytes of the last block are dropped
    if (!dataFile.WriteData(plain.get(), length))
        return Outcome::NotFiled;
    // The file holds it now, and the filing reads it from there.
    plain.reset();
    Console("File [" + dataFile.getPathFile() + "] written   [" + std::to_string(length) +
            "] bytes.");
    log.WriteInfo("File written -> handle content");
    // A message whose content was filed before is dropped, with its file, as Done.
    if (unit.FiledBefore(dataFile)) {
        dataFile.DeleteFile();
        return Outcome::Done;
    }
    if (madeNameKept)
        unit.NameResult(dataFile);
    // The temporary file is deleted whether or not filing succeeds; NotFiled leaves the message on
    // its queue.
    const bool filed = filing.ProcessResultFile(dataFile);
    dataFile.DeleteFile();
    return filed ? Outcome::Done : Outcome::NotFiled;
}

// Allocates the result buffer itself and hands it back through result; a failed allocation ends
// the program. The caller frees the buffer, which on a hash mismatch still holds the decrypted
// bytes.
bool CAESDataProcessing::DecryptAESBlock(const unsigned char* header, std::string keyText,
                                         const unsigned char* cipher, unsigned char** result,
                                         uint32_t length) {
    *result = nullptr;
    return DecryptAttempt(header, std::move(keyText), cipher, length, [result](uint64_t size) {
        auto* buffer = static_cast<unsigned char*>(std::calloc(size, 1));
        if (buffer == nullptr) {
            std::printf("ERROR - Unable to allocate D memory\n\n\n");
            EndProgram(-1);
        }
        *result = buffer;
        return buffer;
    });
}

bool CAESDataProcessing::DecryptAttempt(const unsigned char* header, std::string keyText,
                                        const unsigned char* cipher, uint32_t length,
                                        const std::function<unsigned char*(uint64_t)>& bufferOf) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("DecryptAESBlock()");
    CRijndael cipherEngine;
    CMD5Hash digest;
    // Example: a 40-character key text is cut to 32; a 10-character one gets 22 '0' characters
    // appended.
    if (keyText.size() > kKeyText) {
        log.WriteInfo("Key size warning - ignoring extra bytes");
        keyText.resize(kKeyText);
    } else {
        keyText.append(kKeyText - keyText.size(), '0');
    }
    // The key text is the key itself: the log shows only that there is one.
    log.WriteVinfo("Key [%s]", std::string(keyText.size(), '*'));

    const uint64_t padded = Padded(length);
    if (length % kBlock != 0)
        log.WriteVinfo("Blocks [%l]   Buff space [%l]", static_cast<uint32_t>(padded / kBlock),
                       static_cast<uint32_t>(padded));
    // One byte beyond the padded length leaves room for a terminating zero after the plain text.
    unsigned char* buffer = bufferOf(padded + 1);

    const char zeros[kBlock] = {};
    // Exceptions from the cipher engine become a failed attempt, so the caller can try the next
    // key or reject the message.
    try {
        cipherEngine.ExpandKey(keyText.data(), zeros, 16, 16);
        cipherEngine.Decrypt(reinterpret_cast<const char*>(cipher), reinterpret_cast<char*>(buffer),
                             padded, CRijndael::ECB);
    } catch (const std::exception& e) {
        log.WriteError("AES decryption refused: %s", std::string(e.what()));
        return false;
    }

    char calculated[33] = {};
    // Only the true plain length is hashed, never the fill bytes of the last block.
    digest.DigestText(reinterpret_cast<const char*>(buffer), length, calculated);
    const std::string source = HeaderDigest(header);
    log.WriteVinfo("SRC hash  [%s]", source);
    log.WriteVinfo("CALC hash [%s]", std::string(calculated));
    // A wrong key yields different bytes and so a different digest; this comparison is the only
    // test of the key.
    const bool match = source == calculated;
    if (match)
        log.WriteInfo("Source Hash matches Decryption hash");
    else
        log.WriteInfo("WARNING - hash match failed");
    return match;
}

// Printed to stdout for the operator, with the same header fields the decryption reads.
void CAESDataProcessing::DumpHeader(const unsigned char* header) {
    std::printf("Header Dump\n");
    std::printf("===========\n");
    std::printf("File length     %u\n", PlainLength(header));
    std::printf("Padded length   %u\n", PaddedLength(header));
    std::printf("Version         %d\n", static_cast<int>(header[8]));
    std::printf("MD5 Digest      %s\n", HeaderDigest(header).c_str());
}
