// The result collectors against the test broker: messages made the way the
// laboratory makes them are taken off the site's queue, decrypted and filed;
// those that give no result are reported as the collectors always did and
// kept for recovery instead of being lost.
#include "client/AESDataProcessing.h"
#include "client/PGPDataProcessing.h"

#include "tests/lab/LabMessages.h"
#include "tests/support/QueueFixture.h"
#include "tests/support/TempDriveTree.h"

#include "common/Configuration.h"
#include "common/Crypto.h"
#include "common/DateStamp.h"
#include "common/Logger.h"
#include "common/MQSupport.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace {

using kv::test::AESHeader;
using kv::test::MakeAESMessage;

// The AES messages are keyed either with site + kKeyId, which gives the site-code match, or with
// kKeyId alone, which the collector accepts at its second attempt through the MD5 match.
const std::string kKeyId = "K7";
const std::string kPlainA = "First result, plain text of some length\r\nline two\r\n";
const std::string kPlainB = "Second result\r\n";

// Base fixture for both collectors: a scratch drive tree, both log singletons pointed into it, and
// the configuration singleton set for this test's site and server queue.
class CollectorBrokerTest : public kv::test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        // SetUp stops early when the broker is missing, so tree.Create is skipped; TearDown checks
        // IsSkipped for the same reason.
        if (IsSkipped() || HasFatalFailure())
            return;
        tree.Create();
        for (const char* f :
             {"c:\\xav\\log", "c:\\xav\\path\\tmp", "c:\\xav\\path\\kept", "c:\\xav\\path\\outbox",
              "c:\\xav\\security", "c:\\xav\\config", "c:\\results"})
            tree.makeFolder(f);
        // Both loggers are process singletons. They are closed and pointed at this tree's log
        // folder so that no earlier test's folder or open file carries over. Only CLogger is
        // reopened here; the audit log is left for the collector to open.
        for (CLogger* log : {static_cast<CLogger*>(CLogger::GetInstance()),
                             static_cast<CLogger*>(CAuditLog::GetInstance())}) {
            log->Close();
            log->setLogFolder("c:\\xav\\log");
        }
        // The "Test." prefix is the one logText() builds into the file name it reads.
        CLogger::GetInstance()->setPrefix("Test.");
        CLogger::GetInstance()->Open();
        CLogger::GetInstance()->setLoggingFlags(0xFF);

        // Cut to 40 characters so that site + ".aes" (44) stays within the 47 characters
        // ClientQueues allows for configured queue names.
        site = uniqueName("s").substr(0, 40);
        serverQueue = defineQueue("srv");
        CConfiguration& c = config();
        c.setPlainQueue(site.c_str());
        c.setAESKeyID(kKeyId.c_str());
        c.setServerCmdQueue(serverQueue.c_str());
        c.setResultsFolder("c:\\results");
        // The configuration is a singleton shared by every test. These fields are set explicitly
        // so that c:\results is the only destination and no acknowledgements are sent, whatever an
        // earlier test left there.
        c.setDiResultsFolder("");
        c.setBackupFolder("");
        for (int n = 1; n <= 4; ++n)
            c.setCopy2Folder(n, "");
        c.setPitAckState("no");
        c.setHL7AckState("no");
        c.setDataQueue("");
    }
    // The cleanup runs only when SetUp got as far as creating the tree and opening the logs.
    void TearDown() override {
        if (!IsSkipped()) {
            CAuditLog::GetInstance()->Close();
            CLogger::GetInstance()->Close();
            CLogger::GetInstance()->setLoggingFlags(0);
            tree.Remove();
        }
        QueueFixture::TearDown();
    }

    static CConfiguration& config() { return *CConfiguration::GetInstance(); }

    // Defines a queue of exactly this name and records it in owned, so that ownedCleanUp deletes
    // it after the test.
    std::string defineExactQueue(const std::string& name) {
        const kv::mq::MqResult r = admin().defineQueue(name, -1);
        EXPECT_TRUE(r.ok()) << name << ": " << r.text;
        owned.push_back(name);
        return name;
    }

    void put(const std::string& queue, const std::string& data, const std::string& identity = {}) {
        ASSERT_TRUE(kv::test::PutLabMessage(admin(), queue, data, identity)) << queue;
    }
    std::vector<std::string> takeAll(const std::string& queue) {
        return kv::test::TakeAll(admin(), queue);
    }

    // File name and content of every file in a suite folder.
    std::map<std::string, std::string> files(const std::string& folder) {
        // A std::map keeps the files sorted by name, and BadMessagesAreCountedLoggedAndKept relies
        // on that order.
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(tree.host(folder)))
            out[e.path().filename().string()] =
                tree.readFile(folder + "\\" + e.path().filename().string());
        return out;
    }

    std::string logText() {
        return tree.readFile("c:\\xav\\log\\Test." + CDateStamp::GetInstance()->DateText() +
                             ".txt");
    }
    std::string auditText() {
        return tree.readFile("c:\\xav\\log\\AuditLog." + CDateStamp::GetInstance()->DateText() +
                             ".txt");
    }
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    kv::test::ScratchTree tree;
    std::string site, serverQueue;
    std::vector<std::string> owned;

    // Called only from AESCollectorTest::TearDown; the PGP tests define no exact-named queues.
    void ownedCleanUp() {
        for (const auto& q : owned)
            admin().deleteQueue(q);
    }
};

