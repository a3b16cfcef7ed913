// Faults in the middle of a collection of the installed client: the run
// killed at many points, the results folder full, the broker gone. After
// each, a run without the fault files every result exactly once, byte for
// byte as a run that met no fault, and leaves nothing half-written and
// nothing unseen in c:\xav\path\tmp.
#include "tests/collection/InstalledSite.h"
#include "tests/lab/LabMessages.h"
#include "tests/platform/mq/TcpProxy.h"

#include "common/Configuration.h"
#include "common/DateStamp.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kv::test::HL7Batch;
using kv::test::MakeAESMessage;
using kv::test::PitSpec;

using Files = std::map<std::string, std::string>; // suite path -> bytes

// The last lines of a run's console, enough to see where it stood.
std::string Tail(const std::string& output) {
    return output.size() <= 3000 ? output : output.substr(output.size() - 3000);
}

const char* const kPlaces[] = {"c:\\results", "c:\\copy1", "c:\\xav\\path\\old"};

class CollectionFaultTest : public kv::test::InstalledSite {
protected:
    static constexpr int kResults = 12;
    const std::string keyId = "K7";

    void SetUp() override {
        InstalledSite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Configure([&](CConfiguration& c) {
            c.setAESKeyID(keyId);
            c.setCopy2Folder(1, "c:\\copy1");
            c.setBackupFolder("c:\\backup");
        });
        for (const char* f : {"c:\\copy1", "c:\\backup"})
            tree.makeFolder(f);
    }

    // The results of one collection, the same bytes every time; `size`
    // makes each PIT file about that long.
    void PutResults(size_t size = 0) {
        for (int n = 0; n < kResults; ++n) {
            PitSpec spec;
            spec.run = std::to_string(4000 + n);
            spec.site = site;
            spec.size = size;
            PutResult(aesQueue, MakeAESMessage(kv::test::MakePit(spec), site + keyId),
                      "R" + spec.run + ".pit");
        }
    }

    // Every file of the places results are filed into, hidden ones too.
    Files Filed() const {
        Files out;
        for (const char* place : kPlaces) {
            const fs::path folder = tree.host(place);
            if (!fs::exists(folder))
                continue;
            for (const auto& e : fs::directory_iterator(folder))
                out[std::string(place) + "\\" + e.path().filename().string()] =
                    tree.readFile(std::string(place) + "\\" + e.path().filename().string());
        }
        return out;
    }

