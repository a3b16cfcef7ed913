// Large-result benchmark. One AES result of 50 MiB (PIT content, or an HL7
// batch when asked; a backup folder and two copy folders) is put on the
// site's queue; a child process
// of its own (this program again, started afresh so that nothing of the
// parent's counts) collects and files it, and its peak resident memory is
// set beside the payload. A first child run on the empty queue shows what
// the program holds with no result at all.
//
//   bigresult_bench [MiB] [pit|hl7]
#include "bench/ClientBench.h"
#include "client/AESDataProcessing.h"
#include "tests/lab/LabMessages.h"

#include "common/Configuration.h"
#include "common/Logger.h"
#include "common/MQSupport.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/mq/Queue.h"
#include "platform/mq/QueueManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr double kMB = 1e6;
constexpr const char* kCollectOption = "--collect";

void PrepareTree(const std::string& site) {
    kv::bench::PrepareClient({"c:\\xav\\path\\tmp", "c:\\xav\\path\\old", "c:\\xav\\security",
                              "c:\\xav\\config", "c:\\results", "c:\\copy1", "c:\\copy2",
                              "c:\\backup"});

    kv::bench::ConfigureSite(site);
}

// The peak resident memory of this process so far, from the kernel's own
// high-water mark, in bytes.
long long PeakResident() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long long kB = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %lld kB", &kB) == 1)
            break;
    std::fclose(status);
    return kB < 0 ? -1 : kB * 1024;
}

// The child: one collection run of the AES collector, as the client makes
// it; its peak memory goes to the report file. (The child's rusage would
// not do: the kernel's figure for a process also counts what the parent
// held when it started the child.)
int Collect(const std::string& site, const char* report) {
    // The collector's console lines are not the bench's.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    PrepareTree(site);
    {
        CMQSupport queue;
        CAESDataProcessing collector(queue);
        collector.Init();
        collector.Run();
        collector.CleanUp();
    }
    FILE* out = std::fopen(report, "w");
    if (!out)
        return 1;
    std::fprintf(out, "%lld\n", PeakResident());
    return std::fclose(out) == 0 ? 0 : 1;
}

struct ChildRun {
    bool ok = false;
    double peakMB = 0;
    double seconds = 0;
};

// KV_BENCH_WRAP names a command to run the child under (a heap profiler,
// say "heaptrack -o /tmp/big").
ChildRun RunChild(const std::string& site) {
    ChildRun run;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string report = (std::filesystem::temp_directory_path() /
                                ("bigresult-peak-" + std::to_string(::getpid())))
                                   .string();
    std::filesystem::remove(report);
    const char* wrap = std::getenv("KV_BENCH_WRAP");
    const std::string wrapped = std::string(wrap ? wrap : "") + " '" + self + "' " +
                                kCollectOption + " " + site + " '" + report + "'";
    std::vector<char*> args;
    if (wrap && *wrap)
        args = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                const_cast<char*>(wrapped.c_str()), nullptr};
    else
        args = {const_cast<char*>(self.c_str()), const_cast<char*>(kCollectOption),
                const_cast<char*>(site.c_str()), const_cast<char*>(report.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        std::perror("posix_spawn");
        return run;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        std::perror("waitpid");
        return run;
    }
    run.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok)
        std::fprintf(stderr, "the collecting child ended with status %d\n", status);
    long long peak = -1;
    if (FILE* in = std::fopen(report.c_str(), "r")) {
        if (std::fscanf(in, "%lld", &peak) != 1)
            peak = -1;
        std::fclose(in);
    }
    std::filesystem::remove(report);
    if (peak < 0) {
        std::fprintf(stderr, "the collecting child reported no peak memory\n");
        run.ok = false;
    }
    run.peakMB = static_cast<double>(peak) / kMB;
    return run;
}

// The largest file of a folder: where the result was filed.
std::uintmax_t LargestFile(const std::string& suitePath) {
    std::uintmax_t largest = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(kv::fs::HostPath(suitePath), ec))
        if (e.is_regular_file(ec))
            largest = std::max(largest, e.file_size(ec));
    return largest;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], kCollectOption) == 0)
        return Collect(argv[2], argv[3]);
    const int mib = argc > 1 ? std::atoi(argv[1]) : 50;
    const std::string kind = argc > 2 ? argv[2] : "pit";
    if (mib <= 0 || (kind != "pit" && kind != "hl7")) {
        std::fprintf(stderr, "usage: bigresult_bench [MiB] [pit|hl7]\n");
        return 2;
    }
    const bool pit = kind == "pit";

    const std::string site = "Big" + std::to_string(::getpid());
    PrepareTree(site);
    kv::mq::CQueueManager admin;
    if (!admin.connect().ok()) {
        std::fprintf(stderr, "no broker at MQSERVER\n");
        return 1;
    }
    const std::string aesQueue = site + ".aes";
    const std::string serverQueue = site + ".srv";
    for (const auto& q : {aesQueue, serverQueue})
        admin.defineQueue(q, -1);

    // The program on its own: a collection that finds nothing.
    const ChildRun idle = RunChild(site);

    std::size_t payload = 0;
    std::size_t lineEnds = 0;
    {
        // An HL7 batch's messages are about 260 bytes each.
        kv::test::HL7Batch batch;
        batch.patients.assign((std::size_t(mib) << 20) / 260, "SMITH^JOHN^ALBERT^JR^DR");
        const std::string plain = pit ? kv::test::MakePitResult("4711", site, std::size_t(mib) << 20)
                                      : kv::test::MakeHL7Batch(batch);
        payload = plain.size();
        lineEnds = static_cast<std::size_t>(std::count(plain.begin(), plain.end(), '\n'));
        if (!kv::test::PutLabMessage(admin, aesQueue, kv::test::MakeAESMessage(plain, site + "BK"),
                                     "R4711")) {
            std::fprintf(stderr, "put to %s failed\n", aesQueue.c_str());
            return 1;
        }
    }
    const ChildRun big = RunChild(site);

    // Filed whole: a PIT result with CR LF line ends and one closing empty
    // line, an HL7 batch as it came.
    const std::uintmax_t expected = pit ? payload + lineEnds + 2 : payload;
    const std::uintmax_t filed = LargestFile("c:\\results");
    kv::mq::CQueue q(aesQueue);
    q.setConnectionReference(admin);
    long left = -1;
    q.currentDepth(left);
    const bool whole = big.ok && filed == expected && left == 0;
    if (!whole)
        std::fprintf(stderr, "result not filed whole: %ju of %ju bytes filed, %ld left on queue\n",
                     filed, expected, left);

    const double payloadMB = static_cast<double>(payload) / kMB;
    const double over = big.peakMB - 2 * payloadMB;
    std::printf("summary (one collection run in a child process, peak resident memory):\n");
    std::printf("  program alone (empty queue): %.1f MB\n", idle.peakMB);
    std::printf("  %d MiB %s result (%.1f MB), collected and filed in %.2f s%s\n", mib,
                pit ? "PIT" : "HL7", payloadMB, big.seconds, whole ? "" : " - NOT filed whole");
    std::printf("  %d MiB result, peak memory: %.1f MB = 2x payload %s %.1f MB "
                "(goal <= 2x payload + 30 MB: %s)\n",
                mib, big.peakMB, over < 0 ? "-" : "+", over < 0 ? -over : over,
                whole && over <= 30 ? "met" : "MISSED");
    std::printf("  peak memory / payload: %.2f\n", big.peakMB / payloadMB);

    for (const auto& name : {aesQueue, serverQueue})
        admin.deleteQueue(name);
    return whole ? 0 : 1;
}