class AESCollectorTest : public CollectorBrokerTest {
protected:
    void SetUp() override {
        CollectorBrokerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The AES queue is named after the site, the same name given to setPlainQueue.
        aesQueue = defineExactQueue(site + ".aes");
    }
    void TearDown() override {
        if (!IsSkipped())
            ownedCleanUp();
        CollectorBrokerTest::TearDown();
    }

    // One collection with the queue wrapper of the run; the console it wrote.
    int collect(std::string* console = nullptr) {
        // Each call builds a new queue wrapper and collector and returns the number of messages
        // taken.
        CMQSupport queue;
        CAESDataProcessing collector(queue);
        testing::internal::CaptureStdout();
        const int n = collector.CollectAndProcess(queue);
        const std::string out = testing::internal::GetCapturedStdout();
        if (console)
            *console = out;
        return n;
    }

    std::string aesQueue;
};

TEST_F(AESCollectorTest, BothKeyAttemptsFileTheirResultsAndAMismatchIsKept) {
    const std::string wrong = MakeAESMessage(kPlainB, "NOT-THE-KEY");
    // The identity "lab-0001.txt" travels with the first message; the other two have none.
    put(aesQueue, MakeAESMessage(kPlainA, site + kKeyId), "lab-0001.txt");
    put(aesQueue, MakeAESMessage(kPlainB, kKeyId));
    put(aesQueue, wrong);

    std::string console;
    // All three count, including the one that no key decrypts.
    EXPECT_EQ(collect(&console), 3);
    EXPECT_TRUE(takeAll(aesQueue).empty());

    // The temporary names end in the message's number.
    std::string made[3];
    for (int k = 0; k < 3; ++k) {
        std::smatch name;
        // The k-th message fetched has a temporary name ending in ".k". The captured name is kept
        // so the test can find that message's result or kept copy.
        const std::regex fetching("Fetching \\[(AES\\d{14}-\\d{5}\\." + std::to_string(k) +
                                  ")\\]\n");
        ASSERT_TRUE(std::regex_search(console, name, fetching)) << console;
        made[k] = name[1];
    }
    EXPECT_TRUE(Has(console, "Attempt 1 - Bad Hash Value\nHeader Dump\n"));
    EXPECT_TRUE(Has(console, "Attempt 2 - Bad Hash Value - no keys left to try\nHeader Dump\n"));

    // The identity names the first result; the second has the made name.
    const auto results = files("c:\\results");
    // Only two results are filed: the message with the wrong key produces no file in c:\results.
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(results.count("lab-0001.txt") ? results.at("lab-0001.txt") : "", kPlainA);
    EXPECT_EQ(results.count(made[1]) ? results.at(made[1]) : "", kPlainB);

    // The message no key fits is kept as it came, and only it.
    EXPECT_TRUE(files("c:\\xav\\path\\tmp").empty());
    const auto kept = files("c:\\xav\\path\\kept");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.begin()->first, made[2]);
    EXPECT_EQ(kept.begin()->second, wrong);

    const std::string log = logText();
    EXPECT_TRUE(Has(log, "|Info  |AES Decrypt success - Site Code Match\r\n"));
    EXPECT_TRUE(Has(log, "|Info  |AES Decrypt success - MD5 Hash match\r\n"));
    EXPECT_TRUE(Has(log, "|ERROR |AES Decrypt failure - Bad Hash Value\r\n"));
    EXPECT_TRUE(Has(log, "Message kept for recovery in [c:\\xav\\path\\kept\\" + made[2] + "]"));
}