    // The bytes of every file in a folder, sorted: a result filed under two
    // names shows twice.
    std::vector<std::string> Contents(const char* folder) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tree.host(folder)))
            out.push_back(tree.readFile(std::string(folder) + "\\" + e.path().filename().string()));
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<std::string> WorkFolder() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tree.host("c:\\xav\\path\\tmp")))
            out.push_back(e.path().filename().string());
        return out;
    }

    void Empty(const char* place) const {
        if (!fs::exists(tree.host(place)))
            return; // made by the client's first run
        for (const auto& e : fs::directory_iterator(tree.host(place)))
            fs::remove_all(e.path());
    }

    void Reset() {
        for (const char* place : kPlaces)
            Empty(place);
        for (const char* folder :
             {"c:\\xav\\path\\tmp", "c:\\xav\\path\\outbox", "c:\\xav\\path\\kept"})
            Empty(folder);
        drain(aesQueue);
        drain(labAckQueue);
    }

    // The laboratory's acknowledgement queue refuses every message (it
    // holds none, and rejects what would go beyond), or takes them again.
    void Refusing(bool refuse) {
        ASSERT_TRUE(admin().deleteQueue(labAckQueue).ok());
        ASSERT_TRUE(admin().defineQueue(labAckQueue, refuse ? 0 : -1).ok());
    }

    // The acknowledgements the laboratory received, in the order received.
    std::vector<std::string> LabAcks() { return Replies(labAckQueue); }

    static std::string PitAck(int run) { return "PIT ack DnvSite|" + std::to_string(run); }

    std::vector<std::string> Names(const char* folder) const {
        std::vector<std::string> out;
        if (fs::exists(tree.host(folder)))
            for (const auto& e : fs::directory_iterator(tree.host(folder)))
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    static size_t Count(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    // A relay of the test's own to the broker (the broker itself is
    // shared), and the client's environment that goes through it.
    static std::unique_ptr<kv::test::TcpProxy> Relay() {
        const unsigned port = kv::test::BrokerPort(brokerServer());
        return port == 0 ? nullptr : std::make_unique<kv::test::TcpProxy>(port);
    }
    static std::map<std::string, std::string> Through(const kv::test::TcpProxy& relay) {
        return {{"MQSERVER", "remote.access/TCP/127.0.0.1(" + std::to_string(relay.port()) + ")"}};
    }

    // What a collection that meets no fault files.
    Files Reference() {
        PutResults();
        const auto run = RunNow();
        EXPECT_EQ(Depth(aesQueue), 0) << run.output;
        Files filed = Filed();
        EXPECT_EQ(filed.size(), 3u * kResults);
        return filed;
    }
};

// The practice system imports what it finds in its folders and removes it;
// names that begin with a dot it passes over. Each name taken, by folder.
class Practice {
public:
    explicit Practice(const kv::test::ScratchTree& tree) : m_tree(tree) {}
    // Takes every file there is; the names taken this time.
    std::vector<std::string> Take() {
        std::vector<std::string> now;
        for (const char* folder : {"c:\\results", "c:\\copy1"}) {
            const fs::path host = m_tree.host(folder);
            if (!fs::exists(host))
                continue;
            for (const auto& e : fs::directory_iterator(host)) {
                const std::string name = e.path().filename().string();
                if (name.front() == '.')
                    continue;
                const std::string taken = std::string(folder) + "\\" + name;
                ++m_taken[taken];
                now.push_back(taken);
                fs::remove(e.path());
            }
        }
        return now;
    }
    // How often the practice took the file.
    int Times(const std::string& suitePath) const {
        const auto it = m_taken.find(suitePath);
        return it == m_taken.end() ? 0 : it->second;
    }
    size_t Files() const { return m_taken.size(); }

private:
    const kv::test::ScratchTree& m_tree;
    std::map<std::string, int> m_taken;
};

TEST_F(CollectionFaultTest, AKilledRunLosesNothingAndTheNextFilesEachResultOnce) {
    const Files reference = Reference();
    ASSERT_FALSE(HasFailure());
    // Points spread over the whole collection: before anything is written,
    // in the middle of files, between filing and the commit, near the end.
    for (int killAt : {1, 2, 5, 9, 14, 30, 61, 97, 140, 171}) {
        SCOPED_TRACE("killed at fault point " + std::to_string(killAt));
        Reset();
        PutResults();
        RunNow("127.0.0.1", {{"KAVREN_TEST_KILL_AT", std::to_string(killAt)}});
        if (killAt <= 30) {
            EXPECT_GT(Depth(aesQueue), 0) << "the run was not killed in the collection";
        }
        const auto clean = RunNow();
        EXPECT_EQ(Depth(aesQueue), 0) << clean.output;
        EXPECT_EQ(Filed(), reference);
        EXPECT_EQ(WorkFolder(), std::vector<std::string>{}) << clean.output;
        EXPECT_FALSE(Has(clean.output, "was left by an earlier run")) << clean.output;
    }
}

// A small file system where the tests may mount one (as root), else the
// client's own hook that fails its writes as a full disk would.
class FullResultsFolder {
public:
    explicit FullResultsFolder(const std::string& hostFolder) : m_folder(hostFolder) {
        m_mounted =
            ::geteuid() == 0 && ::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~FullResultsFolder() { Free(); }
    void Free() {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
        m_mounted = false;
    }
    bool mounted() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_mounted = false;
};

TEST_F(CollectionFaultTest, AFullDiskAcknowledgesNothingAndTheNextRunFilesEverything) {
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setPitAckState("yes");
    });
    PutResults(150000);
    FullResultsFolder full(tree.host("c:\\results"));
    std::map<std::string, std::string> env;
    if (!full.mounted())
        env["KAVREN_TEST_FAIL_WRITES"] = "0";
    const auto failed = RunNow("127.0.0.1", env);
    EXPECT_EQ(Depth(aesQueue), kResults) << failed.output;
    EXPECT_TRUE(Replies(labAckQueue).empty());
    if (!full.mounted()) { // nothing could be written at all
        EXPECT_FALSE(Has(failed.output, "written   [")) << failed.output;
    }
    EXPECT_TRUE(Has(failed.output, "not filed - left on the queue for the next run"))
        << failed.output;
    EXPECT_TRUE(Has(TodaysLog(), "not filed - left on the queue for the next run"));
    if (full.mounted()) {
        for (const auto& e : fs::directory_iterator(tree.host("c:\\results")))
            ADD_FAILURE() << "left in the full folder: " << e.path();
    }
    full.Free();

    const auto next = RunNow();
    EXPECT_EQ(Depth(aesQueue), 0) << next.output;
    for (int n = 0; n < kResults; ++n) {
        const std::string name = "c:\\results\\path" + std::to_string(4000 + n) + ".pit";
        EXPECT_TRUE(tree.exists(name)) << name;
    }
    EXPECT_EQ(Replies(labAckQueue).size(), static_cast<size_t>(kResults));
    EXPECT_EQ(WorkFolder(), std::vector<std::string>{});
}

