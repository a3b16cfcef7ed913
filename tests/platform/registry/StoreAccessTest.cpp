// Who may read and change the registry store: its owner (root, the
// services) writes; the suite's group reads the settings that the tray
// program and the editor need as the desktop user, and can change none of
// the store's files; other accounts read nothing, secrets included.

#include "platform/registry/RegKey.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/ProgramRun.h"

#include "RegistryFixture.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv::registry;

namespace {

constexpr const char* kKavren = "HKLM\\SOFTWARE\\Kavren";
constexpr const char* kServer = "updates.lab.example";
constexpr const char* kPassword = "pw-only-for-the-tray";

struct Outcome {
    int exitCode = -1;
    std::string output;
};

// What an account manages on the store's files, one bit per try.
enum FileTry : int {
    kReadsStore = 1,
    kWritesStore = 2,
    kWritesLog = 4,
    kWritesLogIndex = 8,
    kAddsFile = 16, // a file of its own at one of the store's names
};

class StoreAccessTest : public RegistryTest {
protected:
    kv::test::TestSuiteGroup m_group;

    void SetUp() override {
        RegistryTest::SetUp();
        KV_SKIP_WITHOUT_OTHER_ACCOUNT();
        kv::test::OtherAccount::OpenPathTo(m_state);
        WriteSettings();
    }

