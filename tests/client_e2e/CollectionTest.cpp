// One run of the built Kavren collects the site's results made the way the
// laboratory makes them (AES messages, or PGP files that GnuPG encrypted to
// the key the site's rings exported) and files and audits them.
#include "tests/lab/LabMessages.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/QueueFixture.h"
#include "tests/support/TempDriveTree.h"

#include "common/Configuration.h"
#include "common/Crypto.h"
#include "common/DateStamp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace {

using kv::test::MakeAESMessage;
using kv::test::MakePitResult;
using kv::test::ProgramOutcome;

// Each test writes a client configuration, puts messages made the laboratory's way on the broker,
// runs Kavren once, and checks where the results were filed and what the logs and audit log say.
class CollectionTest : public kv::test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The configuration report goes to fixed queue names.
        useOwnVirtualHost();
        for (const char* fixed : {"dnv_html_configs", "dnv_xml_configs"})
            admin().defineQueue(fixed);
        tree.Create();
        for (const char* f : {"c:\\results", "c:\\copy1", "c:\\copy2", "c:\\backup",
                              "c:\\xav\\config", "c:\\xav\\log", "c:\\xav\\security"})
            tree.makeFolder(f);
        // The unique site name is cut to at most 30 characters.
        site = uniqueName("S").substr(0, 30);
        serverQueue = defineQueue("srv");
        authQueue = defineQueue("auth");
    }
    void TearDown() override {
        if (!IsSkipped())
            tree.Remove();
        QueueFixture::TearDown();
    }

    // Results go to the results folder, two copy folders and a backup folder. adjust runs last, so
    // a test can add its key settings.
    void WriteConfig(const std::function<void(CConfiguration&)>& adjust) {
        CConfiguration c(CConfiguration::Build::Client);
        c.setPlainQueue(site.c_str());
        c.setAuthQueue(authQueue.c_str());
        c.setServerCmdQueue(serverQueue.c_str());
        c.setResultsFolder("c:\\results");
        c.setCopy2Folder(1, "c:\\copy1");
        c.setCopy2Folder(2, "c:\\copy2");
        c.setBackupFolder("c:\\backup");
        c.setPitAckState("no");
        c.setIP("127.0.0.1");
        c.setIP2("127.0.0.1");
        c.setDebugOptions(0xFF);
        adjust(c);
        c.write();
    }

    // Reads today's log with this prefix, such as "Kavren." or "AuditLog.".
    std::string Today(const std::string& prefix) {
        return tree.readFile("c:\\xav\\log\\" + prefix + CDateStamp::GetInstance()->DateText() +
                             ".txt");
    }

    // The result of a PIT file with this run number, in every place it is
    // filed.
    void ExpectFiled(const std::string& run, const std::string& pit) {
        // The file is expected under the same name, path plus the run number plus .pit, in all
        // four folders, including c:\xav\path\old.
        const std::string name = "path" + run + ".pit";
        for (const char* folder : {"c:\\results", "c:\\copy1", "c:\\copy2", "c:\\xav\\path\\old"}) {
            SCOPED_TRACE(std::string(folder) + "\\" + name);
            std::string filed = tree.readFile(std::string(folder) + "\\" + name);
            // Filed with CR LF line ends, which may add one at the end.
            filed.erase(std::remove(filed.begin(), filed.end(), '\r'), filed.end());
            // All CRs are removed before the compare, so "A\r\nB" becomes "A\nB" and matches pit
            // or pit plus one "\n".
            EXPECT_TRUE(filed == pit || filed == pit + "\n") << filed.substr(0, 200);
        }
    }

    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    kv::test::ScratchTree tree;
    std::string site, serverQueue, authQueue;
};