// The broker is taken away from the client's connections in the middle of
// the collection (through a relay of the test's own: the broker itself is
// shared).
TEST_F(CollectionFaultTest, ABrokerLostInTheMiddleLosesNothing) {
    const Files reference = Reference();
    ASSERT_FALSE(HasFailure());
    Reset();
    PutResults(60000);
    const std::unique_ptr<kv::test::TcpProxy> relay = Relay();
    ASSERT_TRUE(relay);
    const auto env = Through(*relay);
    kv::test::ProgramOutcome cut;
    std::thread run([&] { cut = RunNow("127.0.0.1", env); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !tree.exists("c:\\results\\path4002.pit"))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    relay->cut();
    run.join();

    const auto clean = RunNow("127.0.0.1", env);
    EXPECT_EQ(Depth(aesQueue), 0) << cut.output << clean.output;
    // The sizes differ from the reference run's; the names do not.
    const Files filed = Filed();
    ASSERT_EQ(filed.size(), reference.size());
    auto a = filed.begin();
    for (auto b = reference.begin(); b != reference.end(); ++a, ++b)
        EXPECT_EQ(a->first, b->first);
    EXPECT_EQ(WorkFolder(), std::vector<std::string>{});
}

// The broker stops answering while the MSA replies of an HL7 batch go out
// (the relay holds everything back), long enough for a put that waits for
// its confirmation to give up, and then answers again. No batch may be
// taken off the queue without its replies: after a clean run every reply
// of every batch is on the acknowledgement queue.
TEST_F(CollectionFaultTest, ABrokerThatPausesDuringTheRepliesLosesNoReply) {
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setHL7AckState("yes");
    });
    std::vector<HL7Batch> batches;
    for (int b = 0; b < 10; ++b) {
        HL7Batch batch;
        batch.sequence = std::to_string(50 + b);
        batch.patients.assign(30, "SMITH^JOHN");
        PutResult(aesQueue, MakeAESMessage(kv::test::MakeHL7Batch(batch), site + keyId));
        batches.push_back(batch);
    }
    const std::unique_ptr<kv::test::TcpProxy> relay = Relay();
    ASSERT_TRUE(relay);
    const auto env = Through(*relay);
    kv::test::ProgramOutcome paused;
    std::atomic<bool> ended{false};
    std::thread run([&] {
        paused = RunNow("127.0.0.1", env);
        ended = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !ended &&
           !tree.exists("c:\\results\\hl7_50.oru"))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    relay->freeze();
    // Held back until a put has given up, or the run has: then the broker
    // answers again.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !ended &&
           !Has(TodaysLog(), "put() failure! to [" + hl7AckQueue + "]"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    relay->thaw();
    run.join();
    relay->cut();

    // The results the paused run took come back to their queue only once
    // the broker has seen its connection end, which may be after the next
    // run has looked: the run after that takes them, as a practice's next
    // scheduled run would. Runs go on until every reply is in and the
    // queue is empty.
    std::vector<std::string> expected;
    for (const HL7Batch& batch : batches)
        for (size_t n = 0; n < batch.patients.size(); ++n)
            expected.push_back("MSA|AA|" + kv::test::HL7ControlId(batch, n) + " from " + site);
    std::set<std::string> replied;
    std::string cleanOutput;
    const auto allReplied = [&] {
        return std::all_of(expected.begin(), expected.end(),
                           [&](const std::string& r) { return replied.count(r) > 0; });
    };
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    do {
        cleanOutput += RunNow("127.0.0.1", env).output;
        for (const std::string& reply : Replies(hl7AckQueue))
            replied.insert(reply);
    } while ((!allReplied() || Depth(aesQueue) != 0) &&
             std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(Depth(aesQueue), 0) << paused.output << cleanOutput;
    for (const std::string& reply : expected)
        EXPECT_TRUE(replied.count(reply)) << reply << " never sent\n" << paused.output;
}

// The broker refuses acknowledgements: the laboratory's queue takes no
// more than a few. Every result leaves its queue once filed; what the
// laboratory's queue did not take is kept and sent by the next run.
TEST_F(CollectionFaultTest, ARefusedAcknowledgementIsKeptAndItsResultLeavesTheQueue) {
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setPitAckState("yes");
    });
    constexpr long kTaken = 5;
    ASSERT_TRUE(admin().deleteQueue(labAckQueue).ok());
    ASSERT_TRUE(admin().defineQueue(labAckQueue, kTaken).ok());
    PutResults();
    const auto refused = RunNow();
    EXPECT_EQ(Depth(aesQueue), 0) << refused.output;
    EXPECT_TRUE(Has(refused.output, "WARNING - Acknowledgement not taken by the broker - ["))
        << refused.output;
    EXPECT_TRUE(Has(refused.output, "WARNING - [" + std::to_string(kResults - kTaken) +
                                        "] acknowledgements waiting for the broker"))
        << refused.output;
    EXPECT_FALSE(Has(refused.output, "results left on the queue")) << refused.output;
    std::vector<std::string> acknowledged = LabAcks();
    EXPECT_EQ(acknowledged.size(), static_cast<size_t>(kTaken));

    Refusing(false);
    const auto next = RunNow();
    EXPECT_EQ(Depth(aesQueue), 0) << next.output;
    for (const std::string& reply : LabAcks())
        acknowledged.push_back(reply);
    std::vector<std::string> expected;
    for (int n = 0; n < kResults; ++n)
        expected.push_back(PitAck(4000 + n));
    EXPECT_EQ(acknowledged, expected) << next.output;
    EXPECT_FALSE(Has(next.output, "acknowledgements waiting")) << next.output;
    EXPECT_EQ(Names("c:\\xav\\path\\outbox"), std::vector<std::string>{});
}

// The practice system imports each result and removes it. While the
// laboratory's queue refuses, no run hands it a result twice; the
// acknowledgements wait, those of later results behind those of earlier
// ones, and all arrive in order once the refusal ends.
TEST_F(CollectionFaultTest, WhileAcknowledgementsAreRefusedNoResultIsFiledTwice) {
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setPitAckState("yes");
        c.clearDebugOptions(); // the log's warnings are written whatever the mask
    });
    Refusing(true);
    PutResults();
    const auto first = RunNow();
    EXPECT_EQ(Depth(aesQueue), 0) << Tail(first.output);
    EXPECT_EQ(Names("c:\\results").size(), static_cast<size_t>(kResults));
    EXPECT_TRUE(Has(first.output, "WARNING - [" + std::to_string(kResults) +
                                      "] acknowledgements waiting for the broker"))
        << Tail(first.output);
    // The count is in the log too, at the warning level.
    const std::string log = TodaysLog();
    const size_t counted =
        log.find("[" + std::to_string(kResults) + "] acknowledgements waiting for the broker");
    ASSERT_NE(counted, std::string::npos) << log;
    const size_t lineStart = log.rfind('\n', counted) + 1;
    EXPECT_NE(log.substr(lineStart, counted - lineStart).find("|WARN"), std::string::npos)
        << log.substr(lineStart, counted - lineStart);
    Empty("c:\\results"); // imported by the practice system

    // Still refused, with three more results.
    constexpr int kMore = 3;
    for (int n = kResults; n < kResults + kMore; ++n)
        PutResult(aesQueue, MakeAESMessage(kv::test::MakePitResult(std::to_string(4000 + n), site),
                                           site + keyId));
    const auto second = RunNow();
    EXPECT_EQ(Depth(aesQueue), 0) << Tail(second.output);
    EXPECT_EQ(Names("c:\\results").size(), static_cast<size_t>(kMore)) << Tail(second.output);
    EXPECT_TRUE(Has(second.output, "WARNING - [" + std::to_string(kResults + kMore) +
                                       "] acknowledgements waiting for the broker"))
        << Tail(second.output);
    Empty("c:\\results");
    const auto third = RunNow();
    EXPECT_TRUE(Names("c:\\results").empty()) << Tail(third.output);
    EXPECT_TRUE(LabAcks().empty());

    Refusing(false);
    const auto last = RunNow();
    EXPECT_TRUE(Names("c:\\results").empty()) << Tail(last.output);
    std::vector<std::string> expected;
    for (int n = 0; n < kResults + kMore; ++n)
        expected.push_back(PitAck(4000 + n));
    EXPECT_EQ(LabAcks(), expected) << Tail(last.output);
    EXPECT_EQ(Names("c:\\xav\\path\\outbox"), std::vector<std::string>{});
    EXPECT_FALSE(Has(last.output, "acknowledgements waiting")) << Tail(last.output);
    EXPECT_EQ(WorkFolder(), std::vector<std::string>{});
}

