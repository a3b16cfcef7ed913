// The self-upgrade against a local HTTPS server whose certificates come
// from a test certificate authority that only the UpdateCABundle setting
// makes trusted.

#include "tray/UpgradeCheck.h"

#include "common/DateStamp.h"
#include "platform/registry/RegKey.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/TempDriveTree.h"
#include "tests/tray_update/HttpsTestServer.h"
#include "tray/Log.h"
#include "tray/StartGate.h"
#include "tray/UpdaterStart.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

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
    static void SetUpTestSuite() {
        s_authority = std::make_unique<TestAuthority>("Kavren test CA");
    }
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
                     "checksum = " +
                     checksum + "\r\n" + extra;
        m_server->Answer("/kavren/version.manifest", {200, m_manifest});
        m_server->Answer("/kavren/files/update.bin", {200, kUpdate});
    }
    static CUpgradeCheckOptions Options() {
        CUpgradeCheckOptions options;
        options.pause = std::chrono::milliseconds(0);
        options.limits.connectSeconds = 10;
        options.limits.totalSeconds = 60;
        options.runMinimised = [] { return true; };
        return options;
    }
    bool Check(RecordingStarter& starter, const CUpgradeCheckOptions& options = Options()) {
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

    // The tree as an installation has it for the practice's desktop user,
    // who runs the check as a member of the suite's group: the temporary
    // folder shared with the group (sticky), the upgrade folder and the
    // settings only readable.
    void ShareWithDesktopUser() {
        m_group.emplace();
        ASSERT_EQ(::chown(host("c:\\xav\\temp").c_str(), 0, kv::test::kTestSuiteGroup), 0);
        ASSERT_EQ(::chmod(host("c:\\xav\\temp").c_str(), 01770), 0);
        ASSERT_EQ(::chmod(host("c:\\xav\\upgrade").c_str(), 0755), 0);
        for (const char* file :
             {"c:\\xav\\config\\KavrenConfig.xml", "c:\\xav\\security\\update-ca.pem", kMarker})
            ASSERT_EQ(::chmod(host(file).c_str(), 0644), 0);
        for (const char* folder : {"c:\\xav\\config", "c:\\xav\\security", "c:\\xav\\bin"})
            ASSERT_EQ(::chmod(host(folder).c_str(), 0755), 0);
        kv::test::OtherAccount::OpenPathTo(host("c:\\xav\\temp"));
        // The settings store was made before the test named its suite group.
        const std::string state = std::getenv("KAVREN_STATE");
        for (const auto& entry : std::filesystem::directory_iterator(state))
            ASSERT_EQ(::chown(entry.path().c_str(), 0, kv::test::kTestSuiteGroup), 0);
        ASSERT_EQ(::chown(state.c_str(), 0, kv::test::kTestSuiteGroup), 0);
        kv::test::OtherAccount::OpenPathTo(state);
    }
    // How many times the desktop user's check started the updater, plus 10
    // when it answered that it did.
    int CheckAsDesktopUser() {
        return kv::test::OtherAccount::Run(
            [&] {
                RecordingStarter starter;
                const bool started = Check(starter);
                return static_cast<int>(starter.calls.size()) + (started ? 10 : 0);
            },
            kv::test::kTestSuiteGroup);
    }

    static inline std::unique_ptr<TestAuthority> s_authority;
    std::optional<kv::test::TestSuiteGroup> m_group;
    std::unique_ptr<HttpsTestServer> m_server;
    CLog* m_log = nullptr;
    std::string m_manifest;
};

