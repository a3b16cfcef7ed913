// Our AES-128 ECB decryption and MD5 beside OpenSSL's, over 1 MiB each, in
// one run, OpenSSL at its default speed (AES instructions where the
// processor has them).
#include "common/MD5Hash.h"
#include "common/Rijndael.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// 1 MiB is a whole number of 16-byte blocks, so ECB and the unpadded EVP context take all of it
// with no remainder.
constexpr size_t kBytes = 1 << 20;

// Both AES benchmarks expand this same 16-byte AES-128 key.
const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// Byte i is the low byte of i*131 + i/512; for example i = 1000 gives 131001, low byte 185.
std::vector<char> Data() {
    std::vector<char> data(kBytes);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + (i >> 9));
    return data;
}

// The key is expanded once, outside the timed loop, so only Encrypt or Decrypt is measured.
void RijndaelEcb128(benchmark::State& state, bool decrypt) {
    const std::vector<char> in = Data();
    std::vector<char> out(kBytes);
    CRijndael aes;
    aes.ExpandKey(reinterpret_cast<const char*>(kKey), nullptr, 16, 16);
    for (auto _ : state) {
        if (decrypt)
            aes.Decrypt(in.data(), out.data(), kBytes, CRijndael::ECB);
        else
            aes.Encrypt(in.data(), out.data(), kBytes, CRijndael::ECB);
        // Together with ClobberMemory, this keeps the compiler from dropping the unread writes to
        // out.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Throughput is iterations times 1 MiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void Rijndael_DecryptEcb128(benchmark::State& state) {
    RijndaelEcb128(state, true);
}
void Rijndael_EncryptEcb128(benchmark::State& state) {
    RijndaelEcb128(state, false);
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Context setup stays outside the timed loop, matching the Rijndael benchmark.
void OpenSSL_DecryptEcb128(benchmark::State& state) {
    const std::vector<char> in = Data();
    std::vector<char> out(kBytes);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    // Padding is off, so DecryptUpdate holds back no final block and no DecryptFinal call is
    // needed.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, kKey, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        state.SkipWithError("EVP set-up failed");
        return;
    }
    for (auto _ : state) {
        int written = 0;
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(kBytes));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

// Init, Update and Final each iteration make every digest cover exactly the 1 MiB once.
void MD5Hash_Digest(benchmark::State& state) {
    const std::vector<char> in = Data();
    CMD5Hash md5;
    unsigned char digest[16];
    for (auto _ : state) {
        md5.Init();
        md5.Update(reinterpret_cast<const unsigned char*>(in.data()), kBytes);
        md5.Final(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

struct DigestContextFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

void OpenSSL_Md5(benchmark::State& state) {
    const std::vector<char> in = Data();
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
    const EVP_MD* md5 = EVP_md5();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        // DigestInit_ex resets the reused context, so every iteration hashes fresh.
        EVP_DigestInit_ex(ctx.get(), md5, nullptr);
        EVP_DigestUpdate(ctx.get(), in.data(), kBytes);
        EVP_DigestFinal_ex(ctx.get(), digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

} // namespace

// Registration order is run order; encryption has only our own implementation.
BENCHMARK(Rijndael_DecryptEcb128);
BENCHMARK(OpenSSL_DecryptEcb128);
BENCHMARK(Rijndael_EncryptEcb128);
BENCHMARK(MD5Hash_Digest);
BENCHMARK(OpenSSL_Md5);

int main(int argc, char** argv) {
    // Recording OPENSSL_ia32cap shows in the report whether OpenSSL's processor features were
    // restricted.
    const char* cap = std::getenv("OPENSSL_ia32cap");
    benchmark::AddCustomContext("OPENSSL_ia32cap", cap ? cap : "(unset: OpenSSL may use AES-NI)");
    benchmark::Initialize(&argc, argv);
    // Unknown command-line arguments end the run with status 1 before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