// The other acknowledgements a filing sends are kept the same way: the HL7
// MSA replies and the signed PIT acknowledgements to the server.
TEST_F(CollectionFaultTest, RefusedRepliesOfEveryKindAreKeptAndSentInOrder) {
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setPitAckState("yes");
        c.setHL7AckState("yes");
    });
    const struct {
        const char* kind;
        std::string queue;
        std::string replyPart; // what marks a reply of this kind on that queue
    } cases[] = {{"HL7 MSA replies", hl7AckQueue, "MSA|AA|"},
                 {"signed PIT acknowledgements", serverQueue, "type=PIT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Reset();
        drain(c.queue);
        ASSERT_TRUE(admin().deleteQueue(c.queue).ok());
        ASSERT_TRUE(admin().defineQueue(c.queue, 0).ok());
        std::vector<std::string> expected;
        for (int n = 0; n < 4; ++n) {
            if (c.queue == hl7AckQueue) {
                HL7Batch batch;
                batch.sequence = std::to_string(60 + n);
                batch.patients = {"SMITH^JOHN", "JONES^MARY"};
                PutResult(aesQueue, MakeAESMessage(kv::test::MakeHL7Batch(batch), site + keyId));
                for (size_t p = 0; p < batch.patients.size(); ++p)
                    expected.push_back("MSA|AA|" + kv::test::HL7ControlId(batch, p) + " from " +
                                       site);
            } else {
                PutResult(aesQueue,
                          MakeAESMessage(kv::test::MakePitResult(std::to_string(4000 + n), site),
                                         site + keyId));
                expected.push_back("Acknowledgement site=" + site +
                                   " type=PIT run=" + std::to_string(4000 + n));
            }
        }
        const auto refused = RunNow();
        EXPECT_EQ(Depth(aesQueue), 0) << Tail(refused.output);
        EXPECT_TRUE(Has(refused.output, "WARNING - [" + std::to_string(expected.size()) +
                                            "] acknowledgements waiting for the broker"))
            << Tail(refused.output);
        Empty("c:\\results");

        ASSERT_TRUE(admin().deleteQueue(c.queue).ok());
        ASSERT_TRUE(admin().defineQueue(c.queue).ok());
        const auto next = RunNow();
        EXPECT_TRUE(Names("c:\\results").empty()) << Tail(next.output);
        std::vector<std::string> replies;
        for (const std::string& reply : Replies(c.queue))
            if (Has(reply, c.replyPart))
                replies.push_back(reply);
        EXPECT_EQ(replies, expected) << Tail(next.output);
        EXPECT_EQ(Names("c:\\xav\\path\\outbox"), std::vector<std::string>{});
    }
}

// The run killed while it keeps acknowledgements, just before its results
// leave the queue, or while a later run sends what was kept. Nothing is
// lost, and no result the practice system imported comes back.
TEST_F(CollectionFaultTest,
       AKillWhileAcknowledgementsAreKeptOrSentLosesNothingAndFilesNothingTwice) {
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setPitAckState("yes");
    });
    std::set<std::string> all;
    for (int n = 0; n < kResults; ++n)
        all.insert(PitAck(4000 + n));
    const struct {
        const char* point;
        bool whileSending; // killed in the run that sends what was kept
    } cases[] = {
        {"acks-kept", false}, {"commit", false}, {"ack-sent:1", true}, {"ack-sent:7", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        Reset();
        Refusing(true);
        PutResults();
        Practice practice(tree);
        const std::map<std::string, std::string> kill = {{"KAVREN_TEST_KILL_POINT", c.point}};
        const auto first =
            RunNow("127.0.0.1", c.whileSending ? std::map<std::string, std::string>{} : kill);
        EXPECT_EQ(first.exitCode == 0, c.whileSending) << Tail(first.output);
        // Before the note is on disk the results are not in their folders
        // yet; from the commit point on, they are.
        const bool placed = std::string(c.point) != "acks-kept";
        EXPECT_EQ(practice.Take().size(), placed ? static_cast<size_t>(kResults) : 0u);
        if (c.whileSending) {
            Refusing(false);
            const auto killed = RunNow("127.0.0.1", kill);
            EXPECT_NE(killed.exitCode, 0) << "not killed\n" << Tail(killed.output);
        } else {
            const auto refused = RunNow(); // still refused
            EXPECT_EQ(Depth(aesQueue), 0) << Tail(refused.output);
            EXPECT_TRUE(
                Has(refused.output, "filed before - taken off its queue without filing it again"))
                << Tail(refused.output);
            Refusing(false);
        }
        practice.Take();
        const auto clean = RunNow();
        EXPECT_EQ(Depth(aesQueue), 0) << Tail(clean.output);
        EXPECT_TRUE(practice.Take().empty()) << Tail(clean.output);
        for (int n = 0; n < kResults; ++n)
            EXPECT_EQ(practice.Times("c:\\results\\path" + std::to_string(4000 + n) + ".pit"), 1)
                << n;
        const std::vector<std::string> acks = LabAcks();
        EXPECT_EQ(std::set<std::string>(acks.begin(), acks.end()), all) << Tail(clean.output);
        EXPECT_EQ(Names("c:\\xav\\path\\outbox"), std::vector<std::string>{});
        EXPECT_EQ(WorkFolder(), std::vector<std::string>{}) << Tail(clean.output);
    }
}

