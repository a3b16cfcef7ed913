// A whole collection of an AES site, installed and started as RunNow.bat
// starts it: PIT results plain, for diagnostic imaging and with embedded
// data, an HL7 ORU batch and an ORR, with copy folders, backups and the
// practice system's trays; what is filed where and what goes back on which
// queue.
#include "tests/collection/InstalledSite.h"
#include "tests/lab/LabMessages.h"

#include "common/Configuration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using kv::test::HL7Batch;
using kv::test::MakeAESMessage;
using kv::test::PitSpec;

class AesSiteTest : public kv::test::InstalledSite {
protected:
    PitSpec Pit(const std::string& run, const std::string& router) {
        PitSpec spec;
        spec.run = run;
        spec.site = site;
        spec.router = router;
        return spec;
    }
};

TEST_F(AesSiteTest, ResultsAreFiledRoutedAndAcknowledgedAndTheTraysUploaded) {
    const std::string keyId = "K7";
    Configure([&](CConfiguration& c) {
        c.setAESKeyID(keyId);
        c.setCopy2Folder(1, "c:\\copy1");
        c.setCopy2Folder(2, "c:\\copy2");
        c.setBackupFolder("c:\\backup");
        c.setDiResultsFolder("c:\\di");
    });
    for (const char* f : {"c:\\copy1", "c:\\copy2", "c:\\backup", "c:\\di", "c:\\results\\scans"})
        tree.makeFolder(f);

    const PitSpec plain = Pit("1234", "");
    const PitSpec di = Pit("1235", "DI");
    PitSpec embedded = Pit("1236", "ED");
    // One file for a folder below the results folder, one that asks for a
    // folder outside the result folders and lands in the results folder.
    const std::string scan = std::string("scan\0bytes\xff", 11);
    embedded.embedded.push_back({"scan.bin", "scans", scan});
    embedded.embedded.push_back({"evil.dll", "c:\\xav\\bin\\dll", "not a library"});
    HL7Batch oru;
    oru.sequence = "42";
    oru.patients = {"SMITH^JOHN^ALBERT^JR^DR", "JONES^MARY", "BROWN^ALAN"};
    const std::string hl7 = kv::test::MakeHL7Batch(oru);
    const std::string orr = kv::test::MakeHL7Orr("43", "O43");
    // The first key attempt is site and key id, the second the key id alone.
    PutResult(aesQueue, MakeAESMessage(kv::test::MakePit(plain), site + keyId), "R1234.pit");
    PutResult(aesQueue, MakeAESMessage(kv::test::MakePit(di), keyId));
    PutResult(aesQueue, MakeAESMessage(kv::test::MakePit(embedded), site + keyId));
    PutResult(aesQueue, MakeAESMessage(hl7, site + keyId));
    PutResult(aesQueue, MakeAESMessage(orr, site + keyId));
    // The practice system's outgoing order and acknowledgement, and a reply
    // for its in-tray.
    tree.writeFile("c:\\xav\\xfer\\outtray\\o1.orm", "ORC|NW|1\r");
    tree.writeFile("c:\\xav\\xfer\\outtray\\a1.ack", "MSA|AA|PMS1\r");
    tree.writeFile("c:\\xav\\xfer\\orm_ack\\r1.orr", "ORR reply");
    tree.makeFolder("c:\\xav\\xfer\\intray");

    const kv::test::ProgramOutcome run = RunNow();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "Data Present [5] messages to collect.\n")) << run.output;
    EXPECT_EQ(Depth(aesQueue), 0);

    // Plain PIT and HL7: backup, both copies and the results folder.
    for (const char* folder : {"c:\\results", "c:\\copy1", "c:\\copy2", "c:\\xav\\path\\old"}) {
        SCOPED_TRACE(folder);
        const std::string f = folder;
        EXPECT_EQ(FiledPit(f + "\\path1234.pit"), kv::test::MakePit(plain));
        EXPECT_EQ(tree.readFile(f + "\\hl7_42.oru"), hl7);
        EXPECT_EQ(tree.readFile(f + "\\hl7_43.orr"), orr);
        EXPECT_FALSE(tree.exists(f + "\\path1236.pit"));
    }
    // Diagnostic imaging: the DI folder instead of the results folder.
    EXPECT_EQ(FiledPit("c:\\di\\di1235.pit"), kv::test::MakePit(di));
    EXPECT_TRUE(tree.exists("c:\\copy1\\path1235.pit"));
    EXPECT_FALSE(tree.exists("c:\\results\\path1235.pit"));
    // Embedded data: unpacked, the PIT file itself not filed.
    EXPECT_EQ(tree.readFile("c:\\results\\scans\\scan.bin"), scan);
    EXPECT_EQ(tree.readFile("c:\\results\\evil.dll"), "not a library");
    EXPECT_FALSE(tree.exists("c:\\xav\\bin\\dll\\evil.dll"));

    // Signed PIT acknowledgements for the two filed PIT files; the plain
    // one to the laboratory for the ordinary file alone.
    EXPECT_EQ(Replies(serverQueue),
              (std::vector<std::string>{
                  "RequestUpgrade site=DnvSite1", "Acknowledgement site=DnvSite1 type=PIT run=1234",
                  "Acknowledgement site=DnvSite1 type=PIT run=1235", "RequestPubKey"}))
        << run.output;
    EXPECT_EQ(Replies(cmdQueue), std::vector<std::string>{"HL7AckUploads site=DnvSite1 count=1"});
    EXPECT_EQ(Replies(labAckQueue), std::vector<std::string>{"PIT ack DnvSite|1234"});
    // One MSA reply per ORU message, none for the ORR, then the practice
    // system's own acknowledgement.
    EXPECT_EQ(Replies(hl7AckQueue),
              (std::vector<std::string>{"MSA|AA|C42-1 from DnvSite1", "MSA|AA|C42-2 from DnvSite1",
                                        "MSA|AA|C42-3 from DnvSite1", "MSA|AA|PMS1 (12 bytes)"}));
    EXPECT_EQ(drain(ordersQueue), std::vector<std::string>{"ORC|NW|1\r"});
    EXPECT_EQ(tree.readFile("c:\\xav\\xfer\\intray\\r1.orr"), "ORR reply");
    const auto auth = Replies(authQueue);
    ASSERT_EQ(auth.size(), 2u);
    EXPECT_EQ(auth[0], "LoginRequest site=DnvSite1");
    EXPECT_TRUE(auth[1].starts_with("LogoutRequest site=DnvSite1 duration=")) << auth[1];

    const std::string audit = TodaysLog("AuditLog.");
    for (const char* line :
         {"||Diagnostic Imaging PIT File!\r\n", "||Embedded Data File [scan.bin]\r\n",
          "||LAB0000001 10000 SMITH JOHN ALBERT\r\n", "||LAB0000001 10002 BROWN ALAN\r\n",
          "||Count of Patients: 3\r\n"})
        EXPECT_TRUE(Has(audit, line)) << line;
    EXPECT_TRUE(Has(TodaysLog(), "|Vinfo |[5] Files collected.\r\n"));
}