TEST_F(UpgradeCheckTest, OfferedUpdateIsCheckedStoredStartedAndReported) {
    OfferUpdate(Md5HexDigest(kUpdate));
    RecordingStarter starter;
    // The program hears of the start before the report goes out.
    CUpgradeCheckOptions options = Options();
    std::optional<std::size_t> requestsAtStart, startsAtStart;
    options.updaterStarted = [&] {
        requestsAtStart = m_server->Requests().size();
        startsAtStart = starter.calls.size();
    };
    EXPECT_TRUE(Check(starter, options));
    EXPECT_EQ(requestsAtStart, 2u);
    EXPECT_EQ(startsAtStart, 1u);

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

// The upgrade folder is the suite account's: the practice's desktop user,
// who runs the tray program, cannot delete the marker. The updater is still
// started once for it and not again at every later check, until the client
// writes the marker anew.
TEST_F(UpgradeCheckTest, AMarkerTheTrayCannotDeleteIsActedOnOnce) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    ShareWithDesktopUser();
    OfferUpdate(Md5HexDigest(kUpdate));
    // What the client did before the check, and the starts expected.
    // What the client did before the check (or another account, to the
    // note the user keeps of a marker it took), and the starts expected.
    const struct {
        const char* what;
        bool writeMarker;
        bool linkNote;
        int starts;
    } steps[] = {
        {"a marker the user cannot delete", false, false, 11},
        {"the same marker at the next check", false, false, 0},
        {"and at the one after", false, false, 0},
        {"the client writes the marker again", true, false, 11},
        {"that marker at the next check", false, false, 0},
        // A note with a second name is not the user's own word for it.
        {"another name given to the user's note", false, true, 11},
        {"the marker at the check after", false, false, 0},
    };
    const struct passwd* user = ::getpwnam("nobody");
    ASSERT_NE(user, nullptr);
    const std::string note =
        host("c:\\xav\\temp") + "/do_upgrade." + std::to_string(user->pw_uid) + ".taken";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.writeMarker)
            writeFile(kMarker, "placeholder");
        if (step.linkNote)
            ASSERT_EQ(::link(note.c_str(), (host("c:\\xav\\temp") + "/elsewhere").c_str()), 0);
        EXPECT_EQ(CheckAsDesktopUser(), step.starts) << LogText();
        EXPECT_TRUE(exists(kMarker)) << "not the user's to delete";
    }
}

// An updater that another account left in the shared temporary folder
// cannot be replaced by the desktop user: the upgrade waits, reported, for
// a check that can store it, instead of being taken as done.
TEST_F(UpgradeCheckTest, AnUpdateFileTheUserCannotWriteKeepsTheRequest) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    ShareWithDesktopUser();
    OfferUpdate(Md5HexDigest(kUpdate));
    writeFile(kUpdater, "another account's updater");
    ASSERT_EQ(::chmod(host(kUpdater).c_str(), 0750), 0);
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        const std::size_t before = m_server->Requests().size();
        EXPECT_EQ(CheckAsDesktopUser(), 0) << LogText();
        const auto targets = Targets();
        EXPECT_EQ(std::vector<std::string>(targets.begin() + before, targets.end()),
                  (std::vector<std::string>{"GET /kavren/version.manifest",
                                            "GET /kavren/files/update.bin",
                                            "PUT /kavren/incoming/GP0042_Error.txt"}));
    }
    EXPECT_TRUE(Logged("Unable to write upgrade file, not upgrading"));
    // Once the old file is gone the same request is carried out, once.
    std::filesystem::remove(host(kUpdater));
    EXPECT_EQ(CheckAsDesktopUser(), 11) << LogText();
    EXPECT_EQ(CheckAsDesktopUser(), 0) << LogText();
}

TEST_F(UpgradeCheckTest, NoMarkerNoTransfer) {
    std::filesystem::remove(host(kMarker));
    OfferUpdate(Md5HexDigest(kUpdate));
    RecordingStarter starter;
    EXPECT_FALSE(Check(starter));
    EXPECT_TRUE(m_server->Requests().empty());
    EXPECT_TRUE(starter.calls.empty());
}