// A folder that results were written into goes away before they reach the
// disk (the diagnostic-imaging folder, which only some results go to). Only
// those results stay on the queue; the others are taken off it and are not
// filed or acknowledged again.
TEST_F(CollectionFaultTest, AFolderRemovedDuringTheRunKeepsOnlyItsResults) {
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setDiResultsFolder("c:\\di");
    });
    tree.makeFolder("c:\\di");
    constexpr int kImaging = 3;
    for (int n = 0; n < kResults; ++n) {
        PitSpec spec;
        spec.run = std::to_string(4000 + n);
        spec.site = site;
        spec.router = n < kImaging ? "DI" : "";
        PutResult(aesQueue, MakeAESMessage(kv::test::MakePit(spec), site + keyId));
    }
    const auto removed = RunNow("127.0.0.1", {{"KAVREN_TEST_REMOVE_AT_FLUSH", "c:\\di"}});
    EXPECT_EQ(Depth(aesQueue), kImaging) << removed.output;
    EXPECT_EQ(Replies(labAckQueue).size(), static_cast<size_t>(kResults - kImaging));

    tree.makeFolder("c:\\di");
    const auto next = RunNow();
    EXPECT_EQ(Depth(aesQueue), 0) << next.output;
    EXPECT_TRUE(Replies(labAckQueue).empty()) << "acknowledged again\n" << next.output;
    for (int n = 0; n < kImaging; ++n) {
        const std::string name = "c:\\di\\di" + std::to_string(4000 + n) + ".pit";
        EXPECT_TRUE(tree.exists(name)) << name << next.output;
    }
}

// Results of no kind the client knows (not PIT, HL7 or XML): they are
// filed under a name the run makes, when the message carries none.
std::vector<std::string> OtherResults() {
    std::vector<std::string> out;
    for (int n = 0; n < 4; ++n)
        out.push_back("Laboratory note " + std::to_string(n) + "\nin no format of the suite\n");
    return out;
}

// The laboratory's queue refuses every acknowledgement for as long as the
// run lasts. The run files each result once, acknowledges it once to the
// server, takes every one off its queue, keeps every acknowledgement to the
// laboratory and ends; once the refusal ends, the next run sends them all.
TEST_F(CollectionFaultTest,
       AnAcknowledgementQueueThatKeepsRefusingEndsTheRunWithEachResultTakenOnce) {
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setPitAckState("yes");
    });
    for (const int count : {60, 500}) {
        SCOPED_TRACE(std::to_string(count) + " results");
        Reset();
        drain(serverQueue);
        Refusing(true);
        for (int n = 0; n < count; ++n)
            PutResult(aesQueue,
                      MakeAESMessage(kv::test::MakePitResult(std::to_string(4000 + n), site),
                                     site + keyId));

        const std::size_t logBefore = TodaysLog().size();
        const auto refused = RunNow();
        EXPECT_EQ(refused.exitCode, 0) << "the run did not end\n" << Tail(refused.output);
        EXPECT_EQ(Depth(aesQueue), 0) << Tail(refused.output);
        EXPECT_TRUE(Has(refused.output, "WARNING - [" + std::to_string(count) +
                                            "] acknowledgements waiting for the broker"))
            << Tail(refused.output);
        // In the log: the count once, at its level, and the refusals one
        // line per batch of results, not one per result.
        const std::string log = TodaysLog().substr(logBefore);
        const std::string warning = "|WARN  |[" + std::to_string(count) +
                                    "] acknowledgements waiting for the broker at [" +
                                    Connection() + "]\r\n";
        EXPECT_NE(log.find(warning), std::string::npos) << Tail(log);
        EXPECT_EQ(log.find(warning), log.rfind(warning)) << "twice";
        EXPECT_EQ(log.find("|ERROR |ERROR"), std::string::npos);
        EXPECT_EQ(log.find("|ERROR |WARNING"), std::string::npos);
        const std::regex refusal(
            "\\|WARN  \\|Acknowledgement not taken by the broker - \\[([0-9]+)\\] kept in ");
        int lines = 0, left = 0;
        for (auto m = std::sregex_iterator(log.begin(), log.end(), refusal);
             m != std::sregex_iterator(); ++m) {
            ++lines;
            left += std::stoi((*m)[1]);
        }
        EXPECT_EQ(left, count) << Tail(log);
        EXPECT_LT(lines, count) << "one line per result";
        std::map<std::string, int> acknowledged; // the server's acknowledgements, by result
        for (const std::string& reply : Replies(serverQueue))
            if (Has(reply, "type=PIT"))
                ++acknowledged[reply];
        EXPECT_EQ(acknowledged.size(), static_cast<size_t>(count));
        for (const auto& [reply, times] : acknowledged)
            EXPECT_EQ(times, 1) << reply;
        for (int n = 0; n < count; ++n)
            EXPECT_TRUE(tree.exists("c:\\results\\path" + std::to_string(4000 + n) + ".pit")) << n;

        Refusing(false);
        const auto next = RunNow();
        EXPECT_EQ(next.exitCode, 0) << Tail(next.output);
        const std::vector<std::string> laboratory = LabAcks();
        EXPECT_EQ(laboratory.size(), static_cast<size_t>(count));
        EXPECT_EQ(std::set<std::string>(laboratory.begin(), laboratory.end()).size(),
                  static_cast<size_t>(count));
        for (const std::string& reply : Replies(serverQueue))
            EXPECT_FALSE(Has(reply, "type=PIT")) << "acknowledged again: " << reply;
        EXPECT_EQ(WorkFolder(), std::vector<std::string>{});
    }
}