// Results the laboratory publishes while the client collects are taken by
// the same collection: it ends when the queue gives no more, not at the
// depth it read before it began. The first result is large, so the run is
// still filing it when the others arrive.
TEST_F(AesSiteTest, ResultsThatArriveDuringTheCollectionAreTakenByIt) {
    const std::string keyId = "K7";
    Configure([&](CConfiguration& c) { c.setAESKeyID(keyId); });
    PitSpec large = Pit("2000", "");
    large.size = 8u << 20;
    PutResult(aesQueue, MakeAESMessage(kv::test::MakePit(large), site + keyId));

    kv::test::ProgramOutcome run;
    std::atomic<bool> ended{false};
    std::thread client([&] {
        run = RunNow();
        ended = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && Depth(aesQueue) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const char* runNumber : {"2001", "2002", "2003"})
        PutResult(aesQueue, MakeAESMessage(kv::test::MakePit(Pit(runNumber, "")), site + keyId));
    const bool arrivedDuringTheRun = !ended;
    client.join();

    ASSERT_TRUE(arrivedDuringTheRun) << "the run ended before the results arrived";
    EXPECT_TRUE(Has(run.output, "Data Present [1] messages to collect.\n")) << run.output;
    EXPECT_EQ(Depth(aesQueue), 0) << run.output;
    for (const char* name : {"path2000.pit", "path2001.pit", "path2002.pit", "path2003.pit"})
        EXPECT_TRUE(tree.exists(std::string("c:\\results\\") + name)) << name;
}

// A message that cannot be decrypted is kept in a folder of its own and
// said once, where it is kept; later starts do not report it again.
TEST_F(AesSiteTest, AMessageThatCannotBeDecryptedIsKeptAndSaidOnce) {
    const std::string keyId = "K7";
    Configure([&](CConfiguration& c) { c.setAESKeyID(keyId); });
    const std::string undecryptable = MakeAESMessage(kv::test::MakePit(Pit("3000", "")), "other");
    PutResult(aesQueue, undecryptable);
    PutResult(aesQueue, MakeAESMessage(kv::test::MakePit(Pit("3001", "")), site + keyId));
    std::string output;
    for (int n = 0; n < 3; ++n) {
        const kv::test::ProgramOutcome run = RunNow();
        EXPECT_EQ(Depth(aesQueue), 0) << run.output;
        output += run.output;
    }
    EXPECT_TRUE(tree.exists("c:\\results\\path3001.pit"));
    const std::string log = TodaysLog();
    const auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(log, "Message kept for recovery in [c:\\xav\\path\\kept\\AES"), 1u) << log;
    EXPECT_EQ(count(output, "Message kept for recovery in [c:\\xav\\path\\kept\\AES"), 1u)
        << output;
    EXPECT_EQ(count(log, "was left by an earlier run"), 0u);
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(tree.host("c:\\xav\\path\\kept")))
        kept.push_back(tree.readFile("c:\\xav\\path\\kept\\" + e.path().filename().string()));
    EXPECT_EQ(kept, std::vector<std::string>{undecryptable});
    EXPECT_TRUE(std::filesystem::is_empty(tree.host("c:\\xav\\path\\tmp")));
}

} // namespace