// Manifests that offer nothing, or that cannot be had, keep the marker so
// that the check repeats after the next client run.
TEST_F(UpgradeCheckTest, NothingOfferedKeepsTheMarker) {
    struct Case {
        const char* what;
        HttpsTestServer::Response manifest;
        const char* line; // expected in the log, or null
    } cases[] = {
        {"only comments", {200, "# enabled = true\n# updatefile = x\n"}, nullptr},
        {"TRUE is not true", {200, "enabled = TRUE\nupdatefile = files/update.bin\n"}, nullptr},
        {"enabled without a file", {200, "enabled = true\n"}, nullptr},
        {"empty manifest", {200, ""}, "Error downloading manifest, aborting upgrade check"},
        {"manifest missing on the server",
         {404, "enabled=true\nupdatefile=files/update.bin\n"},
         "Error downloading manifest, aborting upgrade check"},
        {"server error",
         {500, "enabled=true\nupdatefile=files/update.bin\n"},
         "Update server answered HTTP status 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartServer(s_authority->Issue("DNS:localhost,IP:127.0.0.1"));
        SetSetting("UpdateServer", "localhost:" + std::to_string(m_server->Port()));
        m_server->Answer("/kavren/version.manifest", c.manifest);
        m_server->Answer("/kavren/files/update.bin", {200, kUpdate});
        RecordingStarter starter;
        EXPECT_FALSE(Check(starter));
        EXPECT_TRUE(exists(kMarker));
        EXPECT_EQ(Targets(), std::vector<std::string>{"GET /kavren/version.manifest"});
        EXPECT_TRUE(starter.calls.empty());
        if (c.line)
            EXPECT_TRUE(Logged(c.line));
    }
    ExpectAccountKeptSecret();
}

// An update that cannot be had, or fails its digest, is never started; the
// server hears why, and the marker stays for the next check.
TEST_F(UpgradeCheckTest, UpdateThatFailsItsChecksIsNeverStarted) {
    struct Case {
        const char* what;
        std::string checksum;
        HttpsTestServer::Response update;
        const char* line;
    } cases[] = {
        {"other digest",
         Md5HexDigest("something else"),
         {200, kUpdate},
         "Checksum does not match, not upgrading"},
        {"digest in upper case", "", {200, kUpdate}, "Checksum does not match, not upgrading"},
        {"no digest in the manifest", "", {200, kUpdate}, "Checksum does not match, not upgrading"},
        {"update missing", Md5HexDigest(kUpdate), {404, "not found"}, "Error downloading update"},
    };
    cases[1].checksum = Md5HexDigest(kUpdate);
    for (char& ch : cases[1].checksum)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OfferUpdate(c.checksum);
        m_server->Answer("/kavren/files/update.bin", c.update);
        const std::size_t before = m_server->Requests().size();
        RecordingStarter starter;
        EXPECT_FALSE(Check(starter));
        EXPECT_TRUE(exists(kMarker));
        EXPECT_FALSE(exists(kUpdater));
        EXPECT_TRUE(starter.calls.empty());
        EXPECT_TRUE(Logged(c.line));
        const auto targets = Targets();
        EXPECT_EQ(std::vector<std::string>(targets.begin() + before, targets.end()),
                  (std::vector<std::string>{"GET /kavren/version.manifest",
                                            "GET /kavren/files/update.bin",
                                            "PUT /kavren/incoming/GP0042_Error.txt"}));
        EXPECT_EQ(m_server->Requests().back().body, c.line);
    }
}

TEST_F(UpgradeCheckTest, UpdaterThatCannotBeWrittenIsReported) {
    std::filesystem::remove_all(host("c:\\xav\\temp"));
    OfferUpdate(Md5HexDigest(kUpdate));
    RecordingStarter starter;
    EXPECT_FALSE(Check(starter));
    EXPECT_TRUE(starter.calls.empty());
    EXPECT_TRUE(exists(kMarker));
    EXPECT_TRUE(Logged("Unable to write upgrade file, not upgrading"));
    const auto requests = m_server->Requests();
    ASSERT_EQ(Targets().back(), "PUT /kavren/incoming/GP0042_Error.txt");
    EXPECT_EQ(requests.back().body, "Unable to write upgrade file, not upgrading");
}

TEST_F(UpgradeCheckTest, UpdaterThatCannotStartKeepsTheProgramRunning) {
    OfferUpdate(Md5HexDigest(kUpdate));
    RecordingStarter starter;
    starter.succeed = false;
    EXPECT_FALSE(Check(starter));
    EXPECT_EQ(starter.calls.size(), 1u);
    EXPECT_TRUE(Logged("ERROR - Process startup failed!"));
    EXPECT_FALSE(Logged("Upgrading...."));
    EXPECT_EQ(Targets().back(), "PUT /kavren/incoming/GP0042_Error.txt");
    EXPECT_FALSE(exists(kMarker)) << "the update was in hand";
}