// A run killed after it filed results whose names it made, before they left
// their queue: the next run files each again under the same name, so the
// results and copy folders hold each result once. Both collectors, and
// nothing left in the work folder.
TEST_F(CollectionFaultTest, AResultNamedByTheRunKilledBeforeItsCommitIsFiledOnceUnderItsName) {
    const std::vector<std::string> results = OtherResults();
    std::vector<std::string> expected = results;
    std::sort(expected.begin(), expected.end());
    const auto killAndCollect = [&](const char* collector, const std::string& queue,
                                    const std::vector<std::string>& messages) {
        bool killedBetween = false;
        for (const int killAt : {8, 16, 24, 32, 40, 48}) {
            SCOPED_TRACE(std::string(collector) + " killed at fault point " +
                         std::to_string(killAt));
            Reset();
            drain(queue);
            for (const std::string& message : messages)
                PutResult(queue, message);
            RunNow("127.0.0.1", {{"KAVREN_TEST_KILL_AT", std::to_string(killAt)}});
            killedBetween = killedBetween || (!Contents("c:\\results").empty() && Depth(queue) > 0);
            const auto clean = RunNow();
            EXPECT_EQ(Depth(queue), 0) << Tail(clean.output);
            EXPECT_EQ(Contents("c:\\results"), expected) << Tail(clean.output);
            EXPECT_EQ(Contents("c:\\copy1"), expected);
            EXPECT_EQ(WorkFolder(), std::vector<std::string>{}) << Tail(clean.output);
            EXPECT_FALSE(Has(clean.output, "was left by an earlier run")) << Tail(clean.output);
        }
        EXPECT_TRUE(killedBetween) << collector << ": no run was killed between filing and commit";
    };

    std::vector<std::string> aes;
    for (const std::string& plain : results)
        aes.push_back(MakeAESMessage(plain, site + keyId));
    killAndCollect("AES", aesQueue, aes);

    // The PGP site makes its key at its first run; the laboratory encrypts
    // to the key it received.
    const std::string dataQueue = site + ".data";
    ASSERT_TRUE(admin().defineQueue(dataQueue).ok());
    Configure([&](CConfiguration& c) {
        c.setCopy2Folder(1, "c:\\copy1");
        c.setDataQueue(dataQueue);
    });
    const auto first = RunNow();
    const auto key = drain(keyQueue);
    ASSERT_EQ(key.size(), 1u) << first.output;
    const std::string keyFile = tree.scratch() + "/received.key";
    std::ofstream(keyFile, std::ios::binary) << key[0];
    kv::test::LabGnuPG lab;
    std::vector<std::string> pgp;
    for (const std::string& plain : results) {
        std::string message, error;
        ASSERT_TRUE(lab.Encrypt(keyFile, plain, message, &error)) << error;
        pgp.push_back(message);
    }
    killAndCollect("PGP", dataQueue, pgp);
}

// A run that ends well leaves nothing of its results in the work folder:
// the temporary backup of a result of no known kind, and of XML, leaves
// once the result is in its places, so the next start reports nothing.
TEST_F(CollectionFaultTest, ARunThatEndsWellLeavesNothingInTheWorkFolder) {
    for (const std::string& plain : OtherResults())
        PutResult(aesQueue, MakeAESMessage(plain, site + keyId));
    PutResult(aesQueue, MakeAESMessage("<?xml version=\"1.0\"?><Note/>", site + keyId));
    const auto run = RunNow();
    EXPECT_EQ(Depth(aesQueue), 0) << run.output;
    EXPECT_EQ(Contents("c:\\results").size(), OtherResults().size()) << run.output;
    EXPECT_EQ(WorkFolder(), std::vector<std::string>{}) << run.output;
    const auto next = RunNow();
    EXPECT_FALSE(Has(next.output, "was left by an earlier run")) << next.output;
}

// The broker freezes while the client waits before it ends (a delay the
// configuration asks for), with the connections it kept for reuse open and
// idle: once the client has written its last log line it is gone within
// seconds, whatever those connections would wait for, so that the
// scheduler is free again.
TEST_F(CollectionFaultTest, ARunAgainstAFrozenBrokerEndsSoonAfterItsLastLogLine) {
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setPitAckState("yes");
        c.setDelayWait(2);
    });
    // How many runs have come to their delay.
    const auto sleeping = [&] {
        const std::string text = TodaysLog();
        size_t count = 0;
        for (size_t at = text.find("Sleeping before exit"); at != std::string::npos;
             at = text.find("Sleeping before exit", at + 1))
            ++count;
        return count;
    };
    RunNow(); // the day's first run, which also reports the configuration
    ASSERT_EQ(sleeping(), 1u);
    PutResults();
    const std::unique_ptr<kv::test::TcpProxy> relay = Relay();
    ASSERT_TRUE(relay);
    const auto env = Through(*relay);
    const fs::path log =
        tree.host("c:\\xav\\log\\Kavren." + CDateStamp::GetInstance()->DateText() + ".txt");
    using Clock = std::chrono::steady_clock;
    kv::test::ProgramOutcome frozen;
    std::atomic<bool> ended{false};
    Clock::time_point endedAt;
    std::thread run([&] {
        frozen = RunNow("127.0.0.1", env, std::chrono::seconds(300));
        endedAt = Clock::now();
        ended = true;
    });
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && !ended && sleeping() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    relay->freeze();
    const bool frozenInTime = !ended;
    // The moment the log last grew.
    std::error_code ignored;
    auto size = fs::file_size(log, ignored);
    Clock::time_point lastLine = Clock::now();
    while (!ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto now = fs::file_size(log, ignored);
        if (now != size) {
            size = now;
            lastLine = Clock::now();
        }
    }
    run.join();
    relay->thaw();
    EXPECT_TRUE(frozenInTime) << "the run ended before the broker froze";
    EXPECT_EQ(frozen.exitCode, 0) << Tail(frozen.output);
    EXPECT_EQ(Depth(aesQueue), 0) << Tail(frozen.output);
    EXPECT_TRUE(Has(TodaysLog(), "LOG CLOSED"));
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - lastLine);
    EXPECT_LT(after, std::chrono::seconds(5)) << after.count() << " ms after the last log line\n"
                                              << Tail(frozen.output);
}

