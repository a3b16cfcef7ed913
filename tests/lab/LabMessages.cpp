/*
 * Builds the test messages a laboratory would send and moves them on and off queues. PIT result
 * text, HL7 batches and replies, and AES messages are assembled in memory. PGP files come from
 * running the gpg or sq command-line tools on temporary files. LabGnuPG and LabSequoia each own a
 * temporary folder for their lifetime, and both send their Encrypt calls through EncryptWith,
 * which writes the plain text to that folder, runs the tool and reads back the result.
 */
#include "tests/lab/LabMessages.h"

#include "common/MD5Hash.h"
#include "common/Rijndael.h"

#include "platform/mq/Message.h"
#include "platform/mq/Queue.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {

namespace {

// Writes the lowest byte first, so 0x01020304 becomes the bytes 04 03 02 01. The caller must make
// sure out holds at least at + 4 bytes.
void PutLittleEndian(std::string& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Single-quotes a path for the shell. A quote inside the path closes the quoting, adds an escaped
// quote and reopens it, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

bool PutLabMessage(kv::mq::CQueueManager& manager, const std::string& queue,
                   const std::string& data, const std::string& identity) {
    // The queue handle lives only for this call and is bound to the caller's manager before any
    // put or get.
    kv::mq::CQueue q(queue);
    q.setConnectionReference(manager);
    kv::mq::CMessage m;
    m.setData(data.data(), data.size());
    // The identity is set even when empty, so every message carries an application identity field.
    m.setApplicationIdData(identity);
    return q.put(m).ok();
}

std::vector<std::string> TakeAll(kv::mq::CQueueManager& manager, const std::string& queue) {
    std::vector<std::string> out;
    kv::mq::CQueue q(queue);
    q.setConnectionReference(manager);
    // Gets continue until one fails, so an empty queue and a failing get both end the list without
    // an error.
    for (;;) {
        kv::mq::CMessage m;
        if (!q.get(m).ok())
            break;
        out.emplace_back(m.dataView());
    }
    return out;
}

std::string MakePit(const PitSpec& spec) {
    // The site is cut or padded with spaces to exactly 7 characters, so "AB" becomes "AB" followed
    // by five spaces.
    std::string site = spec.site.substr(0, 7);
    site.resize(7, ' ');
    std::string pit = "001 PIT 2.1 LABORATORY RESULTS\n"
                      "003 PATH RUN RECORD    " +
                      spec.run + " 18/05/2018\n" + "004 SITE     " + site + " PRACTICE\n";
    if (!spec.router.empty())
        pit += "005 RouterFlag: " + spec.router + "\n";
    pit += "009 END OF HEADER\n";
    size_t reports = 0;
    // The loop runs at least once, so even an empty patient list gives one report for UNKNOWN. It
    // keeps going until every patient has a report and the text plus 40 reaches spec.size.
    // Patients are reused in turn, so two patients and a large size give SMITH, JONES, SMITH and
    // so on.
    do {
        const std::string& patient = spec.patients.empty()
                                         ? std::string("UNKNOWN")
                                         : spec.patients[reports % spec.patients.size()];
        ++reports;
        pit += "021 PATIENT     " + patient + "\n";
        for (int line = 0; line < 8; ++line)
            pit += "100 RESULT LINE " + std::to_string(line) +
                   " SERUM SODIUM 140 MMOL/L REFERENCE 135-145\n";
        pit += "200 COMMENT     WITHIN NORMAL LIMITS\n399 END OF REPORT\n";
        // The 029 record carries the running count of reports, not the final total.
        pit += "029 REPORTS     " + std::to_string(reports) + "\n";
    } while (reports < spec.patients.size() || pit.size() + 40 < spec.size);
    for (const PitEmbedded& e : spec.embedded) {
        pit += "400 FILE NAME   " + e.name + "\n401 FILE PATH   " + e.folder +
               "\n402 ENCODING    ASCII\n403 FILE SIZE   " + std::to_string(e.bytes.size()) +
               "\n409 DATA FOLLOWS\n";
        // At most 127 characters of digits a record.
        static const char digits[] = "0123456789ABCDEF";
        // Each 411 record covers up to 60 bytes, written as two hex digits each. A 150-byte file
        // gives records of 60, 60 and 30 bytes.
        for (size_t at = 0; at < e.bytes.size(); at += 60) {
            pit += "411 ";
            for (size_t i = at; i < std::min(e.bytes.size(), at + 60); ++i) {
                const auto byte = static_cast<unsigned char>(e.bytes[i]);
                pit += digits[byte >> 4];
                pit += digits[byte & 0x0F];
            }
            pit += "\n";
        }
        pit += "449 END OF FILE\n";
    }
    if (!spec.embedded.empty())
        pit += "499 END OF EMBEDDED DATA\n";
    return pit + "999 END\n";
}

std::string MakePitResult(const std::string& run, const std::string& site, size_t size) {
    PitSpec spec;
    spec.run = run;
    spec.site = site;
    spec.size = size;
    return MakePit(spec);
}

std::string HL7ControlId(const HL7Batch& batch, size_t n) {
    // Control ids count from 1, so sequence "7" and n 0 give "C7-1". The ORR reply and any
    // acknowledgement have to echo this value.
    return "C" + batch.sequence + "-" + std::to_string(n + 1);
}

std::string MakeHL7Batch(const HL7Batch& batch) {
    const std::string when = "20180518093000";
    std::string hl7 = "FHS|^~\\&|PATHLAB|LAB|" + batch.receiver + "|PRACTICE|" + when + "||F" +
                      batch.sequence + ".HL7||" + batch.sequence + "\r";
    for (size_t n = 0; n < batch.patients.size(); ++n) {
        // Patient n gets id 10000 + n, which is shared by PID, ORC and OBR so that the segments of
        // one message match.
        const std::string id = std::to_string(10000 + n);
        hl7 += "MSH|^~\\&|PATHLAB|LAB|" + batch.receiver + "|PRACTICE|" + when + "||ORU^R01|" +
               HL7ControlId(batch, n) + "|P|" + batch.version + "|" + batch.sequence + "\r";
        hl7 += "PID|1||" + id + "||" + batch.patients[n] + "||19600101|M\r";
        hl7 += "PV1|1|O|||||||DR WHO^GP\r";
        hl7 += "ORC|RE||LAB0000001-" + id + "\r";
        hl7 += "OBR|1||LAB0000001-" + id + "|NA^SODIUM\r";
        hl7 += "OBX|1|NM|NA^SODIUM||140|mmol/L|135-145|N|||F\r";
    }
    // FTS carries the number of messages, one per patient.
    return hl7 + "FTS|" + std::to_string(batch.patients.size()) + "\r";
}

std::string MakeHL7Orr(const std::string& sequence, const std::string& controlId) {
    return "MSH|^~\\&|PATHLAB|LAB|PMS|PRACTICE|20180518093000||ORR^O02|" + controlId + "|P|2.3|" +
           sequence + "\rMSA|AA|" + controlId + "\r";
}

std::string AESKeyText(const std::string& keyText) {
    std::string text = keyText.substr(0, 32);
    // Short key texts are padded with '0' to 32 characters, so "AB" becomes "AB" plus 30 zeros.
    // Longer ones were already cut to 32 by substr.
    text.append(32 - text.size(), '0');
    return text;
}

std::string MD5Text(const std::string& text) {
    CMD5Hash md5;
    // The zeroed 33rd byte ends the string after the 32 digest characters.
    char digest[33] = {};
    md5.DigestText(text.data(), text.size(), digest);
    return digest;
}

std::string MakeAESMessage(const std::string& plain, const std::string& keyText,
                           const AESHeader& header) {
    // The body is rounded up to whole 16-byte blocks, so a 20-byte plain text gives a 32-byte body
    // and a 76-byte message.
    const size_t padded = (plain.size() + 15) / 16 * 16;
    // Header layout: bytes 0 to 3 hold the plain length, 4 to 7 the padded length, 8 the version,
    // 11 to 42 the digest and 44 onward the body. All other header bytes stay zero.
    std::string message(44 + padded, '\0');
    PutLittleEndian(message, 0,
                    header.plainLength ? header.plainLength : static_cast<uint32_t>(plain.size()));
    PutLittleEndian(message, 4,
                    header.paddedLength ? header.paddedLength : static_cast<uint32_t>(padded));
    message[8] = static_cast<char>(header.version);
    const std::string digest = header.digest.empty() ? MD5Text(plain) : header.digest;
    // A digest shorter than 32 characters overwrites only that many bytes and leaves the rest
    // zero. A longer one is cut to 32.
    message.replace(11, std::min<size_t>(digest.size(), 32), digest, 0, 32);
    // An empty plain text gives a bare 44-byte header without running AES at all.
    if (padded == 0)
        return message;
    std::string block = plain;
    block.resize(padded, '\0');
    CRijndael aes;
    const char zeros[16] = {};
    // The key schedule is built from the padded key text together with a 16-byte zero block. The
    // body is then encrypted block by block in ECB mode.
    aes.ExpandKey(AESKeyText(keyText).data(), zeros, 16, 16);
    aes.Encrypt(block.data(), message.data() + 44, padded, CRijndael::ECB);
    return message;
}

LabGnuPG::LabGnuPG() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-lab-gpg-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the pattern buffer with the actual folder name, which is why
    // the pattern is kept as m_home.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a GnuPG home");
    m_home = pattern;
}

LabGnuPG::~LabGnuPG() {
    const std::string stop =
        "gpgconf --homedir " + Quoted(m_home) + " --kill gpg-agent >/dev/null 2>&1";
    // A failure to stop the agent is only reported, so the destructor never throws. remove_all
    // takes an error code for the same reason.
    if (std::system(stop.c_str()) != 0)
        std::fprintf(stderr, "gpg-agent of %s not stopped\n", m_home.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(m_home, ignored);
}

namespace {

// Runs one encryption of `plain` by an outside tool in `folder`: `command`
// gets the host paths of the plain file, the output and the tool's messages.
bool EncryptWith(
    const std::string& folder,
    const std::function<std::string(const std::string& in, const std::string& out)>& command,
    const std::string& plain, std::string& encrypted, std::string* error) {
    // Each call its own file names, so that one folder serves parallel callers.
    char stem[64];
    // The process id, the address of plain and rand() together make the file names differ between
    // callers sharing one folder.
    std::snprintf(stem, sizeof stem, "/msg-%d-%p-%ld", static_cast<int>(::getpid()),
                  static_cast<const void*>(&plain), static_cast<long>(std::rand()));
    const std::filesystem::path in = folder + stem + ".txt";
    const std::filesystem::path out = folder + stem + ".pgp";
    const std::filesystem::path messages = folder + stem + ".err";
    {
        std::ofstream file(in, std::ios::binary);
        file << plain;
    }
    const std::string line =
        command(in.string(), out.string()) + " >" + Quoted(messages.string()) + " 2>&1";
    const int status = std::system(line.c_str());
    // system returns -1 when no shell could be run. Success needs a normal exit with status 0.
    const bool done = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done)
        encrypted = ReadAll(out);
    else if (error)
        *error = ReadAll(messages);
    std::error_code ignored;
    // The three files are removed whatever the outcome, and any that were never created are
    // skipped silently.
    for (const auto& path : {in, out, messages})
        std::filesystem::remove(path, ignored);
    // If the tool reports success but writes an empty file, the call still returns false. On any
    // failure, encrypted keeps its earlier contents.
    return done && !encrypted.empty();
}

} // namespace

bool LabGnuPG::Encrypt(const std::string& keyFile, const std::string& plain, std::string& encrypted,
                       std::string* error) const {
    return EncryptWith(
        m_home,
        [&](const std::string& in, const std::string& out) {
            // With --trust-model always, the recipient key needs no trust signature in this
            // otherwise empty home. --yes allows the output file to be overwritten.
            return "gpg --batch --no-tty --quiet --yes --homedir " + Quoted(m_home) +
                   " --trust-model always --recipient-file " + Quoted(keyFile) + " -o " +
                   Quoted(out) + " -e " + Quoted(in);
        },
        plain, encrypted, error);
}

LabSequoia::LabSequoia() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-lab-sq-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder for Sequoia's files");
    m_folder = pattern;
}

LabSequoia::~LabSequoia() {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

bool LabSequoia::Encrypt(const std::string& keyFile, const std::string& plain,
                         std::string& encrypted, std::string* error) const {
    // sq keeps no state of its own: the certificate comes from the file, and
    // its standard policy decides whether the key is fit to encrypt to.
    return EncryptWith(
        m_folder,
        [&](const std::string& in, const std::string& out) {
            // Unlike LabGnuPG, no agent is involved, so the destructor only removes the folder.
            return "sq encrypt --binary --recipient-cert " + Quoted(keyFile) + " -o " +
                   Quoted(out) + " " + Quoted(in);
        },
        plain, encrypted, error);
}

} // namespace kv::test
