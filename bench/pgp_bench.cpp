// A collection decrypts many result files with one pass phrase. This bench
// decrypts 100 messages of 10 KiB through CCrypto::Decrypt and compares it
// with 100 decryptions through the PGP layer with a key that is already
// unlocked, the least the work can cost. It also shows what each message
// would cost if every decryption had to unlock the key again.

#include "common/Crypto.h"
#include "common/DataFile.h"
#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/pgp/KeyRing.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 100;
constexpr std::size_t kFileSize = 10 * 1024;
constexpr const char* kUser = "BENCHSITE";
constexpr const char* kPassPhrase = "7A3F-19C2-88D0-4E1B";
constexpr const char* kPublicRing = "c:\\xav\\security\\pubring.pgp";
constexpr const char* kSecretRing = "c:\\xav\\security\\secring.pgp";

std::string InFile(int i) {
    return "c:\\bench\\in\\" + std::to_string(i) + ".asc";
}
std::string OutFile(int i) {
    return "c:\\bench\\out\\" + std::to_string(i) + ".txt";
}

// A drive tree of its own with the site's key and 100 messages to it, made
// once for the program and removed at its end.
class World {
public:
    static World& Get() {
        static World world;
        return world;
    }
    ~World() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    World() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kv-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/c");
        ::setenv("KAVREN_DRIVES", root_.c_str(), 1);
        for (const char* folder : {"c:\\xav\\security", "c:\\bench\\in", "c:\\bench\\out"})
            kv::fs::CreateDirectories(folder);
        CCrypto crypto(kPublicRing, kSecretRing);
        crypto.KeyGen(kUser, kPassPhrase);
        CCrypto::KeySet to;
        if (!crypto.getKeyID(kUser) || !crypto.FindKey(crypto.getKeyID(kUser), to))
            throw std::runtime_error("no key generated");
        std::mt19937 random(4711);
        for (int i = 0; i < kFiles; ++i) {
            std::vector<unsigned char> plain(kFileSize);
            for (unsigned char& byte : plain)
                byte = static_cast<unsigned char>('A' + random() % 26);
            CDataFile source("c:\\bench", "plain.txt");
            source.WriteData(plain.data(), static_cast<uint32_t>(plain.size()));
            CDataFile message("c:\\bench\\in", std::to_string(i) + ".asc");
            if (crypto.EncryptData(to, source, message) != 0)
                throw std::runtime_error("cannot encrypt");
        }
    }
    std::string root_;
};

void Check(bool ok, benchmark::State& state) {
    if (!ok)
        state.SkipWithError("decryption failed");
}

// A new instance each time: opening the rings and unlocking the key on the
// first message are part of the figure, as in a collection run that starts
// the process-wide instance.
void CCrypto_Decrypt100_NewInstance(benchmark::State& state) {
    World::Get();
    for (auto _ : state) {
        CCrypto crypto;
        for (int i = 0; i < kFiles; ++i)
            Check(crypto.Decrypt(InFile(i).c_str(), OutFile(i).c_str(), kPassPhrase) == 0, state);
    }
}
BENCHMARK(CCrypto_Decrypt100_NewInstance)->Unit(benchmark::kMillisecond)->UseRealTime();

// One instance for the whole run, its key unlocked by an earlier collection.
void CCrypto_Decrypt100_Unlocked(benchmark::State& state) {
    World::Get();
    CCrypto crypto;
    Check(crypto.Decrypt(InFile(0).c_str(), OutFile(0).c_str(), kPassPhrase) == 0, state);
    for (auto _ : state)
        for (int i = 0; i < kFiles; ++i)
            Check(crypto.Decrypt(InFile(i).c_str(), OutFile(i).c_str(), kPassPhrase) == 0, state);
}
BENCHMARK(CCrypto_Decrypt100_Unlocked)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the layer alone, key already unlocked, no logging.
void KeyRing_Decrypt100_Unlocked(benchmark::State& state) {
    World::Get();
    kv::pgp::KeyRing ring;
    Check(ring.Open(kv::fs::HostPath(kPublicRing), kv::fs::HostPath(kSecretRing)).ok(), state);
    std::vector<std::string> in, out;
    for (int i = 0; i < kFiles; ++i) {
        in.push_back(kv::fs::HostPath(InFile(i)));
        out.push_back(kv::fs::HostPath(OutFile(i)));
    }
    Check(ring.Decrypt(in[0], out[0], kPassPhrase).ok(), state);
    for (auto _ : state)
        for (int i = 0; i < kFiles; ++i)
            Check(ring.Decrypt(in[i], out[i], kPassPhrase).ok(), state);
}
BENCHMARK(KeyRing_Decrypt100_Unlocked)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one message costs when the key has to be unlocked for it.
void KeyRing_Decrypt1_Locked(benchmark::State& state) {
    World::Get();
    for (auto _ : state) {
        kv::pgp::KeyRing ring;
        Check(ring.Open(kv::fs::HostPath(kPublicRing), kv::fs::HostPath(kSecretRing)).ok(), state);
        Check(ring.Decrypt(kv::fs::HostPath(InFile(0)), kv::fs::HostPath(OutFile(0)), kPassPhrase)
                  .ok(),
              state);
    }
}
BENCHMARK(KeyRing_Decrypt1_Locked)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