// Results of many broker frames, one for each key attempt, then a small
// one: each is filed byte for byte, and nothing is left on the queue.
TEST_F(AESCollectorTest, LargeResultsAreFiledByteForByte) {
    // Just over 3 MiB, so the message spans many broker frames. The fill value i*31 + (i >> 9)
    // varies across the data; for example, i = 1 gives 31, and i = 512 gives 15873, whose low byte
    // is 1. Bytes that arrived out of order would therefore change the content.
    std::string large(3 * 1024 * 1024 + 9, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 31 + (i >> 9));
    // The second result drops the first 4096 bytes and gains a tail, so it differs from the first
    // in both length and content.
    std::string other = large.substr(4096) + "tail";
    put(aesQueue, MakeAESMessage(large, site + kKeyId), "large-1.dat");
    put(aesQueue, MakeAESMessage(other, kKeyId), "large-2.dat");
    put(aesQueue, MakeAESMessage(kPlainB, site + kKeyId), "small.txt");

    std::string console;
    EXPECT_EQ(collect(&console), 3);
    EXPECT_TRUE(takeAll(aesQueue).empty());
    EXPECT_TRUE(Has(console, "written   [" + std::to_string(large.size()) + "] bytes."));
    const auto results = files("c:\\results");
    ASSERT_EQ(results.size(), 3u);
    // Comparing with == in EXPECT_TRUE keeps gtest from printing megabytes of both values when
    // they differ.
    EXPECT_TRUE(results.at("large-1.dat") == large);
    EXPECT_TRUE(results.at("large-2.dat") == other) << "decrypted at the second attempt";
    EXPECT_EQ(results.at("small.txt"), kPlainB);
    EXPECT_TRUE(files("c:\\xav\\path\\tmp").empty());
    EXPECT_TRUE(Has(logText(), "|Info  |AES Decrypt success - MD5 Hash match\r\n"));
}

// Messages that cannot be whole results: none may crash the collector or
// make it read past the message, each is counted, logged and kept.
TEST_F(AESCollectorTest, BadMessagesAreCountedLoggedAndKept) {
    const std::string good = MakeAESMessage(kPlainA, site + kKeyId);
    std::string zeroLength = good;
    // Zeroing the first four bytes produces the "plaintext length of 0" case that the log checks
    // for.
    zeroLength.replace(0, 4, std::string(4, '\0'));
    AESHeader lower;
    lower.digest = kv::test::MD5Text(kPlainA);
    // The digest is lowered character by character, so only a collector that insists on upper-case
    // hex rejects it.
    for (char& c : lower.digest)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    AESHeader huge;
    // Declares a plaintext far longer than the message, near the 32-bit limit.
    huge.plainLength = 0xFFFFFFF0u;
    // The 43-byte cut is the "no complete header" case; dropping the last byte is the "shorter
    // than its header says" case.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no header", good.substr(0, 43)},
        {"cut body", good.substr(0, good.size() - 1)},
        {"zero length", zeroLength},
        {"huge length", MakeAESMessage(kPlainA, site + kKeyId, huge)},
        {"lower-case digest", MakeAESMessage(kPlainA, site + kKeyId, lower)},
        {"empty", ""},
    };
    for (const auto& c : cases)
        put(aesQueue, c.second);

    EXPECT_EQ(collect(), static_cast<int>(cases.size()));
    EXPECT_TRUE(takeAll(aesQueue).empty());
    EXPECT_TRUE(files("c:\\results").empty());
    const auto tmp = files("c:\\xav\\path\\kept");
    // The kept files are paired with the cases in map order. Among names that differ only in their
    // final ".k", ".10" would sort before ".2", so more than ten cases would break the pairing.
    ASSERT_EQ(tmp.size(), cases.size());
    auto kept = tmp.begin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(kept->second, c.second); // kept in the order taken, .0 to .5
        ++kept;
    }
    const std::string log = logText();
    EXPECT_TRUE(Has(log, "AES message of [43] bytes has no complete header"));
    EXPECT_TRUE(Has(log, "AES message with a plaintext length of 0"));
    EXPECT_TRUE(Has(log, "is shorter than its header says"));
}

