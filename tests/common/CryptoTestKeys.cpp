#include "tests/common/CryptoTestKeys.h"

#include "common/Crypto.h"
#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace kv::test {
namespace {

std::string Slurp(const std::string& suitePath) {
    std::ifstream in(kv::fs::HostPath(suitePath), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Generates one key with CCrypto into rings of its own and takes the files.
TestKey Generate(const char* name, const char* passPhrase) {
    const std::string folder = std::string("c:\\kv-keygen\\") + name;
    kv::fs::CreateDirectories(folder);
    kv::fs::CreateDirectories("c:\\xav\\security");
    TestKey key;
    {
        CCrypto crypto((folder + "\\pubring.pgp").c_str(), (folder + "\\secring.pgp").c_str());
        crypto.KeyGen(name, passPhrase);
        const char* id = crypto.getKeyID(name);
        if (!id)
            throw std::runtime_error(std::string("no test key made for ") + name);
        key.shortId = id;
        CCrypto::KeySet found;
        crypto.FindKey(id, found);
        key.longId = found.at(0).longId;
    }
    const std::string keyFile = "c:\\xav\\security\\" + key.shortId + ".key";
    key.publicRing = Slurp(folder + "\\pubring.pgp");
    key.secretRing = Slurp(folder + "\\secring.pgp");
    key.keyFile = Slurp(keyFile);
    std::error_code ignored;
    std::filesystem::remove_all(kv::fs::HostPath("c:\\kv-keygen"), ignored);
    kv::fs::DeleteFile(keyFile);
    return key;
}

} // namespace

const CryptoTestKeys& CryptoTestKeys::Get() {
    static const CryptoTestKeys keys{Generate(kSiteName, kSitePassPhrase),
                                     Generate(kOtherName, kOtherPassPhrase)};
    return keys;
}

GpgHome::GpgHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-gpg-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a GnuPG home");
    home_ = pattern;
}

GpgHome::~GpgHome() {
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
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0)
        if (output)
            output->append(chunk, n);
    int status = ::pclose(pipe.release());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace kv::test