// A bind mount that makes a folder read-only where the tests may mount (as
// root, whom a folder's mode does not stop), else the folder's mode.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& hostFolder) : m_folder(hostFolder) {
        m_mounted = ::geteuid() == 0 &&
                    ::mount(m_folder.c_str(), m_folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (m_mounted && ::mount(nullptr, m_folder.c_str(), nullptr,
                                 MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::umount2(m_folder.c_str(), MNT_DETACH);
            m_mounted = false;
        }
        if (!m_mounted)
            fs::permissions(m_folder, fs::perms::owner_write | fs::perms::group_write,
                            fs::perm_options::remove);
    }
    ~ReadOnlyFolder() {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
        else
            fs::permissions(m_folder, fs::perms::owner_write | fs::perms::group_write,
                            fs::perm_options::add);
    }
    // Writable only for an account that a folder's mode stops.
    bool readOnly() const { return m_mounted || ::geteuid() != 0; }

private:
    std::string m_folder;
    bool m_mounted = false;
};

// A kept acknowledgement goes back to the broker that refused it. The
// starter's batch file runs the client once for each of the laboratory's
// hosts, each with its own MQSERVER: what one connection kept waits for a
// run on that connection, in order, and the log counts it meanwhile. What a
// version that noted no connection kept goes with the next run, once.
TEST_F(CollectionFaultTest, KeptAcknowledgementsGoBackToTheBrokerThatRefusedThem) {
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setPitAckState("yes");
    });
    const std::string a = Connection("127.0.0.1");
    const std::string b = Connection("localhost");
    const auto put = [&](int first, int count) {
        std::vector<std::string> acks;
        for (int n = first; n < first + count; ++n) {
            PutResult(aesQueue, MakeAESMessage(kv::test::MakePitResult(std::to_string(n), site),
                                               site + keyId));
            acks.push_back(PitAck(n));
        }
        return acks;
    };
    const auto waiting = [](size_t n, const std::string& connection) {
        return "WARNING - [" + std::to_string(n) +
               "] acknowledgements waiting for the broker at [" + connection + "]\n";
    };
    Refusing(true);
    const std::vector<std::string> keptOnA = put(4000, 8);
    const auto first = RunNow("127.0.0.1");
    EXPECT_TRUE(Has(first.output, waiting(8, a))) << Tail(first.output);
    const std::vector<std::string> keptOnB = put(4100, 3);
    const auto second = RunNow("localhost");
    EXPECT_EQ(Depth(aesQueue), 0) << Tail(second.output);
    EXPECT_TRUE(Has(second.output, waiting(3, b))) << Tail(second.output);
    EXPECT_TRUE(Has(second.output, waiting(8, a))) << Tail(second.output);
    EXPECT_TRUE(LabAcks().empty());

    // The refusal ends: each connection sends its own, in order.
    Refusing(false);
    const auto onB = RunNow("localhost");
    EXPECT_EQ(LabAcks(), keptOnB) << Tail(onB.output);
    EXPECT_TRUE(Has(onB.output, waiting(8, a))) << Tail(onB.output);
    EXPECT_FALSE(Has(onB.output, "at [" + b + "]")) << Tail(onB.output);
    const auto onA = RunNow("127.0.0.1");
    EXPECT_EQ(LabAcks(), keptOnA) << Tail(onA.output);
    EXPECT_FALSE(Has(onA.output, "acknowledgements waiting")) << Tail(onA.output);
    EXPECT_EQ(Names("c:\\xav\\path\\outbox"), std::vector<std::string>{});

    // A note of the version before, which named no connection.
    tree.writeFile("c:\\xav\\path\\outbox\\000000000001.acks",
                   "KAVREN ACKS 1\nack\t-\t12\t" + labAckQueue + "\nDnvSite|4999\n");
    const auto older = RunNow("localhost");
    EXPECT_EQ(LabAcks(), std::vector<std::string>{PitAck(4999)}) << Tail(older.output);
    RunNow("127.0.0.1");
    EXPECT_TRUE(LabAcks().empty());
    EXPECT_EQ(Names("c:\\xav\\path\\outbox"), std::vector<std::string>{});
}

// The run is killed at random moments while it files many results, and the
// practice system takes the files between the runs. Each result reaches it
// once, in the results folder and in the copy folder, and none is lost.
TEST_F(CollectionFaultTest, KillsAtRandomMomentsHandThePracticeEachResultOnce) {
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setPitAckState("yes");
        c.setCopy2Folder(1, "c:\\copy1");
        c.setBackupFolder("c:\\backup");
    });
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Practice practice(tree);
    constexpr int kRounds = 6, kEach = 40;
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int n = round * kEach; n < (round + 1) * kEach; ++n)
            PutResult(aesQueue,
                      MakeAESMessage(kv::test::MakePitResult(std::to_string(5000 + n), site),
                                     site + keyId));
        // A run passes some fifteen fault points a result.
        const int at = std::uniform_int_distribution<int>(1, 15 * kEach)(random);
        SCOPED_TRACE("round " + std::to_string(round) + " killed at fault point " +
                     std::to_string(at));
        const auto run = RunNow("127.0.0.1", {{"KAVREN_TEST_KILL_AT", std::to_string(at)}});
        killed += run.exitCode != 0;
        practice.Take();
    }
    EXPECT_GT(killed, kRounds / 2) << "the runs were not killed while they filed";
    std::string output;
    for (int run = 0; run < 3 && (run == 0 || Depth(aesQueue) != 0); ++run) {
        output += RunNow().output;
        practice.Take();
    }
    EXPECT_EQ(Depth(aesQueue), 0) << Tail(output);
    for (int n = 0; n < kRounds * kEach; ++n)
        for (const char* folder : {"c:\\results\\", "c:\\copy1\\"}) {
            const std::string name =
                folder + std::string("path") + std::to_string(5000 + n) + ".pit";
            EXPECT_EQ(practice.Times(name), 1) << name;
        }
    EXPECT_EQ(practice.Files(), 2u * kRounds * kEach);
    // Nothing left under a work name.
    EXPECT_TRUE(Names("c:\\results").empty()) << Tail(output);
    EXPECT_TRUE(Names("c:\\copy1").empty()) << Tail(output);
    EXPECT_EQ(WorkFolder(), std::vector<std::string>{}) << Tail(output);
}