TEST_F(AESCollectorTest, IdentityIsUsedOnlyAsAPlainNameInTheResultsFolder) {
    // An identity holding path parts must not steer the file out of c:\results.
    put(aesQueue, MakeAESMessage(kPlainA, site + kKeyId), "..\\..\\xav\\config\\evil.txt");
    EXPECT_EQ(collect(), 1);
    const auto results = files("c:\\results");
    ASSERT_EQ(results.size(), 1u);
    // The filed name contains no separator and no drive colon, and neither the config path nor the
    // drive root gains a file.
    EXPECT_EQ(results.begin()->first.find_first_of("\\/:"), std::string::npos);
    EXPECT_EQ(results.begin()->second, kPlainA);
    EXPECT_FALSE(tree.exists("c:\\xav\\config\\evil.txt"));
    EXPECT_FALSE(tree.exists("c:\\evil.txt"));
}

TEST_F(AESCollectorTest, RunOpensTheAuditLogAroundTheCollection) {
    put(aesQueue, MakeAESMessage(kPlainA, site + kKeyId), "lab-0002.dat");
    CMQSupport queue;
    CAESDataProcessing collector(queue);
    testing::internal::CaptureStdout();
    // Init, Run and CleanUp are called in that order, the order in which the collector is run.
    collector.Init();
    collector.Run();
    collector.CleanUp();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Has(console, "\nBegin Results Collection\n")) << console;
    EXPECT_TRUE(Has(console, "End of Results Collection.\n"));
    EXPECT_TRUE(Has(logText(), "|Vinfo |[1] Files collected.\r\n"));
    const std::string audit = auditText();
    // The audit text must open the log, record the download of lab-0002.dat, and end with LOG
    // CLOSED.
    EXPECT_TRUE(std::regex_search(
        audit,
        std::regex(
            R"(LOG OPEN\r\n(.*\r\n)*.*\|\|File Download: \[lab-0002\.dat\]\r\n(.*\r\n)*.*LOG CLOSED\r\n$)")))
        << audit;
    // After CleanUp the audit log singleton is closed again.
    EXPECT_FALSE(CAuditLog::GetInstance()->IsOpen());
}

class PGPCollectorTest : public CollectorBrokerTest {
protected:
    void SetUp() override {
        CollectorBrokerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        dataQueue = defineQueue("data");
        // The PGP collector reads the data queue name and the pass phrase from the configuration
        // singleton.
        config().setDataQueue(dataQueue.c_str());
        config().setPassPhrase(kPassPhrase);
        // The process's key rings, in this test's tree.
        CCrypto* crypto = CCrypto::GetInstance();
        // The collector's key rings live in this test's tree. The site key is generated into them
        // with the configured pass phrase, and its .key file in c:\xav\security is what the lab
        // side encrypts to.
        crypto->InitSubSystem("c:\\xav\\security\\pubring.pgp", "c:\\xav\\security\\secring.pgp");
        ASSERT_TRUE(crypto->getSubSystemStatus());
        crypto->KeyGen(site.c_str(), kPassPhrase);
        const char* id = crypto->getKeyID(site.c_str());
        ASSERT_NE(id, nullptr);
        siteKey = tree.host("c:\\xav\\security\\" + std::string(id) + ".key");
        // Another site's key, in rings the collector never sees.
        tree.makeFolder("c:\\other");
        // A separate CCrypto with its own rings supplies a key whose secret half the site rings
        // lack.
        CCrypto other("c:\\other\\pubring.pgp", "c:\\other\\secring.pgp");
        other.KeyGen("OTHER", "other pass phrase");
        const char* otherId = other.getKeyID("OTHER");
        ASSERT_NE(otherId, nullptr);
        otherKey = tree.host("c:\\xav\\security\\" + std::string(otherId) + ".key");
    }

