// Collection benchmark. AES: 1,000 results of 10 KiB (PIT content, two copy
// folders) collected and filed by the AES collector, beside a bare loop that
// takes the same 1,000 messages off the queue through the queue layer. PGP:
// 200 results through the PGP collector, beside the bare loop plus 200
// decryptions with the key unlocked. Each figure is the median of several
// rounds; the messages are put before each timed part, which times only the
// taking (and the work on what was taken).
//
// Growth: five times as many AES results. Full folders: the AES collection
// into folders that hold 20,000 old results each, beside empty folders.
//
//   collect_bench [rounds] [aes messages] [pgp messages] [growth messages] [kept files]
//
// Whole runs: the client program itself, started as the starters' batch
// file starts it (c:\xav\bin on the path, then Kavren.exe) and timed from
// its start to its exit, PIT acknowledgements on as a laboratory's site has
// them (two per result). That is the time a practice waits for. Each timed
// run alternates with what it is compared with, so that a loaded machine
// weighs on both alike.
//
//   collect_bench --whole-runs <client program> [rounds] [results] [kept files]
#include "bench/ClientBench.h"
#include "client/AESDataProcessing.h"
#include "client/PGPDataProcessing.h"
#include "tests/lab/LabMessages.h"

#include "common/Configuration.h"
#include "common/Crypto.h"
#include "common/Logger.h"
#include "common/MQSupport.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/mq/Message.h"
#include "platform/mq/Queue.h"
#include "platform/mq/QueueManager.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The summary lines, printed together at the end: the collector writes its
// console lines to standard output while it runs, and the figures of each
// part must stay one block that bench/run_all.sh can pick up.
std::string g_summary;

[[gnu::format(printf, 1, 2)]] void Report(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_summary += line;
}

