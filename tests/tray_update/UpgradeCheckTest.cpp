// The self-upgrade against a local HTTPS server whose certificates come
// from a test certificate authority that only the UpdateCABundle setting
// makes trusted.

#include "tray/UpgradeCheck.h"

#include "common/DateStamp.h"
#include "platform/registry/RegKey.h"
#include "tests/support/TempDriveTree.h"
#include "tests/tray_update/HttpsTestServer.h"
#include "tray/Log.h"
#include "tray/UpdaterStart.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <memory>

namespace {

using kv::test::HttpsTestServer;
using kv::test::TestAuthority;

const char* const kMarker = "c:\\xav\\upgrade\\do_upgrade";
const char* const kUpdater = "c:\\xav\\temp\\kavren_update.exe";
const char* const kUser = "practice-7781";
const char* const kPassword = "s3cret-Upd8!pw";
const std::string kUpdate = "#!/bin/sh\necho updater\n";

struct RecordingStarter : IUpdaterStarter {
    struct Call {
        std::string program;
        std::vector<std::string> arguments;
        std::string folder;
        bool minimised;
    };
    std::vector<Call> calls;
    bool succeed = true;
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& folder, bool minimised) override {
        calls.push_back({program, arguments, folder, minimised});
        return succeed;
    }
};

std::string Base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

class UpgradeCheckTest : public kv::test::TempDriveTree {
protected:
    static void SetUpTestSuite() { s_authority = std::make_unique<TestAuthority>("Kavren test CA"); }
    static void TearDownTestSuite() { s_authority.reset(); }

    void SetUp() override {
        TempDriveTree::SetUp();
        for (const char* folder : {"c:\\xav\\log", "c:\\xav\\upgrade", "c:\\xav\\temp",
                                   "c:\\xav\\bin", "c:\\xav\\security"})
            makeFolder(folder);
        writeFile("c:\\xav\\config\\KavrenConfig.xml",
                  "<?xml version=\"1.0\"?>\n<Kavren><ClientQueues site=\"GP0042\"/></Kavren>\n");
        writeFile("c:\\xav\\security\\update-ca.pem", s_authority->CertificatePem());
        writeFile(kMarker, "placeholder");

        m_log = CLog::GetInstance();
        CLog::SelectBuild(CLog::Build::Current);
        m_log->Close();
        m_log->SetPrefix("UpdateTest.");
        m_log->Open();
        m_log->SetDebugOptions(0xFF);

        StartServer(s_authority->Issue("DNS:localhost,IP:127.0.0.1"));
        SetSetting("UpdateServer", "localhost:" + std::to_string(m_server->Port()));
        SetSetting("UpdateUser", kUser);
        SetSetting("UpdatePassword", kPassword);
        SetSetting("UpdateCABundle", "c:\\xav\\security\\update-ca.pem");
    }
    void TearDown() override {
        m_server.reset();
        m_log->Close();
        m_log->ClearDebugOption(m_log->GetDebugOptions());
        TempDriveTree::TearDown();
    }

    void StartServer(const kv::test::PemPair& identity) {
        m_server.reset();
        m_server = std::make_unique<HttpsTestServer>(identity);
    }
    static void SetSetting(const std::string& name, const std::string& value) {
        kv::registry::CRegKey key;
        ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        ASSERT_TRUE(key.SetString(name, value).ok());
    }
    void OfferUpdate(const std::string& checksum, const std::string& extra = {}) {
        m_manifest = "# test manifest\r\ncurrentversion = 9.1.0\r\nenabled = true\r\n"
                     "updatefile = files/update.bin\r\nupdateoptions = -quiet  -log\r\n"
                     "checksum = " + checksum + "\r\n" + extra;
        m_server->Answer("/kavren/version.manifest", {200, m_manifest});
        m_server->Answer("/kavren/files/update.bin", {200, kUpdate});
    }
    bool Check(RecordingStarter& starter) {
        CUpgradeCheckOptions options;
        options.pause = std::chrono::milliseconds(0);
        options.limits.connectSeconds = 10;
        options.limits.totalSeconds = 60;
        options.runMinimised = [] { return true; };
        CUpgradeCheck check(*m_log, starter, options);
        return check.CheckForUpgrades();
    }
    std::string LogText() const {
        return readFile("c:\\xav\\log\\UpdateTest." + CDateStamp::GetInstance()->DateText() +
                        ".txt");
    }
    bool Logged(const std::string& line) const {
        return LogText().find("|" + line + "\r\n") != std::string::npos;
    }
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const auto& r : m_server->Requests())
            targets.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
        return targets;
    }
    // No password, no user name in the log or in any URL the server saw.
    void ExpectAccountKeptSecret() const {
        const std::string log = LogText();
        EXPECT_EQ(log.find(kPassword), std::string::npos);
        EXPECT_EQ(log.find(kUser), std::string::npos);
        for (const auto& r : m_server->Requests()) {
            EXPECT_EQ(r.target.find(kPassword), std::string::npos) << r.target;
            EXPECT_EQ(r.target.find(kUser), std::string::npos) << r.target;
        }
    }

    static inline std::unique_ptr<TestAuthority> s_authority;
    std::unique_ptr<HttpsTestServer> m_server;
    CLog* m_log = nullptr;
    std::string m_manifest;
};

TEST_F(UpgradeCheckTest, OfferedUpdateIsCheckedStoredStartedAndReported) {
    OfferUpdate(Md5HexDigest(kUpdate));
    RecordingStarter starter;
    EXPECT_TRUE(Check(starter));

    EXPECT_FALSE(exists(kMarker));
    EXPECT_EQ(readFile(kUpdater), kUpdate);
    struct stat info {};
    ASSERT_EQ(stat(host(kUpdater).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0007, 0u) << "nothing for other accounts";
    EXPECT_NE(info.st_mode & 0100, 0u) << "the suite may run it";

    ASSERT_EQ(starter.calls.size(), 1u);
    EXPECT_EQ(starter.calls[0].program, kUpdater);
    EXPECT_EQ(starter.calls[0].arguments, std::vector<std::string>{"-quiet-log"});
    EXPECT_EQ(starter.calls[0].folder, "c:\\xav\\bin");
    EXPECT_TRUE(starter.calls[0].minimised);

    EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /kavren/version.manifest",
                                                   "GET /kavren/files/update.bin",
                                                   "PUT /kavren/incoming/GP0042_Upgrading.txt"}));
    const auto requests = m_server->Requests();
    EXPECT_EQ(requests.back().body, "UpgradeAndDie");
    const std::string query = requests[0].target.substr(requests[0].target.find('?') + 1);
    EXPECT_EQ(query.find_first_not_of("-0123456789"), std::string::npos) << query;
    for (const auto& r : requests)
        EXPECT_EQ(r.authorization, "Basic " + Base64(std::string(kUser) + ":" + kPassword));

    EXPECT_TRUE(Logged("Upgrade manifest size is " + std::to_string(m_manifest.size())));
    EXPECT_TRUE(Logged("Upgrade available, installed version is '9.0.18', upgrade version is "
                       "'9.1.0'"));
    EXPECT_TRUE(Logged("CMainFrame::UpgradeAndDie()"));
    EXPECT_TRUE(Logged("Ready to exit"));
    EXPECT_TRUE(Logged("Upgrading...."));
    ExpectAccountKeptSecret();
}

} // namespace
