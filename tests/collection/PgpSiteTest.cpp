// A PGP site installed and started as RunNow.bat starts it: the first run
// makes the site's key and uploads it; the laboratory encrypts to the key
// it received, and the day's second run files the results without another
// configuration report.
#include "tests/collection/InstalledSite.h"
#include "tests/lab/LabMessages.h"

#include "common/Configuration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

namespace {

class PgpSiteTest : public kv::test::InstalledSite {};

// The size in bits of the primary key in an exported key file, as GnuPG
// reads it; empty when it cannot.
std::string KeySize(const kv::test::LabGnuPG& gnupg, const std::string& keyFile) {
    const std::string command = "gpg --batch --no-tty --homedir '" + gnupg.home() +
                                "' --with-colons --show-keys '" + keyFile + "' 2>/dev/null";
    std::string listing;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            listing += buffer;
        ::pclose(pipe);
    }
    std::smatch match;
    return std::regex_search(listing, match, std::regex("(^|\n)pub:[^:]*:([0-9]+):"))
               ? match[2].str()
               : std::string();
}

TEST_F(PgpSiteTest, FirstRunMakesTheKeyAndTheSecondFilesResultsEncryptedToIt) {
    const std::string dataQueue = site + ".data";
    ASSERT_TRUE(admin().defineQueue(dataQueue).ok());
    Configure([&](CConfiguration& c) { c.setDataQueue(dataQueue); });

    kv::test::ProgramOutcome run = RunNow();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* line :
         {"Message [PGP KEY GEN]\n", "Entropy needed to key gen for RSA 3072 key is: 128\n",
          "Message [KEY UPLOADED]\n", "Message [KEY UPGRADE PERFORMED]\n"})
        EXPECT_TRUE(Has(run.output, line)) << line << run.output;
    const auto key = drain(keyQueue);
    ASSERT_EQ(key.size(), 1u);
    const auto server = Replies(serverQueue);
    ASSERT_GE(server.size(), 2u);
    EXPECT_EQ(server[0], "KeyID site=DnvSite1");
    EXPECT_TRUE(std::regex_match(server[1], std::regex("KeyUpgrade site=DnvSite1 keyID=\\S+")))
        << server[1];
    // The first run of the day reports the configuration.
    EXPECT_EQ(Depth(htmlReports), 1);
    EXPECT_EQ(drain(xmlReports).size(), 1u);
    drain(htmlReports);
    // The new pass phrase is nowhere in the log.
    EXPECT_FALSE(std::regex_search(TodaysLog(), std::regex("[0-9A-F]{4}(-[0-9A-F]{4}){3}")));

    // The laboratory encrypts to the key that reached it, with either of the
    // current OpenPGP tools: both hold keys to today's policy.
    const std::string keyFile = tree.scratch() + "/received.key";
    std::ofstream(keyFile, std::ios::binary) << key[0];
    kv::test::LabGnuPG gnupg;
    EXPECT_EQ(KeySize(gnupg, keyFile), "3072");
    kv::test::LabSequoia sequoia;
    const std::string pit = kv::test::MakePitResult("3001", site);
    const std::string pitFromSequoia = kv::test::MakePitResult("3002", site);
    kv::test::HL7Batch batch;
    batch.sequence = "7";
    const std::string hl7 = kv::test::MakeHL7Batch(batch);
    for (const std::string& plain : {pit, hl7}) {
        std::string encrypted, error;
        ASSERT_TRUE(gnupg.Encrypt(keyFile, plain, encrypted, &error)) << error;
        PutResult(dataQueue, encrypted);
    }
    {
        std::string encrypted, error;
        ASSERT_TRUE(sequoia.Encrypt(keyFile, pitFromSequoia, encrypted, &error)) << error;
        PutResult(dataQueue, encrypted);
    }

    run = RunNow();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "PGP Data Present [3] messages to collect.\n")) << run.output;
    EXPECT_FALSE(Has(run.output, "PGP KEY GEN"));
    EXPECT_FALSE(Has(run.output, "Upload system configuration"));
    EXPECT_EQ(FiledPit("c:\\results\\path3001.pit"), pit);
    EXPECT_EQ(FiledPit("c:\\results\\path3002.pit"), pitFromSequoia);
    EXPECT_EQ(tree.readFile("c:\\results\\hl7_7.oru"), hl7);
    EXPECT_EQ(Replies(hl7AckQueue), std::vector<std::string>{"MSA|AA|C7-1 from DnvSite1"});
    EXPECT_EQ(Depth(dataQueue), 0);
    EXPECT_EQ(Depth(keyQueue), 0);
    EXPECT_EQ(Depth(htmlReports), 0);
    EXPECT_EQ(Depth(xmlReports), 0);
    // Runs that went as they should leave no error line.
    const std::string log = TodaysLog();
    EXPECT_EQ(log.find("|ERROR |"), std::string::npos) << log;
}

} // namespace