    // Returns an empty string when the lab side fails to encrypt, and records that as a test
    // failure.
    std::string encrypt(const std::string& key, const std::string& plain) {
        std::string out, error;
        EXPECT_TRUE(lab.Encrypt(key, plain, out, &error)) << error;
        return out;
    }

    static constexpr const char* kPassPhrase = "1A2B-3C4D-5E6F-7A8B";
    kv::test::LabGnuPG lab;
    std::string dataQueue, siteKey, otherKey;
};

TEST_F(PGPCollectorTest, GoodResultsAreFiledFailuresReportedAndKept) {
    const std::string forOther = encrypt(otherKey, kPlainB);
    const std::string notPgp = "this was never encrypted";
    const std::string emptyPlain = encrypt(siteKey, "");
    // Five messages are put: two good ones, and three that must fail (another site's key, plain
    // text, and an empty plaintext).
    put(dataQueue, encrypt(siteKey, kPlainA), "lab-file-1.pgp");
    put(dataQueue, forOther, "lab-file-2.pgp");
    put(dataQueue, notPgp);
    put(dataQueue, emptyPlain);
    put(dataQueue, encrypt(siteKey, kPlainB));

    CPGPDataProcessing collector;
    testing::internal::CaptureStdout();
    collector.Init();
    collector.Run();
    collector.CleanUp();
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(takeAll(dataQueue).empty());
    // Both good results reach the results folder (the content is of no known
    // kind, so each keeps its temporary name).
    std::multiset<std::string> filed;
    // The results are compared by content alone because their temporary names cannot be predicted.
    for (const auto& [name, content] : files("c:\\results"))
        filed.insert(content);
    EXPECT_EQ(filed, (std::multiset<std::string>{kPlainA, kPlainB}));

    // Three failures, each reported to the server and kept as received.
    const auto reports = takeAll(serverQueue);
    // One FAILURE report reaches the server queue for each of the three bad messages.
    ASSERT_EQ(reports.size(), 3u);
    for (const auto& r : reports)
        EXPECT_TRUE(Has(r, "FAILURE")) << r;
    std::multiset<std::string> kept;
    for (const auto& [name, content] : files("c:\\xav\\path\\kept"))
        kept.insert(content);
    EXPECT_EQ(kept, (std::multiset<std::string>{forOther, notPgp, emptyPlain}));

    EXPECT_TRUE(Has(console, " **** PGP Decryption Failure! ****\n"));
    EXPECT_TRUE(Has(
        console, "Message [Decryption Failure]\n **** PGP Decrypt returned 0 length file ****\n"));
    const std::string log = logText();
    // The count of five includes the failed messages, not only the filed ones.
    EXPECT_TRUE(Has(log, "|Vinfo |[5] result files downloaded\r\n"));
    EXPECT_TRUE(Has(log, "|Vinfo |Org file [lab-file-2.pgp]\r\n"));
    EXPECT_TRUE(Has(log, "|ERROR |Zero length file encountered after decrypt.\r\n"));
    EXPECT_TRUE(Has(log, "|Vinfo |Using passphrase [********]\r\n"));
    // The pass phrase is logged only as asterisks and never in the clear.
    EXPECT_FALSE(Has(log, kPassPhrase));
    EXPECT_TRUE(Has(auditText(), "LOG CLOSED"));
}

TEST_F(PGPCollectorTest, EmptyDataQueueTakesNothing) {
    CMQSupport queue;
    CPGPDataProcessing collector;
    // The data queue holds nothing, so the loop logs that it has no more data and returns 0.
    EXPECT_EQ(collector.CollectAndProcess(queue), 0);
    const std::string log = logText();
    EXPECT_TRUE(Has(log, "|Info  |Begin MQ collection loop\r\n"));
    EXPECT_TRUE(Has(log, "|Vinfo |Scanning queue [" + dataQueue + "] for data\r\n"));
    EXPECT_TRUE(Has(log, "|Info  |No more data\r\n"));
    // With the queue name blanked, the collector logs an error and still returns 0. SetUp sets the
    // name again for the next test.
    config().setDataQueue("");
    EXPECT_EQ(collector.CollectAndProcess(queue), 0);
    EXPECT_TRUE(Has(logText(), "|ERROR |Queue Name not defined!\r\n"));
}

} // namespace