// Once the update is in hand the check closes the program's gate: from then
// on the program starts nothing, and the updater waits for the client run
// under way. A program that ends meanwhile keeps the request for its next
// start, and starts nothing.
TEST_F(UpgradeCheckTest, UpdaterWaitsForTheClientRunAndNothingStartsAfterTheDecision) {
    for (const bool programEnds : {false, true}) {
        SCOPED_TRACE(programEnds ? "program ends while it waits" : "run ends");
        writeFile(kMarker, "placeholder");
        OfferUpdate(Md5HexDigest(kUpdate));
        CStartGate gate;
        std::optional<CStartGate::CPass> run = gate.Enter();
        std::stop_source stop;
        CUpgradeCheckOptions options = Options();
        options.gate = &gate;
        options.stop = stop.get_token();
        RecordingStarter starter;
        std::optional<bool> answer;
        std::thread check([&] { answer = Check(starter, options); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!gate.IsClosed() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(gate.IsClosed());
        EXPECT_FALSE(gate.Enter().has_value()) << "a start after the decision";
        EXPECT_TRUE(exists(kMarker)) << "taken before the updater may start";
        if (programEnds)
            stop.request_stop();
        else
            run.reset();
        check.join();
        EXPECT_EQ(answer, !programEnds);
        EXPECT_EQ(starter.calls.size(), programEnds ? 0u : 1u);
        EXPECT_EQ(exists(kMarker), programEnds);
        EXPECT_EQ(gate.IsClosed(), !programEnds);
        EXPECT_EQ(Logged("Program ending, not upgrading"), programEnds);
    }
}

// The server must prove who it is: a certificate of an authority we do not
// trust, or one for another host name, ends the check before a request.
TEST_F(UpgradeCheckTest, ServerWithoutTrustedCertificateIsRefused) {
    TestAuthority stranger("Some other CA");
    struct Case {
        const char* what;
        kv::test::PemPair identity;
        std::string caBundle;
    } cases[] = {
        {"untrusted authority", stranger.Issue("DNS:localhost,IP:127.0.0.1"),
         "c:\\xav\\security\\update-ca.pem"},
        {"other host name", s_authority->Issue("DNS:updates.example"),
         "c:\\xav\\security\\update-ca.pem"},
        {"our authority not named in the settings", s_authority->Issue("DNS:localhost"), ""},
    };
    const std::string refused = std::string("|curl_easy_perform() failed: ") +
                                curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION) + "\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetSetting("UpdateCABundle", c.caBundle);
        StartServer(c.identity);
        const std::size_t logged = LogText().size();
        SetSetting("UpdateServer", "localhost:" + std::to_string(m_server->Port()));
        OfferUpdate(Md5HexDigest(kUpdate));
        RecordingStarter starter;
        EXPECT_FALSE(Check(starter));
        EXPECT_TRUE(m_server->Requests().empty());
        EXPECT_TRUE(exists(kMarker));
        EXPECT_TRUE(starter.calls.empty());
        const std::string lines = LogText().substr(logged);
        EXPECT_NE(lines.find(refused), std::string::npos) << lines;
        EXPECT_NE(lines.find("|Error downloading manifest, aborting upgrade check\r\n"),
                  std::string::npos);
        EXPECT_TRUE(Logged("Error downloading manifest, aborting upgrade check"));
    }
    ExpectAccountKeptSecret();
}

TEST_F(UpgradeCheckTest, ServerThatDoesNotAnswer) {
    SetSetting("UpdateServer", "127.0.0.1:" + std::to_string(kv::test::UnusedPort()));
    RecordingStarter starter;
    EXPECT_FALSE(Check(starter));
    EXPECT_TRUE(exists(kMarker));
    EXPECT_TRUE(Logged("Upgrade manifest size is 0"));
    EXPECT_TRUE(Logged("Error downloading manifest, aborting upgrade check"));
    ExpectAccountKeptSecret();
}