// A copy folder that does not exist: no result reaches the results folder
// while it is missing (the practice system would import it at every run),
// the console and the log name the folder, and once the folder is there
// each result reaches the practice once.
TEST_F(CollectionFaultTest, AMissingCopyFolderHoldsItsResultsBackAndEachArrivesOnce) {
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setCopy2Folder(1, "c:\\copy1");
        c.setCopy2Folder(4, "c:\\copy4");
        c.setBackupFolder("c:\\backup");
    });
    PutResults();
    Practice practice(tree);
    const std::string missing =
        "Result not written to [c:\\copy4\\path4000.pit] - the folder [c:\\copy4] does not exist";
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::size_t logBefore = TodaysLog().size();
        const auto held = RunNow();
        EXPECT_EQ(Depth(aesQueue), kResults) << Tail(held.output);
        EXPECT_TRUE(Has(held.output, "ERROR - " + missing + "\n")) << Tail(held.output);
        EXPECT_TRUE(Has(TodaysLog().substr(logBefore), "|ERROR |" + missing + "\r\n"));
        EXPECT_EQ(practice.Take(), std::vector<std::string>{});
        // Nothing of them waits under a work name either.
        EXPECT_TRUE(Names("c:\\results").empty());
        EXPECT_TRUE(Names("c:\\copy1").empty());
    }
    tree.makeFolder("c:\\copy4");
    const auto filed = RunNow();
    EXPECT_EQ(Depth(aesQueue), 0) << Tail(filed.output);
    practice.Take();
    for (int n = 0; n < kResults; ++n)
        for (const char* folder : {"c:\\results\\", "c:\\copy1\\"}) {
            const std::string name =
                folder + std::string("path") + std::to_string(4000 + n) + ".pit";
            EXPECT_EQ(practice.Times(name), 1) << name;
        }
    EXPECT_EQ(Names("c:\\copy4").size(), static_cast<size_t>(kResults));
}

// The outbox cannot keep a note while the broker takes every
// acknowledgement: the results are filed and acknowledged, and the run says
// only what failed (the note, and what it costs), no refusal and no result
// left on the queue.
TEST_F(CollectionFaultTest, AnOutboxThatCannotKeepANoteSaysSoAndNothingElse) {
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setPitAckState("yes");
    });
    PutResults();
    tree.makeFolder("c:\\xav\\path\\outbox");
    std::string output, log;
    {
        ReadOnlyFolder outbox(tree.host("c:\\xav\\path\\outbox"));
        if (!outbox.readOnly())
            GTEST_SKIP() << "no read-only folder can be made for this account";
        const std::size_t logBefore = TodaysLog().size();
        output = RunNow().output;
        log = TodaysLog().substr(logBefore);
    }
    EXPECT_EQ(Depth(aesQueue), 0) << Tail(output);
    EXPECT_EQ(Names("c:\\results").size(), static_cast<size_t>(kResults));
    EXPECT_EQ(LabAcks().size(), static_cast<size_t>(kResults));
    const std::string cannot = "Outbox [c:\\xav\\path\\outbox] cannot keep the note of [" +
                               std::to_string(kResults) + "] results (";
    const std::string cost =
        ") - one handed out again is not recognised as filed and is filed again";
    EXPECT_TRUE(Has(output, "WARNING - " + cannot)) << Tail(output);
    EXPECT_TRUE(Has(output, cost + "\n")) << Tail(output);
    EXPECT_TRUE(Has(log, "|WARN  |" + cannot)) << Tail(log);
    for (const char* untrue : {"not taken by the broker", "left on the queue", "ERROR"}) {
        EXPECT_FALSE(Has(output, untrue)) << untrue << "\n" << Tail(output);
        EXPECT_FALSE(Has(log, std::string("|") + untrue)) << untrue << "\n" << Tail(log);
    }
}

// A results folder the run cannot use stops it, in the log as on the
// console; what the outbox keeps still goes to the broker first.
TEST_F(CollectionFaultTest, AnUnusableResultsFolderIsLoggedAndKeptAcknowledgementsStillGo) {
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setPitAckState("yes");
    });
    Refusing(true);
    PutResults();
    RunNow();
    std::vector<std::string> expected;
    for (int n = 0; n < kResults; ++n)
        expected.push_back(PitAck(4000 + n));
    Refusing(false);
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setPitAckState("yes");
        c.setResultsFolder("c:\\nowhere");
    });
    PutResults();
    const std::size_t logBefore = TodaysLog().size();
    const auto stopped = RunNow();
    const std::string log = TodaysLog().substr(logBefore);
    EXPECT_TRUE(Has(stopped.output, "ERROR - Results folder is not accessable!!!\n"))
        << Tail(stopped.output);
    EXPECT_TRUE(Has(log, "|ERROR |Results folder is not accessable!!!\r\n")) << Tail(log);
    EXPECT_FALSE(Has(stopped.output, "Checking for AES data.")) << Tail(stopped.output);
    EXPECT_EQ(Depth(aesQueue), kResults);
    EXPECT_EQ(LabAcks(), expected) << Tail(stopped.output);
    EXPECT_FALSE(Has(stopped.output, "acknowledgements waiting")) << Tail(stopped.output);

    // Sent once: the next run acknowledges only what it files.
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setPitAckState("yes");
    });
    const auto next = RunNow();
    EXPECT_EQ(Depth(aesQueue), 0) << Tail(next.output);
    EXPECT_EQ(LabAcks(), expected) << Tail(next.output);
    EXPECT_EQ(Names("c:\\xav\\path\\outbox"), std::vector<std::string>{});
}

} // namespace
