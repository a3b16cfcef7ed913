/*
 * Makes the two PGP test keys once per build, keeps them, and hands them to the tests, and wraps a
 * throwaway GnuPG home. Get builds the keys once per process while holding an exclusive flock on a
 * lock file beside the test program. For each key, KeptOrMade reads five kept files, or else runs
 * Generate, which drives CCrypto into a scratch ring folder in the drive tree, reads the rings and
 * key file back as bytes and deletes them. Keep then stores the result. GpgHome makes a mkdtemp
 * folder, runs gpg against it through popen, and on destruction stops its agent and removes the
 * folder.
 */
#include "tests/common/CryptoTestKeys.h"

#include "common/Crypto.h"
#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace kv::test {
namespace {

// A file that cannot be opened reads as an empty string, not as an error.
std::string Slurp(const std::string& suitePath) {
    std::ifstream in(kv::fs::HostPath(suitePath), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Generates one key with CCrypto into rings of its own and takes the files.
TestKey Generate(const char* name, const char* passPhrase) {
    const std::string folder = std::string("c:\\kv-keygen\\") + name;
    kv::fs::CreateDirectories(folder);
    // The exported key file is read back from this folder once the key is made.
    kv::fs::CreateDirectories("c:\\xav\\security");
    TestKey key;
    {
        // The inner scope ends the CCrypto object's life before its ring files are read back.
        CCrypto crypto((folder + "\\pubring.pgp").c_str(), (folder + "\\secring.pgp").c_str());
        crypto.KeyGen(name, passPhrase);
        // A null id means no key under this name was found, which becomes an exception.
        const char* id = crypto.getKeyID(name);
        if (!id)
            throw std::runtime_error(std::string("no test key made for ") + name);
        key.shortId = id;
        CCrypto::KeySet found;
        crypto.FindKey(id, found);
        // at(0) throws std::out_of_range if FindKey found nothing; only the first match's long id
        // is kept.
        key.longId = found.at(0).longId;
    }
    const std::string keyFile = "c:\\xav\\security\\" + key.shortId + ".key";
    key.publicRing = Slurp(folder + "\\pubring.pgp");
    key.secretRing = Slurp(folder + "\\secring.pgp");
    key.keyFile = Slurp(keyFile);
    std::error_code ignored;
    // Removal errors are ignored, so a leftover scratch folder does not fail the test.
    std::filesystem::remove_all(kv::fs::HostPath("c:\\kv-keygen"), ignored);
    kv::fs::DeleteFile(keyFile);
    return key;
}

} // namespace

namespace {

// Making a key of the size the wrapper makes costs seconds, and ctest runs
// every test in a process of its own: the keys are made once per build and
// kept beside the test program, the first process making them while the
// others wait on the lock.
constexpr const char* kFields[] = {"publicRing", "secretRing", "keyFile", "shortId", "longId"};

// Index i runs 0 to 4 in the same order as kFields, so one loop can pair each field's file name
// with its string.
std::string* Field(TestKey& key, int i) {
    std::string* fields[] = {&key.publicRing, &key.secretRing, &key.keyFile, &key.shortId,
                             &key.longId};
    return fields[i];
}

// Resolving /proc/self/exe ties the kept keys to the running test program's folder, so a new build
// in another folder makes its own.
std::filesystem::path KeptKeysFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "crypto-test-keys";
}

bool ReadKept(const std::filesystem::path& folder, const char* name, TestKey& key) {
    for (int i = 0; i < 5; ++i) {
        std::ifstream in(folder / (std::string(name) + "." + kFields[i]), std::ios::binary);
        if (!in)
            return false;
        *Field(key, i) = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Empty ids count as missing, so a set whose id files were never written is made again.
    return !key.shortId.empty() && !key.longId.empty();
}

void Keep(const std::filesystem::path& folder, const char* name, TestKey& key) {
    // The id files go last, so a process killed half way leaves keys that
    // read as missing and are made again.
    for (int i = 0; i < 5; ++i) {
        const std::filesystem::path path = folder / (std::string(name) + "." + kFields[i]);
        const std::filesystem::path temporary = path.string() + ".tmp";
        // Writing to a .tmp file and renaming it means a reader never sees a partly written field
        // file.
        std::ofstream(temporary, std::ios::binary) << *Field(key, i);
        std::filesystem::rename(temporary, path);
    }
}

TestKey KeptOrMade(const std::filesystem::path& folder, const char* name, const char* passPhrase) {
    TestKey key;
    if (ReadKept(folder, name, key))
        return key;
    key = Generate(name, passPhrase);
    Keep(folder, name, key);
    return key;
}

} // namespace

const CryptoTestKeys& CryptoTestKeys::Get() {
    // The static is built once per process; if the lambda throws, it stays unbuilt and the next
    // call tries again.
    static const CryptoTestKeys keys = [] {
        const std::filesystem::path folder = KeptKeysFolder();
        std::filesystem::create_directories(folder);
        // Every test process opens the same lock file; LOCK_EX blocks until the first holder
        // finishes, so later processes find the keys through ReadKept.
        const int lock = ::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + folder.string());
        CryptoTestKeys made{KeptOrMade(folder, kSiteName, kSitePassPhrase),
                            KeptOrMade(folder, kOtherName, kOtherPassPhrase)};
        ::close(lock);
        return made;
    }();
    return keys;
}

GpgHome::GpgHome() {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the created folder's
    // path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-gpg-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a GnuPG home");
    home_ = pattern;
}

GpgHome::~GpgHome() {
    // The agent gpg starts for this home would outlive the removed folder; a failed stop only
    // prints a warning.
    std::string stop = "gpgconf --homedir '" + home_ + "' --kill gpg-agent >/dev/null 2>&1";
    if (std::system(stop.c_str()) != 0)
        std::fprintf(stderr, "gpg-agent of %s not stopped\n", home_.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

int GpgHome::Run(const std::string& arguments, std::string* output) const {
    std::string command = "gpg --batch --no-tty --quiet --homedir '" + home_ + "' " + arguments +
                          (output ? " 2>/dev/null" : " >/dev/null 2>&1");
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return -1;
    char chunk[4096];
    std::size_t n;
    // Reading to end of stream lets gpg finish before pclose collects its status.
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0)
        if (output)
            output->append(chunk, n);
    // release hands the stream to this pclose, so the unique_ptr deleter does not close it again;
    // a gpg killed by a signal reports -1, the same as a failed popen.
    int status = ::pclose(pipe.release());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace kv::test