TEST_F(UpgradeCheckTest, ManifestUrlSettings) {
    const std::string origin = "https://localhost:" + std::to_string(m_server->Port());
    OfferUpdate(Md5HexDigest(kUpdate));
    m_server->Answer("/other/version.manifest", {200, m_manifest});
    m_server->Answer("/other/files/update.bin", {200, kUpdate});
    // A manifest URL without a path: the update file's URL is the manifest
    // URL cut after its last '/', here the one of "https://", so the
    // manifest names a host of its own: this server under another name
    // (its certificate is good for both), which is still another server.
    m_server->Answer("/", {200, "enabled=true\nchecksum=" + Md5HexDigest(kUpdate) +
                                    "\nupdatefile=127.0.0.1:" + std::to_string(m_server->Port()) +
                                    "/kavren/files/update.bin\n"});
    struct Case {
        const char* what;
        std::string updateUrl;
        bool started;
        std::vector<std::string> requests;
        const char* line;
    } cases[] = {
        {"UpdateURL in place of the built-in one",
         origin + "/other/version.manifest",
         true,
         {"GET /other/version.manifest", "GET /other/files/update.bin",
          "PUT /kavren/incoming/GP0042_Upgrading.txt"},
         nullptr},
        {"an account in UpdateURL leaves the URL",
         "https://" + std::string(kUser) + ":" + kPassword +
             "@localhost:" + std::to_string(m_server->Port()) + "/other/version.manifest",
         true,
         {"GET /other/version.manifest", "GET /other/files/update.bin",
          "PUT /kavren/incoming/GP0042_Upgrading.txt"},
         nullptr},
        {"no https",
         "http://localhost:" + std::to_string(m_server->Port()) + "/other/version.manifest",
         false,
         {},
         "Update URL is not an https URL, aborting upgrade check"},
        {"update file naming another host",
         origin,
         false,
         {"GET /"},
         "Update file is not on the update server, not upgrading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(kMarker, "placeholder");
        const std::size_t before = m_server->Requests().size();
        SetSetting("UpdateURL", c.updateUrl);
        RecordingStarter starter;
        EXPECT_EQ(Check(starter), c.started);
        const auto targets = Targets();
        EXPECT_EQ(std::vector<std::string>(targets.begin() + before, targets.end()), c.requests);
        EXPECT_EQ(starter.calls.size(), c.started ? 1u : 0u);
        if (c.line)
            EXPECT_TRUE(Logged(c.line));
    }
    ExpectAccountKeptSecret();
}

// A server that hangs, or sends a byte now and then, is given up at the
// limits, with the library's reason in the log; the marker stays.
TEST_F(UpgradeCheckTest, SlowOrStalledTransfersAreGivenUpAtTheirLimits) {
    HttpsTestServer::Response stalled;
    stalled.stall = true;
    // Two bytes a second: never too slow, but longer than a whole transfer
    // may take.
    HttpsTestServer::Response trickling{200, kUpdate + std::string(100, '#')};
    trickling.trickleMs = 500;
    struct Case {
        const char* what;
        const char* path;
        HttpsTestServer::Response response;
        const char* line;
    } cases[] = {
        {"manifest stalled", "/kavren/version.manifest", stalled,
         "Error downloading manifest, aborting upgrade check"},
        {"update stalled", "/kavren/files/update.bin", stalled, "Error downloading update"},
        {"update trickling past the whole transfer's limit", "/kavren/files/update.bin", trickling,
         "Error downloading update"},
    };
    const std::string reason =
        std::string("curl_easy_perform() failed: ") + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(kMarker, "placeholder");
        StartServer(s_authority->Issue("DNS:localhost,IP:127.0.0.1"));
        SetSetting("UpdateServer", "localhost:" + std::to_string(m_server->Port()));
        OfferUpdate(Md5HexDigest(kUpdate));
        m_server->Answer(c.path, c.response);
        CUpgradeCheckOptions options = Options();
        options.limits.stalledSeconds = 3;
        options.limits.totalSeconds = 10;
        const std::size_t logged = LogText().size();
        RecordingStarter starter;
        EXPECT_FALSE(Check(starter, options));
        EXPECT_TRUE(starter.calls.empty());
        EXPECT_TRUE(exists(kMarker));
        const std::string lines = LogText().substr(logged);
        EXPECT_NE(lines.find("|" + reason + "\r\n"), std::string::npos) << lines;
        EXPECT_NE(lines.find(std::string("|") + c.line + "\r\n"), std::string::npos) << lines;
    }
}