void PrintSummary() {
    std::printf("summary (medians):\n%s", g_summary.c_str());
    std::fflush(stdout);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Fill(kv::mq::CQueueManager& admin, const std::string& queue,
          const std::vector<std::string>& messages) {
    for (size_t i = 0; i < messages.size(); ++i)
        if (!kv::test::PutLabMessage(admin, queue, messages[i], "R" + std::to_string(i)))
            std::fprintf(stderr, "put %zu to %s failed\n", i, queue.c_str());
}

// The bare loop: every message taken off the queue through the queue layer,
// nothing else.
size_t BareTake(kv::mq::CQueueManager& admin, const std::string& queue) {
    kv::mq::CQueue q(queue);
    q.setConnectionReference(admin);
    size_t n = 0;
    for (;;) {
        kv::mq::CMessage m;
        if (!q.get(m).ok())
            return n;
        ++n;
    }
}

// The folders a round files into start empty. Deleting the last round's
// thousands of files right before the timed part would make the file
// system's inode allocator step over them for the next half minute (ext4
// without a journal does), a cost no practice pays before a collection; so
// used folders are set aside whole and removed once everything is timed.
std::vector<std::string> g_setAside;

void FreshFolder(const std::string& suitePath) {
    const std::string host = kv::fs::HostPath(suitePath);
    std::error_code ignored;
    if (std::filesystem::exists(host, ignored)) {
        const std::string aside = host + ".used" + std::to_string(g_setAside.size());
        std::filesystem::rename(host, aside, ignored);
        g_setAside.push_back(aside);
    }
    std::filesystem::create_directories(host, ignored);
}

void RemoveSetAside() {
    std::error_code ignored;
    for (const auto& f : g_setAside)
        std::filesystem::remove_all(f, ignored);
    g_setAside.clear();
}

const char* const kFilingFolders[] = {"c:\\results", "c:\\copy1", "c:\\copy2", "c:\\xav\\path\\old",
                                      "c:\\xav\\path\\tmp"};

// Old results a practice keeps: `count` PIT files in each folder a
// collection files into, named apart from what the collection brings.
void Prefill(int count) {
    // Their size does not matter to a name look-up; their number does.
    const std::string body(1024, 'x');
    for (const char* f : kFilingFolders) {
        if (std::string(f).find("tmp") != std::string::npos)
            continue;
        const std::string host = kv::fs::HostPath(f);
        for (int i = 0; i < count; ++i) {
            FILE* out =
                std::fopen((host + "/path" + std::to_string(100000 + i) + ".pit").c_str(), "wb");
            if (out == nullptr)
                continue;
            std::fwrite(body.data(), 1, body.size(), out);
            std::fclose(out);
        }
    }
}

// What the disk alone costs for what filing a result writes, without the
// suite's code: the received result and its CR LF copy in the work folder
// (written whole, deleted after), the backup and three copies written whole
// (a temporary file renamed into place), forty flushed audit lines, and a
// sync of the file system every fifty results. Beside the bare loop it shows
// how much of a collection's time is the suite's own.
double FloorSeconds(int results) {
    const char* const folders[] = {"c:\\xav\\path\\tmp", "c:\\xav\\path\\tmp", "c:\\xav\\path\\old",
                                   "c:\\copy1",          "c:\\copy2",          "c:\\results"};
    const std::string body(10800, 'x');
    const std::string line = "2026/12/13|15:52:14|18214||Number of patient reports: 14\r\n";
    const std::string logPath = kv::fs::HostPath("c:\\xav\\log") + "/floor.log";
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    std::vector<std::string> hosts;
    for (const char* f : folders)
        hosts.push_back(kv::fs::HostPath(f));
    const double s = Seconds([&] {
        for (int i = 0; i < results; ++i) {
            for (size_t k = 0; k < hosts.size(); ++k) {
                const std::string name =
                    hosts[k] + "/floor" + std::to_string(k) + "_" + std::to_string(i);
                const std::string temp = hosts[k] + "/.floor" + std::to_string(i) + ".tmp";
                const int fd = ::open(temp.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
                if (fd < 0 || ::write(fd, body.data(), body.size()) < 0)
                    std::fprintf(stderr, "floor: cannot write %s\n", temp.c_str());
                ::close(fd);
                ::rename(temp.c_str(), name.c_str());
            }
            for (size_t k = 0; k < 2; ++k)
                ::unlink(
                    (hosts[k] + "/floor" + std::to_string(k) + "_" + std::to_string(i)).c_str());
            for (int k = 0; k < 40; ++k)
                if (::write(log, line.data(), line.size()) < 0)
                    std::fprintf(stderr, "floor: cannot log\n");
            if (i % 50 == 49 || i + 1 == results)
                ::syncfs(log);
        }
    });
    ::close(log);
    ::unlink(logPath.c_str());
    return s;
}

// One run of the installed client as the batch file starts it; its console
// goes nowhere. False when it could not start or did not end well.
bool RunClient(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>("Kavren.exe")};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int error = ::posix_spawnp(&child, "Kavren.exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return false;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The destination folders of a whole run, as a practice's site files into.
const char* const kRunFolders[] = {"c:\\results", "c:\\copy1",          "c:\\copy2",
                                   "c:\\backup",  "c:\\xav\\path\\old", "c:\\xav\\path\\tmp"};

// What the client notes of those folders, beside its work folder.
const char* const kRunNotes[] = {".folders.settled", ".tmp.committed"};

// Swaps a file or folder with its ".full" twin; where one of the two is
// missing, the other takes its place.
void SwapWithTwin(const std::string& host) {
    const std::string twin = host + ".full";
    if (::renameat2(AT_FDCWD, host.c_str(), AT_FDCWD, twin.c_str(), RENAME_EXCHANGE) == 0 ||
        errno != ENOENT)
        return;
    if (::rename(host.c_str(), twin.c_str()) != 0)
        ::rename(twin.c_str(), host.c_str());
}

// Swaps every destination folder with its ".full" twin, and the notes the
// client keeps of them: the same site runs as a practice with full folders
// and as one with empty folders, round by round, each with its own notes
// from its own last run, as a practice's next run finds them.
void SwapFull() {
    for (const char* f : kRunFolders)
        SwapWithTwin(kv::fs::HostPath(f));
    for (const char* note : kRunNotes)
        SwapWithTwin(kv::fs::HostPath("c:\\xav\\path") + "/" + note);
}

// A site of the whole runs: its results queue, its server's command queue,
// and the client's settings for it. A "Dnv" site with PIT acknowledgements
// on sends two acknowledgements of every result (one to its server, a plain
// one to its laboratory); another site with them off sends none.
struct WholeRunSite {
    std::string name;
    bool acks = false;
    std::string aesQueue() const { return name + ".aes"; }
    std::string serverQueue() const { return name + ".srv"; }
};

constexpr const char* kLabAcks = "pit_acks_Xav.raw";

// The site the client files for from now on (an untimed run of its own).
bool Configure(const WholeRunSite& site) {
    return RunClient({"-pq", site.name, "-sq", site.serverQueue(), "-df", "c:\\results", "-cp1",
                      "c:\\copy1", "-cp2", "c:\\copy2", "-bf", "c:\\backup", "-pitack",
                      site.acks ? "yes" : "no", "-exit"});
}

// `n` AES results of 10 KiB. The file names come from the 4-digit run
// number, as a laboratory numbers its runs: run numbers from `first` on are
// new names until they come round again.
std::vector<std::string> WholeRunMessages(const WholeRunSite& site, int n, int first) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(kv::test::MakeAESMessage(
            kv::test::MakePitResult(std::to_string(1000 + (first - 1000 + i) % 9000), site.name,
                                    10 * 1024),
            site.name));
    return out;
}

int WholeRuns(int argc, char** argv) {
    const std::string client = argc > 2 ? argv[2] : "";
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const int count = argc > 4 ? std::atoi(argv[4]) : 1000;
    const int kept = argc > 5 ? std::atoi(argv[5]) : 20000;
    const int large = 5 * count;
    const int largeRounds = rounds < 3 ? rounds : 3;
    // KV_WHOLE_RUN_ONLY=replace times only the replaced files, as the
    // script does once more on another file system, with
    // KV_WHOLE_RUN_WHERE naming it; those figures are for comparison.
    const char* only = std::getenv("KV_WHOLE_RUN_ONLY");
    const auto part = [&](const char* name) { return only == nullptr || std::strcmp(only, name) == 0; };
    const char* where = std::getenv("KV_WHOLE_RUN_WHERE");

    kv::bench::PrepareClient({"c:\\xav\\bin", "c:\\xav\\path\\tmp", "c:\\xav\\path\\old"});
    const std::string bin = kv::fs::HostPath("c:\\xav\\bin");
    std::error_code copied;
    std::filesystem::copy_file(client, bin + "/Kavren.exe",
                               std::filesystem::copy_options::overwrite_existing, copied);
    if (copied) {
        std::fprintf(stderr, "cannot install %s: %s\n", client.c_str(), copied.message().c_str());
        return 1;
    }
    ::setenv("PATH", (bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")).c_str(), 1);

    kv::mq::CQueueManager admin;
    if (!admin.connect().ok()) {
        std::fprintf(stderr, "no broker at MQSERVER\n");
        return 1;
    }
    const std::string pid = std::to_string(::getpid());
    const WholeRunSite plain{"KvBench" + pid, false};
    const WholeRunSite acked{"DnvBench" + pid, true};
    for (const WholeRunSite* site : {&plain, &acked})
        for (const auto& q : {site->aesQueue(), site->serverQueue()})
            admin.defineQueue(q, -1);
    admin.defineQueue(kLabAcks, -1);
    for (const char* f : kRunFolders)
        FreshFolder(f);

    const auto drainAcks = [&](const WholeRunSite& site) {
        BareTake(admin, site.serverQueue());
        BareTake(admin, kLabAcks);
    };
    const auto bare = [&](const WholeRunSite& site, const std::vector<std::string>& aes) {
        Fill(admin, site.aesQueue(), aes);
        return Seconds([&] { BareTake(admin, site.aesQueue()); });
    };
    // The bare loop with the two acknowledgements of each message, put
    // without waiting and confirmed by the broker fifty at a time, as the
    // client's unit of work has them confirmed before each commit.
    const auto bareAcked = [&](const WholeRunSite& site, const std::vector<std::string>& aes) {
        Fill(admin, site.aesQueue(), aes);
        kv::mq::CQueue in(site.aesQueue()), server(site.serverQueue()), lab(kLabAcks);
        for (kv::mq::CQueue* q : {&in, &server, &lab})
            q->setConnectionReference(admin);
        kv::mq::CPutMessageOptions deferred;
        deferred.deferConfirm = true;
        const double s = Seconds([&] {
            std::vector<std::uint64_t> refused;
            kv::mq::CMessage m;
            for (int n = 1; in.get(m).ok(); ++n) {
                kv::mq::CMessage ack;
                ack.setData("ack", 3);
                server.put(ack, deferred);
                kv::mq::CMessage plainAck;
                plainAck.setData("ack", 3);
                lab.put(plainAck, deferred);
                if (n % 50 == 0)
                    admin.confirmPuts(refused);
            }
            admin.confirmPuts(refused);
        });
        drainAcks(site);
        return s;
    };
    const auto run = [&](const WholeRunSite& site, const std::vector<std::string>& aes) {
        Fill(admin, site.aesQueue(), aes);
        bool ok = true;
        const double s = Seconds([&] { ok = RunClient({}); });
        // A run that left results behind was not timed for what it should do.
        kv::mq::CQueue left(site.aesQueue());
        left.setConnectionReference(admin);
        long depth = 0;
        if (!ok || !left.currentDepth(depth).ok() || depth != 0)
            std::fprintf(stderr, "a client run failed or left %ld results\n", depth);
        drainAcks(site);
        return s;
    };

    // 1,000 and 5,000 results, each run beside its bare loop: without
    // acknowledgements beside the bare get loop, with them beside the bare
    // loop that puts the same acknowledgements.
    for (const WholeRunSite* site : {&plain, &acked}) {
        if (!part("runs"))
            break;
        if (!Configure(*site)) {
            std::fprintf(stderr, "the client could not be configured\n");
            return 1;
        }
        for (const int n : {count, large}) {
            const std::vector<std::string> aes = WholeRunMessages(*site, n, 1000);
            std::vector<double> b, w;
            for (int r = 0; r < (n == count ? rounds : largeRounds); ++r) {
                b.push_back(site->acks ? bareAcked(*site, aes) : bare(*site, aes));
                for (const char* f : kRunFolders)
                    FreshFolder(f);
                w.push_back(run(*site, aes));
            }
            const double goal = n == count ? 3.0 : 2.0;
            const double ratio = Median(w) / Median(b);
            if (site->acks) {
                Report("  whole run, AES %d x 10 KiB, two PIT acks each: bare loop with the acks "
                       "%.3f s, client start to exit %.3f s\n",
                       n, Median(b), Median(w));
                Report("  whole run %d with acks / bare loop with acks: %.2f (goal <= %.2f: %s)\n",
                       n, ratio, goal, ratio <= goal ? "met" : "MISSED");
            } else {
                Report("  whole run, AES %d x 10 KiB, no acks: bare get loop %.3f s, client start "
                       "to exit %.3f s\n",
                       n, Median(b), Median(w));
                Report("  whole run %d / bare get loop: %.2f (goal <= %.2f: %s)\n", n, ratio, goal,
                       ratio <= goal ? "met" : "MISSED");
            }
        }
    }

    // The practice's own site from here on: acknowledgements on.
    if (!Configure(acked)) {
        std::fprintf(stderr, "the client could not be configured\n");
        return 1;
    }
    // Full folders against empty ones: a run that files results and a run
    // with nothing to collect, alternating round by round.
    if (kept > 0 && part("full")) {
        for (const char* f : kRunFolders) {
            const std::string host = kv::fs::HostPath(f);
            std::filesystem::create_directories(host + ".full");
        }
        SwapFull();
        Prefill(kept);
        const std::string body(1024, 'x');
        for (const char* f : {"c:\\backup"}) {
            const std::string host = kv::fs::HostPath(f);
            for (int i = 0; i < kept; ++i)
                if (FILE* out =
                        std::fopen((host + "/b" + std::to_string(i) + ".pit").c_str(), "wb")) {
                    std::fwrite(body.data(), 1, body.size(), out);
                    std::fclose(out);
                }
        }
        SwapFull();
        ::sync();
        std::vector<double> empty, full, idleEmpty, idleFull;
        // Each round's run numbers are new in the full folders too (they
        // keep what the rounds before filed).
        for (int r = 0; r < rounds; ++r) {
            const std::vector<std::string> aes =
                WholeRunMessages(acked, count, 1000 + r * count);
            for (const char* f : kRunFolders)
                FreshFolder(f);
            empty.push_back(run(acked, aes));
            idleEmpty.push_back(run(acked, {}));
            SwapFull();
            full.push_back(run(acked, aes));
            idleFull.push_back(run(acked, {}));
            SwapFull();
        }
        const double ratio = Median(full) / Median(empty);
        const double idle = Median(idleFull) / Median(idleEmpty);
        Report("  whole run, AES %d into folders of %d files: %.3f s, into empty folders %.3f s\n",
               count, kept, Median(full), Median(empty));
        Report("  whole run into full folders / into empty folders: %.2f (goal <= 1.10: %s)\n",
               ratio, ratio <= 1.1 ? "met" : "MISSED");
        Report("  whole run with nothing to collect, full folders %.3f s, empty folders %.3f s\n",
               Median(idleFull), Median(idleEmpty));
        Report("  nothing to collect, full folders / empty folders: %.2f (goal <= 1.10: %s)\n",
               idle, idle <= 1.1 ? "met" : "MISSED");
    }

    // Run numbers that come round again: every result replaces a file of an
    // earlier one, against the same results under new names.
    if (part("replace")) {
        const std::vector<std::string> aes = WholeRunMessages(acked, large, 1000);
        std::vector<double> fresh, replacing;
        for (int r = 0; r < largeRounds; ++r) {
            for (const char* f : kRunFolders)
                FreshFolder(f);
            fresh.push_back(run(acked, aes));
            ::sync();
            replacing.push_back(run(acked, aes));
        }
        const double ratio = Median(replacing) / Median(fresh);
        Report("  whole run, AES %d that all replace existing files%s: %.3f s, new names %.3f s\n",
               large, where ? where : "", Median(replacing), Median(fresh));
        if (where)
            Report("  replacing / new names%s: %.2f (for comparison)\n", where, ratio);
        else
            Report("  replacing / new names: %.2f (goal <= 1.20: %s)\n", ratio,
                   ratio <= 1.2 ? "met" : "MISSED");
    }

    PrintSummary();
    RemoveSetAside();
    for (const char* f : kRunFolders) {
        std::error_code ignored;
        std::filesystem::remove_all(kv::fs::HostPath(f) + ".full", ignored);
    }
    for (const char* note : kRunNotes)
        ::unlink((kv::fs::HostPath("c:\\xav\\path") + "/" + note + ".full").c_str());
    for (const WholeRunSite* site : {&plain, &acked})
        for (const auto& q : {site->aesQueue(), site->serverQueue()})
            admin.deleteQueue(q);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--whole-runs")
        return WholeRuns(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int aesCount = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int pgpCount = argc > 3 ? std::atoi(argv[3]) : 200;
    const int largeCount = argc > 4 ? std::atoi(argv[4]) : 5 * aesCount;
    const int kept = argc > 5 ? std::atoi(argv[5]) : 20000;
    const int largeRounds = rounds < 3 ? rounds : 3;

    kv::bench::PrepareClient(
        {"c:\\xav\\path\\tmp", "c:\\xav\\path\\old", "c:\\xav\\security", "c:\\xav\\config"});

    kv::mq::CQueueManager admin;
    if (!admin.connect().ok()) {
        std::fprintf(stderr, "no broker at MQSERVER\n");
        return 1;
    }
    const std::string site = "Bench" + std::to_string(::getpid());
    const std::string aesQueue = site + ".aes";
    const std::string pgpQueue = site + ".pgp";
    const std::string serverQueue = site + ".srv";
    for (const auto& q : {aesQueue, pgpQueue, serverQueue})
        admin.defineQueue(q, -1);

    kv::bench::ConfigureSite(site);
    CConfiguration& c = *CConfiguration::GetInstance();

    CMQSupport queue;
    // 10 KiB PIT results; run numbers from `first` on, one of its own each.
    const auto messages = [&](int count, int first) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i)
            out.push_back(kv::test::MakeAESMessage(
                kv::test::MakePitResult(std::to_string(first + i % 9000), site, 10 * 1024),
                site + "BK"));
        return out;
    };
    const auto bareRound = [&](const std::vector<std::string>& aes) {
        Fill(admin, aesQueue, aes);
        size_t taken = 0;
        const double s = Seconds([&] { taken = BareTake(admin, aesQueue); });
        if (taken != aes.size())
            std::fprintf(stderr, "bare loop took %zu of %zu\n", taken, aes.size());
        return s;
    };
    const auto collectRound = [&](const std::vector<std::string>& aes) {
        Fill(admin, aesQueue, aes);
        return Seconds([&] {
            CAESDataProcessing collector(queue);
            collector.Init();
            collector.Run();
            collector.CleanUp();
        });
    };

    const std::vector<std::string> aes = messages(aesCount, 1000);
    std::vector<double> bare, collected, wrapper, floor;
    for (int r = 0; r < rounds; ++r) {
        bare.push_back(bareRound(aes));
        // The same taking through the client's queue wrapper alone.
        Fill(admin, aesQueue, aes);
        wrapper.push_back(Seconds([&] {
            unsigned char* b = nullptr;
            uint32_t n = 0;
            while (queue.QueueToBuffer(aesQueue.c_str(), &b, &n))
                std::free(b);
        }));
        for (const char* f : kFilingFolders)
            FreshFolder(f);
        collected.push_back(collectRound(aes));
        for (const char* f : kFilingFolders)
            FreshFolder(f);
        floor.push_back(FloorSeconds(aesCount));
    }
    const double aesRatio = Median(collected) / Median(bare);
    Report("  AES %d x 10 KiB: bare loop %.3f s, wrapper gets alone %.3f s, collected and filed "
           "%.3f s\n",
           aesCount, Median(bare), Median(wrapper), Median(collected));
    Report("  AES collected and filed / bare loop: %.2f (goal <= 3.00: %s)\n", aesRatio,
           aesRatio <= 3 ? "met" : "MISSED");
    Report("  the same files and audit lines written without the suite: %.3f s; (bare loop + "
           "that) / bare loop: %.2f\n",
           Median(floor), (Median(bare) + Median(floor)) / Median(bare));

    // Growth: five times as many results, the same ratio.
    if (largeCount > 0) {
        const std::vector<std::string> many = messages(largeCount, 1000);
        std::vector<double> manyBare, manyCollected;
        for (int r = 0; r < largeRounds; ++r) {
            manyBare.push_back(bareRound(many));
            for (const char* f : kFilingFolders)
                FreshFolder(f);
            manyCollected.push_back(collectRound(many));
        }
        const double ratio = Median(manyCollected) / Median(manyBare);
        Report("  AES %d x 10 KiB: bare loop %.3f s, collected and filed %.3f s\n", largeCount,
               Median(manyBare), Median(manyCollected));
        Report("  AES %d collected and filed / bare loop: %.2f (goal <= 3.00: %s)\n", largeCount,
               ratio, ratio <= 3 ? "met" : "MISSED");
    }

    // Full folders: the same collection into folders that already hold
    // `kept` old results each, beside the same into empty ones. Every round
    // brings run numbers of its own, so nothing is overwritten.
    if (kept > 0) {
        std::vector<double> empty, full;
        for (int r = 0; r < rounds; ++r) {
            for (const char* f : kFilingFolders)
                FreshFolder(f);
            empty.push_back(collectRound(aes));
        }
        for (const char* f : kFilingFolders)
            FreshFolder(f);
        Prefill(kept);
        // Old results have long been on disk: their writing back is not
        // the collection's to pay.
        ::sync();
        for (int r = 0; r < rounds && r < 8; ++r) {
            FreshFolder("c:\\xav\\path\\tmp");
            full.push_back(collectRound(messages(aesCount, 1000 + ((r + 1) * 1000) % 8000)));
        }
        const double ratio = Median(full) / Median(empty);
        Report("  AES %d x 10 KiB into folders of %d files: %.3f s, into empty folders %.3f s\n",
               aesCount, kept, Median(full), Median(empty));
        Report("  AES into full folders / into empty folders: %.2f (goal <= 1.20: %s)\n", ratio,
               ratio <= 1.2 ? "met" : "MISSED");
    }

    if (pgpCount <= 0) {
        PrintSummary();
        RemoveSetAside();
        for (const auto& q : {aesQueue, pgpQueue, serverQueue})
            admin.deleteQueue(q);
        return 0;
    }

    // PGP: the site's key, results encrypted to it by GnuPG.
    const char* passPhrase = "B3E4-5F60-7182-93A4";
    CCrypto* crypto = CCrypto::GetInstance();
    crypto->KeyGen(site.c_str(), passPhrase);
    const char* id = crypto->getKeyID(site.c_str());
    if (!id) {
        std::fprintf(stderr, "no key\n");
        PrintSummary();
        return 1;
    }
    const std::string keyFile = kv::fs::HostPath("c:\\xav\\security\\" + std::string(id) + ".key");
    c.setDataQueue(pgpQueue.c_str());
    c.setPassPhrase(passPhrase);
    kv::test::LabGnuPG lab;
    std::vector<std::string> pgp;
    for (int i = 0; i < pgpCount; ++i) {
        std::string encrypted;
        if (!lab.Encrypt(keyFile,
                         kv::test::MakePitResult(std::to_string(1000 + i), site, 10 * 1024),
                         encrypted)) {
            PrintSummary();
            return 1;
        }
        pgp.push_back(encrypted);
    }
    // The key is unlocked once, as the collector's first message does.
    kv::test::PutLabMessage(admin, pgpQueue, pgp[0]);
    {
        CPGPDataProcessing warm;
        warm.CollectAndProcess(queue);
    }

    std::vector<double> pgpBare, pgpCollected;
    for (int r = 0; r < rounds; ++r) {
        Fill(admin, pgpQueue, pgp);
        pgpBare.push_back(Seconds([&] {
            kv::mq::CQueue q(pgpQueue);
            q.setConnectionReference(admin);
            for (int i = 0;; ++i) {
                kv::mq::CMessage m;
                if (!q.get(m).ok())
                    break;
                // The decryption alone, file to file as the collector does.
                const std::string in = "c:\\xav\\path\\tmp\\bare.pgp";
                const std::string out = "c:\\xav\\path\\tmp\\bare.txt";
                FILE* f = kv::fs::OpenFile(in, "wb");
                std::fwrite(m.data(), 1, m.dataLength(), f);
                std::fclose(f);
                crypto->Decrypt(in.c_str(), out.c_str(), passPhrase);
                kv::fs::DeleteFile(out);
            }
        }));
        for (const char* f : kFilingFolders)
            FreshFolder(f);
        Fill(admin, pgpQueue, pgp);
        pgpCollected.push_back(Seconds([&] {
            CPGPDataProcessing collector;
            collector.Init();
            collector.Run();
            collector.CleanUp();
        }));
    }
    const double pgpRatio = Median(pgpCollected) / Median(pgpBare);
    Report("  PGP %d results: bare loop + decrypts %.3f s, collected and filed %.3f s\n", pgpCount,
           Median(pgpBare), Median(pgpCollected));
    Report("  PGP collected and filed / (bare loop + decrypts): %.2f (goal <= 3.00: %s)\n",
           pgpRatio, pgpRatio <= 3 ? "met" : "MISSED");
    PrintSummary();
    RemoveSetAside();

    for (const auto& q : {aesQueue, pgpQueue, serverQueue})
        admin.deleteQueue(q);
    return 0;
}