    static void WriteSettings() {
        CRegKey key;
        ASSERT_TRUE(key.Create(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        ASSERT_TRUE(key.SetString("UpdateServer", kServer).ok());
        ASSERT_TRUE(key.SetString("UpdatePassword", kPassword).ok());
    }

    static std::string Setting(const char* name) {
        CRegKey key;
        std::string text;
        if (!key.Open(RootKey::LocalMachine, "SOFTWARE\\Kavren", KEY_READ).ok() ||
            !key.QueryString(name, text).ok())
            return "(unreadable)";
        return text;
    }

    // KvReg as "nobody", in the suite's group or outside it.
    static Outcome KvRegAs(std::optional<gid_t> group, std::vector<std::string> args) {
        const std::string program = kv::test::BuiltProgram("KvReg");
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return {};
        Outcome outcome;
        outcome.exitCode = kv::test::OtherAccount::Run(
            [&] {
                ::dup2(pipeFds[1], 1);
                ::dup2(pipeFds[1], 2);
                ::close(pipeFds[0]);
                std::vector<char*> argv{const_cast<char*>(program.c_str())};
                for (std::string& a : args)
                    argv.push_back(a.data());
                argv.push_back(nullptr);
                ::execv(program.c_str(), argv.data());
                return 125;
            },
            group);
        ::close(pipeFds[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) // small: the pipe never fills
            outcome.output.append(buffer, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
        return outcome;
    }

    // One bit for each of the store's files (database, log, log index) in
    // which a member of the group finds the text.
    static int GroupReads(const std::string& db, const std::string& text) {
        return kv::test::OtherAccount::Run(
            [&] {
                int found = 0;
                int bit = 1;
                for (const char* file : {"", "-wal", "-shm"}) {
                    std::ifstream in(db + file, std::ios::binary);
                    const std::string bytes(std::istreambuf_iterator<char>(in), {});
                    if (bytes.find(text) != std::string::npos)
                        found |= bit;
                    bit <<= 1;
                }
                return found;
            },
            kv::test::kTestSuiteGroup);
    }

    // A store as an earlier version left it: the secret among the settings,
    // rewritten (the free space of a build without secure deletion keeps the
    // older value), and the log kept with frames of earlier writes beyond
    // the last one.
    static void EarlierStore(const std::string& path) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        int persist = 1;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        const char* kSql = R"sql(
            PRAGMA secure_delete=OFF;
            PRAGMA journal_mode=WAL;
            CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,
                name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));
            CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,
                type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, name));
            INSERT INTO keys(id, parent, name) VALUES (1, 0, 'HKEY_CLASSES_ROOT'),
                (2, 0, 'HKEY_CURRENT_USER'), (3, 0, 'HKEY_LOCAL_MACHINE'), (4, 0, 'HKEY_USERS'),
                (5, 3, 'SOFTWARE'), (6, 5, 'Kavren');
            INSERT INTO vals VALUES (6, 'UpdateServer', 1, CAST('updates.lab.example' AS BLOB));
            INSERT INTO vals VALUES (6, 'BrokerPassword', 1, CAST('was-secret-1' AS BLOB));
            UPDATE vals SET type = 1 WHERE name = 'UpdateServer';
            UPDATE vals SET type = 1 WHERE name = 'UpdateServer';
            UPDATE vals SET type = 1 WHERE name = 'UpdateServer';
            PRAGMA wal_checkpoint(PASSIVE);
            UPDATE vals SET data = CAST('the-secret' AS BLOB) WHERE name = 'BrokerPassword';
        )sql";
        ASSERT_EQ(sqlite3_exec(db, kSql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
        for (const char* file : {"", "-wal", "-shm"}) {
            ASSERT_EQ(::chown((path + file).c_str(), 0, kv::test::kTestSuiteGroup), 0) << file;
            ASSERT_EQ(::chmod((path + file).c_str(), 0640), 0) << file;
        }
        kv::test::OtherAccount::OpenPathTo(std::filesystem::path(path).parent_path());
    }

    int TryFilesAs(std::optional<gid_t> group) const {
        const std::string db = m_state + "/registry.db";
        return kv::test::OtherAccount::Run(
            [&] {
                int managed = 0;
                const auto opens = [](const std::string& file, int flags) {
                    const int fd = ::open(file.c_str(), flags | O_NOFOLLOW);
                    if (fd < 0)
                        return false;
                    ::close(fd);
                    return true;
                };
                if (opens(db, O_RDONLY))
                    managed |= kReadsStore;
                if (opens(db, O_WRONLY))
                    managed |= kWritesStore;
                if (opens(db + "-wal", O_WRONLY))
                    managed |= kWritesLog;
                if (opens(db + "-shm", O_RDWR))
                    managed |= kWritesLogIndex;
                if (opens(db + "-journal", O_WRONLY | O_CREAT | O_EXCL))
                    managed |= kAddsFile;
                return managed;
            },
            group);
    }
};

// The tray program reads its settings whether or not a service has the
// store open at the time (SQLite follows the writers differently then).
TEST_F(StoreAccessTest, TheGroupReadsSettingsWithOrWithoutTheOwnerAtWork) {
    std::string expected = kServer;
    for (const bool ownerAtWork : {false, true}) {
        CRegKey held;
        if (ownerAtWork) {
            ASSERT_TRUE(held.Open(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        }
        const Outcome read =
            KvRegAs(kv::test::kTestSuiteGroup, {"query", kKavren, "/v", "UpdateServer"});
        EXPECT_EQ(read.exitCode, 0) << "owner at work: " << ownerAtWork << "\n" << read.output;
        EXPECT_NE(read.output.find(expected), std::string::npos) << read.output;

        // What the owner writes next is what the group reads next.
        expected = std::string("next-") + (ownerAtWork ? "a" : "b") + ".example";
        CRegKey key;
        ASSERT_TRUE(key.Open(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        ASSERT_TRUE(key.SetString("UpdateServer", expected).ok());
        key.Close();
        const Outcome again =
            KvRegAs(kv::test::kTestSuiteGroup, {"query", kKavren, "/v", "UpdateServer"});
        EXPECT_NE(again.output.find(expected), std::string::npos) << again.output;
    }
}

TEST_F(StoreAccessTest, TheGroupChangesNothing) {
    const struct {
        const char* what;
        std::vector<std::string> args;
    } kChanges[] = {
        {"set", {"add", kKavren, "/v", "UpdateServer", "/d", "evil.example", "/f"}},
        {"delete value", {"delete", kKavren, "/v", "UpdatePassword", "/f"}},
        {"delete key", {"delete", kKavren, "/f"}},
        {"add key", {"add", "HKLM\\SOFTWARE\\Kavren\\Planted", "/f"}},
    };
    for (const bool ownerAtWork : {false, true}) {
        CRegKey held;
        if (ownerAtWork) {
            ASSERT_TRUE(held.Open(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        }
        for (const auto& change : kChanges) {
            const Outcome outcome = KvRegAs(kv::test::kTestSuiteGroup, change.args);
            EXPECT_NE(outcome.exitCode, 0) << change.what << ": " << outcome.output;
        }
        const int tries = TryFilesAs(kv::test::kTestSuiteGroup);
        EXPECT_EQ(tries, kReadsStore) << "owner at work: " << ownerAtWork;
    }
    EXPECT_EQ(Setting("UpdateServer"), kServer);
    EXPECT_EQ(Setting("UpdatePassword"), kPassword);
    CRegKey planted;
    EXPECT_FALSE(planted.Open(RootKey::LocalMachine, "SOFTWARE\\Kavren\\Planted").ok());
}

TEST_F(StoreAccessTest, OtherAccountsReadNothingSecretsIncluded) {
    for (const bool ownerAtWork : {false, true}) {
        CRegKey held;
        if (ownerAtWork) {
            ASSERT_TRUE(held.Open(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        }
        for (const char* name : {"UpdatePassword", "UpdateServer"}) {
            const Outcome outcome = KvRegAs(std::nullopt, {"query", kKavren, "/v", name});
            EXPECT_NE(outcome.exitCode, 0) << name;
            EXPECT_EQ(outcome.output.find(kPassword), std::string::npos) << outcome.output;
            EXPECT_EQ(outcome.output.find(kServer), std::string::npos) << outcome.output;
        }
        EXPECT_EQ(TryFilesAs(std::nullopt), 0) << "owner at work: " << ownerAtWork;
    }
}

// An earlier version left the store readable by every account and its log
// files writable by every program's user; the owner's next use puts that
// right, and a store whose log files were deleted gets them back.
TEST_F(StoreAccessTest, TheOwnerPutsAnEarlierStoreRight) {
    const std::string db = m_state + "/registry.db";
    ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
    ASSERT_EQ(::chown(db.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((db + "-wal").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((db + "-shm").c_str(), 0666), 0);
    ASSERT_NE(TryFilesAs(std::nullopt), 0) << "the earlier store is open to others";

    EXPECT_EQ(Setting("UpdateServer"), kServer); // the owner's next use
    for (const char* file : {"", "-wal", "-shm"}) {
        struct stat st {};
        ASSERT_EQ(::stat((db + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << file;
        EXPECT_EQ(st.st_gid, kv::test::kTestSuiteGroup) << file;
    }
    EXPECT_EQ(TryFilesAs(std::nullopt), 0);
    EXPECT_EQ(TryFilesAs(kv::test::kTestSuiteGroup), kReadsStore);

    ASSERT_EQ(::unlink((db + "-wal").c_str()), 0);
    ASSERT_EQ(::unlink((db + "-shm").c_str()), 0);
    EXPECT_EQ(Setting("UpdateServer"), kServer);
    const Outcome read =
        KvRegAs(kv::test::kTestSuiteGroup, {"query", kKavren, "/v", "UpdateServer"});
    EXPECT_EQ(read.exitCode, 0) << read.output;
}

// A store made where there was none is never open to others, nor is the
// folder made for it.
TEST_F(StoreAccessTest, ANewStoreAndItsFolderAreTheOwnersAndTheGroups) {
    const std::string folder = m_state + "/new";
    ::setenv("KAVREN_STATE", folder.c_str(), 1);
    ::umask(0);
    WriteSettings();
    ::umask(022);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_gid, kv::test::kTestSuiteGroup);
    for (const char* file : {"", "-wal", "-shm"}) {
        ASSERT_EQ(::stat((folder + "/registry.db" + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << file;
        EXPECT_EQ(st.st_gid, kv::test::kTestSuiteGroup) << file;
    }
    ASSERT_EQ(::stat((folder + "/registry-secrets.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const Outcome read =
        KvRegAs(kv::test::kTestSuiteGroup, {"query", kKavren, "/v", "UpdateServer"});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    EXPECT_NE(read.output.find(kServer), std::string::npos) << read.output;
}

// The secret values are the owner's alone: a member of the group reads the
// store's other settings, but no secret, whichever way it looks: the tool's
// query of the key or of the value, its export, the store's files and
// their log files read directly, the secrets' own file.
TEST_F(StoreAccessTest, TheGroupReadsNoSecretByAnyMeans) {
    const std::string db = m_state + "/registry.db";
    // The member's own folder, where its export goes.
    const std::string mine = m_state + "/../member";
    std::filesystem::create_directories(mine);
    ASSERT_EQ(::chmod(mine.c_str(), 0777), 0);
    const std::string exported = mine + "/export.reg";
    {
        CRegKey key;
        ASSERT_TRUE(key.Open(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        for (const char* name : {"BrokerPassword", "SigningText"})
            ASSERT_TRUE(key.SetString(name, std::string(kPassword) + "-" + name).ok());
    }
    for (const bool ownerAtWork : {false, true}) {
        SCOPED_TRACE(ownerAtWork ? "owner at work" : "owner away");
        CRegKey held;
        if (ownerAtWork) {
            ASSERT_TRUE(held.Open(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        }
        const struct {
            std::vector<std::string> args;
            bool succeeds;
            const char* says;
        } kQueries[] = {
            {{"query", kKavren}, true, kServer},
            {{"query", kKavren, "/v", "BrokerPassword"},
             false,
             "is a secret of the suite's account"},
            {{"query", kKavren, "/v", "updatepassword"},
             false,
             "is a secret of the suite's account"},
            {{"add", kKavren, "/v", "SigningText", "/d", "planted", "/f"},
             false,
             "Access is denied"},
            {{"export", kKavren, exported, "/y"}, true, "completed successfully"},
        };
        for (const auto& q : kQueries) {
            const Outcome outcome = KvRegAs(kv::test::kTestSuiteGroup, q.args);
            EXPECT_EQ(outcome.exitCode == 0, q.succeeds) << q.args[0] << ": " << outcome.output;
            EXPECT_NE(outcome.output.find(q.says), std::string::npos) << outcome.output;
            EXPECT_EQ(outcome.output.find(kPassword), std::string::npos) << outcome.output;
        }
        const int leaked = kv::test::OtherAccount::Run(
            [&] {
                int found = 0;
                int bit = 1;
                for (const std::string& file :
                     {db, db + "-wal", db + "-shm", exported, m_state + "/registry-secrets.db",
                      m_state + "/registry-secrets.db-wal"}) {
                    std::ifstream in(file, std::ios::binary);
                    const std::string bytes(std::istreambuf_iterator<char>(in), {});
                    if (bytes.find(kPassword) != std::string::npos)
                        found |= bit;
                    bit <<= 1;
                }
                return found;
            },
            kv::test::kTestSuiteGroup);
        EXPECT_EQ(leaked, 0) << "files (in order) that gave a secret away, one bit each";
        ::unlink(exported.c_str());
    }
    EXPECT_EQ(Setting("BrokerPassword"), std::string(kPassword) + "-BrokerPassword");
    EXPECT_EQ(Setting("SigningText"), std::string(kPassword) + "-SigningText");
    EXPECT_EQ(Setting("UpdatePassword"), kPassword);
}

// A store of an earlier version kept the secrets among the settings the
// group reads, in the database, in free space its rewrites left, and in
// its log. The owner's next use moves them into its own file and leaves no
// copy of any of them, old ones included, in the files the group reads.
TEST_F(StoreAccessTest, AnEarlierStoresSecretsMoveOutAndLeaveNoCopy) {
    const std::string db = m_state + "/registry.db";
    const std::string old = m_state + "/earlier";
    std::filesystem::create_directories(old);
    EarlierStore(old + "/registry.db");
    ::setenv("KAVREN_STATE", old.c_str(), 1);
    ASSERT_NE(GroupReads(old + "/registry.db", "was-secret-1"), 0) << "the earlier store leaks";

    EXPECT_EQ(Setting("BrokerPassword"), "the-secret"); // the owner's next use
    EXPECT_EQ(Setting("UpdateServer"), kServer);
    EXPECT_EQ(GroupReads(old + "/registry.db", "was-secret-1"), 0);
    EXPECT_EQ(GroupReads(old + "/registry.db", "the-secret"), 0);
    const Outcome read = KvRegAs(kv::test::kTestSuiteGroup, {"query", kKavren});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    EXPECT_NE(read.output.find(kServer), std::string::npos) << read.output;
    EXPECT_EQ(read.output.find("BrokerPassword"), std::string::npos) << read.output;
}

} // namespace