// The tray program gives up a check when it ends: the transfer under way
// stops at once instead of at its limit. The marker stays for the next
// start, and nothing is reported for a transfer the program gave up itself.
TEST_F(UpgradeCheckTest, StopEndsATransferUnderWay) {
    struct Case {
        const char* what;
        const char* path; // the transfer that hangs
        const char* line;
        std::vector<std::string> requests;
    } cases[] = {
        {"manifest",
         "/kavren/version.manifest",
         "Error downloading manifest, aborting upgrade check",
         {"GET /kavren/version.manifest"}},
        {"update",
         "/kavren/files/update.bin",
         "Error downloading update",
         {"GET /kavren/version.manifest", "GET /kavren/files/update.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OfferUpdate(Md5HexDigest(kUpdate));
        HttpsTestServer::Response stalled;
        stalled.stall = true;
        m_server->Answer(c.path, stalled);
        const std::size_t before = m_server->Requests().size();
        std::stop_source stop;
        CUpgradeCheckOptions options = Options();
        options.pause = std::chrono::minutes(5);
        options.stop = stop.get_token();
        RecordingStarter starter;
        std::optional<bool> answer;
        std::thread check([&] { answer = Check(starter, options); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_server->Holding() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(m_server->Holding());
        stop.request_stop();
        check.join();
        EXPECT_EQ(answer, false);
        EXPECT_TRUE(exists(kMarker));
        EXPECT_TRUE(Logged(std::string("curl_easy_perform() failed: ") +
                           curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
        EXPECT_TRUE(Logged(c.line));
        const auto targets = Targets();
        EXPECT_EQ(std::vector<std::string>(targets.begin() + before, targets.end()), c.requests);
    }
}

TEST_F(UpgradeCheckTest, StopEndsThePauseAfterTheManifest) {
    m_server->Answer("/kavren/version.manifest", {200, "enabled = false\n"});
    std::stop_source stop;
    CUpgradeCheckOptions options = Options();
    options.pause = std::chrono::minutes(5);
    options.stop = stop.get_token();
    RecordingStarter starter;
    const auto began = std::chrono::steady_clock::now();
    std::thread check([&] { Check(starter, options); });
    const auto until = began + std::chrono::seconds(30);
    while (m_server->Requests().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
    check.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, options.pause);
    EXPECT_EQ(m_server->Requests().size(), 1u);
}

TEST_F(UpgradeCheckTest, NoServerConfigured) {
    SetSetting("UpdateServer", "");
    RecordingStarter starter;
    EXPECT_FALSE(Check(starter));
    EXPECT_TRUE(exists(kMarker));
    EXPECT_TRUE(Logged("No update server configured, aborting upgrade check"));
}

} // namespace

namespace {

// The frame's form: the check with its own starter really runs the updater.
TEST_F(UpgradeCheckTest, UpdaterRunsWithTheDefaultStarter) {
    const std::string updater =
        "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; echo end; } > ran.txt\n";
    OfferUpdate(Md5HexDigest(updater));
    m_server->Answer("/kavren/files/update.bin", {200, updater});
    CUpgradeCheckOptions options;
    options.pause = std::chrono::milliseconds(0);
    options.runMinimised = [] { return false; };
    CUpgradeCheck check(*m_log, options);
    ASSERT_TRUE(check.CheckForUpgrades());

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (readFile("c:\\xav\\bin\\ran.txt").find("end\n") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(readFile("c:\\xav\\bin\\ran.txt"), host("c:\\xav\\bin") + "\n[-quiet-log]\nend\n");
}

} // namespace

namespace {

// A site code is one file name on the server, whatever it holds.
TEST_F(UpgradeCheckTest, SiteCodeStaysOneNameInTheReportPath) {
    writeFile("c:\\xav\\config\\KavrenConfig.xml", "<Kavren><ClientQueues site=\"../x?y\"/>");
    OfferUpdate(Md5HexDigest(kUpdate));
    RecordingStarter starter;
    EXPECT_TRUE(Check(starter));
    EXPECT_EQ(m_server->Requests().back().target, "/kavren/incoming/..%2Fx%3Fy_Upgrading.txt");
}

} // namespace