TEST_F(CollectionTest, AESResultsAreFiledAndAuditedInOneRun) {
    const std::string keyId = "AK";
    // The key id is "AK". The messages below are encrypted with the site plus "AK", with an
    // unrelated key, and with "AK" alone.
    WriteConfig([&](CConfiguration& c) { c.setAESKeyID(keyId.c_str()); });
    const std::string aesQueue = site + ".aes";
    ASSERT_TRUE(admin().defineQueue(aesQueue, -1).ok());

    const std::string first = MakePitResult("1234", site, 10 * 1024);
    const std::string second = MakePitResult("1235", site);
    const std::string unreadable = MakeAESMessage(second, "SOME OTHER KEY");
    ASSERT_TRUE(kv::test::PutLabMessage(admin(), aesQueue, MakeAESMessage(first, site + keyId),
                                        "R1234.pit"));
    ASSERT_TRUE(kv::test::PutLabMessage(admin(), aesQueue, unreadable));
    ASSERT_TRUE(kv::test::PutLabMessage(admin(), aesQueue, MakeAESMessage(second, keyId)));

    // All three messages are collected and the queue ends empty. The one no key fits is kept but
    // not filed.
    const ProgramOutcome run = kv::test::RunProgram("Kavren", {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(
        Has(run.output, "Data Present [3] messages to collect.\n\nBegin Results Collection\n"))
        << run.output;
    EXPECT_TRUE(Has(run.output, "End of Results Collection.\nEnd AES Data check.\n"));
    EXPECT_TRUE(kv::test::TakeAll(admin(), aesQueue).empty());

    ExpectFiled("1234", first);
    ExpectFiled("1235", second);
    // The message no key fits is kept as it came, in the kept folder.
    bool kept = false;
    // The kept file's name is not known beforehand, so each file in the folder is compared with
    // the unreadable message.
    for (const auto& e : std::filesystem::directory_iterator(tree.host("c:\\xav\\path\\kept")))
        kept = kept ||
               tree.readFile("c:\\xav\\path\\kept\\" + e.path().filename().string()) == unreadable;
    EXPECT_TRUE(kept);

    const std::string log = Today("Kavren.");
    // The count of 3 includes the message that could not be decrypted.
    EXPECT_TRUE(Has(log, "|Vinfo |[3] Files collected.\r\n"));
    EXPECT_TRUE(Has(log, "|ERROR |AES Decrypt failure - Bad Hash Value\r\n"));
    const std::string audit = Today("AuditLog.");
    // In a std::regex "." does not match CR or LF, so the record for 1234 must be on the line
    // right after the site's extract line.
    EXPECT_TRUE(std::regex_search(audit, std::regex(R"(\|\|Path\. extract for site: )" + site +
                                                    R"(\r\n.*\|\|PATH RUN RECORD    1234 )")))
        << audit;
    EXPECT_TRUE(Has(audit, "||PATH RUN RECORD    1235 "));
    EXPECT_TRUE(Has(audit, "|INFO  |LOG CLOSED\r\n"));
}

TEST_F(CollectionTest, PGPResultsFromGnuPGAreFiledAndAuditedInOneRun) {
    const char* passPhrase = "0F1E-2D3C-4B5A-6978";
    std::string keyId;
    {
        // The site's key as its own rings make it, exported for the laboratory.
        CCrypto crypto("c:\\xav\\security\\pubring.pgp", "c:\\xav\\security\\secring.pgp");
        crypto.KeyGen(site.c_str(), passPhrase);
        const char* id = crypto.getKeyID(site.c_str());
        ASSERT_NE(id, nullptr);
        keyId = id;
    }
    // The key file is found through the key id returned for the site.
    const std::string keyFile = tree.host("c:\\xav\\security\\" + keyId + ".key");
    const std::string dataQueue = defineQueue("data");
    WriteConfig([&](CConfiguration& c) {
        c.setDataQueue(dataQueue.c_str());
        c.setPassPhrase(passPhrase);
        c.setKeyID(keyId.c_str());
    });

    kv::test::LabGnuPG lab;
    const std::string first = MakePitResult("2001", site, 10 * 1024);
    const std::string second = MakePitResult("2002", site);
    // Each PIT result is encrypted with GnuPG to that key file and put on the data queue under its
    // own message name.
    for (const auto& [pit, name] :
         {std::pair{first, "R2001.pgp"}, std::pair{second, "R2002.pgp"}}) {
        std::string encrypted, error;
        ASSERT_TRUE(lab.Encrypt(keyFile, pit, encrypted, &error)) << error;
        ASSERT_TRUE(kv::test::PutLabMessage(admin(), dataQueue, encrypted, name));
    }

    const ProgramOutcome run = kv::test::RunProgram("Kavren", {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "PGP Data Present [2] messages to collect.\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "File Downloaded: "));
    EXPECT_TRUE(kv::test::TakeAll(admin(), dataQueue).empty());
    ExpectFiled("2001", first);
    ExpectFiled("2002", second);

    const std::string log = Today("Kavren.");
    EXPECT_TRUE(Has(log, "|Vinfo |[2] result files downloaded\r\n"));
    // The pass phrase set in the configuration must never appear in the log.
    EXPECT_FALSE(Has(log, passPhrase));
    // A run that went as it should leaves no error line.
    EXPECT_FALSE(Has(log, "|ERROR |")) << log;
    const std::string audit = Today("AuditLog.");
    EXPECT_TRUE(Has(audit, "||PATH RUN RECORD    2001 ")) << audit;
    EXPECT_TRUE(Has(audit, "||PATH RUN RECORD    2002 "));
    // Nothing about a failed decryption reached the server.
    for (const auto& m : kv::test::TakeAll(admin(), serverQueue))
        EXPECT_FALSE(Has(m, "FAILURE")) << m;
}

} // namespace
