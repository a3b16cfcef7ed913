/*
 * Exercises CRegKey against the per-test registry that the fixture places in a fresh
 * $KAVREN_STATE, where the first Create makes registry.db. It covers path rules and
 * case-insensitive matching of keys and values, byte-exact storage of each value type, typed
 * readers with type and size checks, enumeration order, key and tree deletion, access rights,
 * counting of this process's writes, and secret values kept in a separate owner-only file. Tests
 * usually write through one handle and read back through a freshly opened one. Each call returns a
 * status whose ok() or code is compared with Win32 error constants. Two helpers near the end read
 * the store's files directly, raw and through SQLite, to see what lands on disk.
 */
#include "platform/registry/RegKey.h"

#include "RegistryFixture.h"

#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace kv::registry;

namespace {

constexpr const char* kParameters = "SYSTEM\\CurrentControlSet\\Services\\KvCleanUp\\Parameters";

// The second Create names the key in other letter cases and still finds it, and Path() reports the
// stored spelling "Kavren", not the caller's.
TEST_F(RegistryTest, CreateReportsNewThenExistingAndMatchesWithoutCase) {
    CRegKey key;
    Disposition disposition{};
    ASSERT_TRUE(
        key.Create(RootKey::LocalMachine, "SOFTWARE\\Kavren", KEY_ALL_ACCESS, &disposition).ok());
    EXPECT_EQ(disposition, Disposition::CreatedNewKey);
    EXPECT_TRUE(std::filesystem::exists(m_state + "/registry.db"));

    CRegKey again;
    ASSERT_TRUE(
        again.Create(RootKey::LocalMachine, "software\\KAVREN", KEY_ALL_ACCESS, &disposition).ok());
    EXPECT_EQ(disposition, Disposition::OpenedExistingKey);
    EXPECT_EQ(again.Path(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavren");

    CRegKey software;
    ASSERT_TRUE(software.Open(RootKey::LocalMachine, "Software").ok());
    std::vector<std::string> names;
    ASSERT_TRUE(software.SubKeys(names).ok());
    EXPECT_EQ(names, std::vector<std::string>{"Kavren"});

    // The same path below another root is another key.
    CRegKey user;
    // Each root has its own tree, so a path created under LocalMachine is absent under
    // CurrentUser.
    EXPECT_EQ(user.Open(RootKey::CurrentUser, "SOFTWARE\\Kavren").code, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, OpenFailsForMissingKeysAndBadPaths) {
    CRegKey key;
    EXPECT_EQ(key.Open(RootKey::LocalMachine, kParameters).code, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.IsOpen());
    // A leading backslash is a bad path. A single 256-character component is an invalid parameter.
    EXPECT_EQ(key.Create(RootKey::LocalMachine, "\\SOFTWARE").code, ERROR_BAD_PATHNAME);
    EXPECT_EQ(key.Create(RootKey::LocalMachine, "SOFTWARE\\" + std::string(256, 'k')).code,
              ERROR_INVALID_PARAMETER);
    // A trailing backslash names the same key.
    ASSERT_TRUE(key.Create(RootKey::LocalMachine, "SOFTWARE\\Kavren\\").ok());
    CRegKey child;
    // Creating relative to an open key can make two levels at once; Path() joins the parent's path
    // and the new components.
    ASSERT_TRUE(child.Create(key, "Sub\\Deeper").ok());
    EXPECT_EQ(child.Path(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavren\\Sub\\Deeper");
}

// label doubles as the value name; the empty label addresses the key's default value.
struct ValueCase {
    const char* label;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
};

TEST_F(RegistryTest, ValuesKeepTypeAndExactBytes) {
    // "no data" checks that an empty REG_SZ reads back as empty bytes rather than missing. The
    // binary case checks that zero bytes inside data survive.
    const std::vector<ValueCase> cases = {
        {"string", REG_SZ, StringData("c:\\mqclient")},
        {"no data", REG_SZ, {}},
        {"expandable", REG_EXPAND_SZ, StringData("%SystemRoot%\\KvCleanup.exe")},
        {"multi", REG_MULTI_SZ, MultiStringData({"Terminal Server", "Enterprise"})},
        {"dword", REG_DWORD, DwordData(0xDEADBEEF)},
        {"binary with zeros", REG_BINARY, {0, 1, 0, 255}},
        {"", REG_SZ, StringData("the default value")},
    };
    CRegKey key;
    ASSERT_TRUE(key.Create(RootKey::LocalMachine, kParameters).ok());
    for (const auto& c : cases)
        ASSERT_TRUE(key.SetValue(c.label, c.type, c.data).ok()) << c.label;
    // The same object is closed and reopened read-only, so the reads below cannot come from the
    // writing handle.
    key.Close();

    // Read back through a new connection, as another program would.
    ASSERT_TRUE(key.Open(RootKey::LocalMachine, kParameters, KEY_READ).ok());
    for (const auto& c : cases) {
        RegValue value;
        ASSERT_TRUE(key.QueryValue(c.label, value).ok()) << c.label;
        EXPECT_EQ(value.type, c.type) << c.label;
        EXPECT_EQ(value.data, c.data) << c.label;
    }
}

// Finding "keepdays" shows value names match without case. A failed typed read leaves the caller's
// variable unchanged. The URL has 47 characters, more than the limit of 10, so it gives
// ERROR_MORE_DATA; a limit of 1023 is enough.
TEST_F(RegistryTest, TypedReadersCheckTypeAndSize) {
    CRegKey key;
    ASSERT_TRUE(key.Create(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
    ASSERT_TRUE(key.SetDword("KeepDays", 7).ok());
    ASSERT_TRUE(key.SetString("UpdateURL", "https://updates.example/kavren/version.manifest").ok());
    ASSERT_TRUE(key.SetMultiString("ProductSuite", {"Terminal Server", "Enterprise"}).ok());

    std::uint32_t dword = 0;
    EXPECT_TRUE(key.QueryDword("keepdays", dword).ok());
    EXPECT_EQ(dword, 7u);
    EXPECT_EQ(key.QueryDword("UpdateURL", dword).code, ERROR_INVALID_DATA);
    EXPECT_EQ(key.QueryDword("SleepMinutes", dword).code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(dword, 7u) << "a missing value leaves the caller's default alone";

    std::string text = "unchanged";
    EXPECT_EQ(key.QueryString("UpdateURL", text, 10).code, ERROR_MORE_DATA);
    EXPECT_EQ(text, "unchanged");
    EXPECT_TRUE(key.QueryString("UpdateURL", text, 1023).ok());
    EXPECT_EQ(text, "https://updates.example/kavren/version.manifest");
    EXPECT_EQ(key.QueryString("KeepDays", text).code, ERROR_INVALID_DATA);

    std::vector<std::string> strings;
    EXPECT_TRUE(key.QueryMultiString("ProductSuite", strings).ok());
    EXPECT_EQ(strings, (std::vector<std::string>{"Terminal Server", "Enterprise"}));
}

// Quotes, a semicolon and SQL words used as key name, value name and data must come back
// unchanged, including when the key is reopened in another case.
TEST_F(RegistryTest, NamesAreDataNotSql) {
    const std::string hostile = "x'); DROP TABLE keys; --";
    CRegKey key;
    ASSERT_TRUE(key.Create(RootKey::LocalMachine, "SOFTWARE\\" + hostile).ok());
    ASSERT_TRUE(key.SetString(hostile, "'\"\\").ok());
    CRegKey reopened;
    ASSERT_TRUE(reopened.Open(RootKey::LocalMachine, "software\\" + hostile).ok());
    std::string text;
    ASSERT_TRUE(reopened.QueryString(hostile, text).ok());
    EXPECT_EQ(text, "'\"\\");
}

// Subkeys created as zeta, Alpha, beta are listed ordered without regard to case, while values
// keep their order of creation. EnumKey is called with rising indexes until ERROR_NO_MORE_ITEMS.
TEST_F(RegistryTest, EnumerationIsStable) {
    CRegKey key;
    ASSERT_TRUE(key.Create(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
    for (const char* name : {"zeta", "Alpha", "beta"}) {
        CRegKey sub;
        ASSERT_TRUE(sub.Create(key, name).ok());
    }
    ASSERT_TRUE(key.SetDword("second", 2).ok() && key.SetDword("First", 1).ok());
    // Writing "SECOND" rewrites the existing value. The name keeps its first spelling "second" and
    // its first place, and only the data becomes 22.
    ASSERT_TRUE(key.SetDword("SECOND", 22).ok()); // rewrite: keeps name and place

    std::vector<std::string> names;
    for (std::size_t i = 0;; ++i) {
        std::string name;
        auto status = key.EnumKey(i, name);
        if (status.code == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_TRUE(status.ok());
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "zeta"}));

    std::vector<RegValue> values;
    ASSERT_TRUE(key.Values(values).ok());
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "second");
    EXPECT_EQ(values[0].data, DwordData(22));
    EXPECT_EQ(values[1].name, "First");
    RegValue value;
    EXPECT_EQ(key.EnumValue(2, value).code, ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, DeleteKeyRefusesSubKeysDeleteTreeTakesAll) {
    CRegKey mq;
    ASSERT_TRUE(
        mq.Create(RootKey::LocalMachine, "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Components")
            .ok());
    // This name holds a backslash but is a value name, not a subkey path.
    ASSERT_TRUE(mq.SetString("Local Clients\\Windows NT Client", "Installed").ok());

    CRegKey software;
    ASSERT_TRUE(software.Open(RootKey::LocalMachine, "SOFTWARE").ok());
    // IBM\MQSeries still has CurrentVersion below it, so DeleteKey refuses. The leaf Components
    // goes even though it holds a value, and a second delete finds nothing.
    EXPECT_EQ(software.DeleteKey("IBM\\MQSeries").code, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(software.DeleteKey("IBM\\MQSeries\\CurrentVersion\\Components").ok());
    EXPECT_EQ(software.DeleteKey("IBM\\MQSeries\\CurrentVersion\\Components").code,
              ERROR_FILE_NOT_FOUND);

    ASSERT_TRUE(
        mq.Create(RootKey::LocalMachine, "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Components")
            .ok());
    ASSERT_TRUE(mq.SetString("Stale", "value").ok());
    // DeleteTree also matches its path without case and removes every level below.
    ASSERT_TRUE(software.DeleteTree("ibm\\mqseries").ok());

    // The open handle now names a deleted key.
    std::string text;
    // mq is still open on the deleted key, so reads and writes through it report ERROR_KEY_DELETED
    // rather than recreating anything.
    EXPECT_EQ(mq.QueryString("Stale", text).code, ERROR_KEY_DELETED);
    EXPECT_EQ(mq.SetString("Stale", "again").code, ERROR_KEY_DELETED);
    // Recreated, the key starts empty: the values went with the tree.
    ASSERT_TRUE(
        mq.Create(RootKey::LocalMachine, "SOFTWARE\\IBM\\MQSeries\\CurrentVersion\\Components")
            .ok());
    std::vector<RegValue> values;
    ASSERT_TRUE(mq.Values(values).ok());
    EXPECT_TRUE(values.empty());

    CRegKey root;
    ASSERT_TRUE(root.Open(RootKey::LocalMachine, "").ok());
    // The root, opened with an empty path, cannot be deleted as a tree.
    EXPECT_EQ(root.DeleteTree("").code, ERROR_ACCESS_DENIED);
}

// A KEY_READ handle may not set or delete, and a KEY_WRITE handle may not query.
TEST_F(RegistryTest, DeleteValueAndAccessRights) {
    CRegKey key;
    ASSERT_TRUE(key.Create(RootKey::LocalMachine, kParameters).ok());
    ASSERT_TRUE(key.SetDword("KeepDays", 3).ok());

    CRegKey reader;
    ASSERT_TRUE(reader.Open(RootKey::LocalMachine, kParameters, KEY_READ).ok());
    EXPECT_EQ(reader.SetDword("KeepDays", 4).code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(reader.DeleteValue("KeepDays").code, ERROR_ACCESS_DENIED);
    CRegKey writer;
    ASSERT_TRUE(writer.Open(RootKey::LocalMachine, kParameters, KEY_WRITE).ok());
    std::uint32_t dword = 0;
    EXPECT_EQ(writer.QueryDword("KeepDays", dword).code, ERROR_ACCESS_DENIED);

    // DeleteValue matches without case. The reader, opened before the delete, sees the value gone.
    EXPECT_TRUE(key.DeleteValue("keepDAYS").ok());
    EXPECT_EQ(key.DeleteValue("KeepDays").code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reader.QueryDword("KeepDays", dword).code, ERROR_FILE_NOT_FOUND);

    CRegKey closed;
    EXPECT_EQ(closed.SetDword("x", 1).code, ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, UnwritableStateFolderIsReportedNotThrown) {
    // This replaces the fixture's state folder for the rest of the test with a place under /proc,
    // where no folder can be made. Create must return a failed status with text rather than throw,
    // and leave the handle closed.
    setenv("KAVREN_STATE", "/proc/kavren-no-such-folder", 1);
    CRegKey key;
    auto status = key.Create(RootKey::LocalMachine, "SOFTWARE");
    EXPECT_FALSE(status.ok());
    EXPECT_FALSE(status.text.empty());
    EXPECT_FALSE(key.IsOpen());
}

// Settings read once per process are read again only after a write of this
// process: opening the store and reading must not count as one, or every
// message of a run pays for a fresh opening of the store.
TEST_F(RegistryTest, OnlyChangesCountAsWritesOfThisProcess) {
    {
        CRegKey key;
        ASSERT_TRUE(key.Create(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        ASSERT_TRUE(key.SetString("SigningText", "abc").ok());
    }
    // The count is taken after the scoped setup writes. Three rounds of open, query and Create of
    // an existing key must leave it unchanged, while one SetString raises it.
    const std::uint64_t before = WritesInThisProcess();
    for (int i = 0; i < 3; ++i) {
        CRegKey key;
        ASSERT_TRUE(key.Open(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        std::string text;
        ASSERT_TRUE(key.QueryString("SigningText", text).ok());
        CRegKey again;
        ASSERT_TRUE(again.Create(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
    }
    EXPECT_EQ(WritesInThisProcess(), before);

    CRegKey key;
    ASSERT_TRUE(key.Open(RootKey::LocalMachine, "SOFTWARE\\Kavren", KEY_ALL_ACCESS).ok());
    ASSERT_TRUE(key.SetString("SigningText", "abd").ok());
    EXPECT_GT(WritesInThisProcess(), before);
}

} // namespace

namespace {

// An absent file yields an empty string, so the scans below pass for any file SQLite has not made.
std::string Bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The rows of the secrets' file, read as SQLite reads it.
int SecretRows(const std::string& file) {
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM vals", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            rows = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

} // namespace

// The store's owner reads, sets, lists and deletes a secret value as any
// other, in any letter case; it lives only in the owner's own file beside
// the store, never in the files the group reads.
TEST_F(RegistryTest, SecretValuesAreTheOwnersAloneAndBehaveAsAnyOther) {
    // Each secret is set twice, so that the overwritten first-… values can also be sought in the
    // shared files.
    const std::string kSecrets[] = {"BrokerPassword", "UpdatePassword", "SigningText"};
    CRegKey key;
    ASSERT_TRUE(key.Create(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
    ASSERT_TRUE(key.SetString("UpdateServer", "updates.example").ok());
    for (const std::string& name : kSecrets)
        ASSERT_TRUE(key.SetString(name, "first-" + name).ok()) << name;
    for (const std::string& name : kSecrets)
        ASSERT_TRUE(key.SetString(name, "kept-" + name).ok()) << name;
    // Rewriting in lower case keeps the first spelling, as the names list below shows.
    ASSERT_TRUE(key.SetString("updatepassword", "kept-UpdatePassword").ok());

    std::vector<RegValue> values;
    ASSERT_TRUE(key.Values(values).ok());
    std::vector<std::string> names;
    for (const RegValue& value : values)
        names.push_back(value.name);
    // Secrets are listed among the other values in their order of creation, as if they were
    // ordinary values.
    EXPECT_EQ(names, (std::vector<std::string>{"UpdateServer", "BrokerPassword", "UpdatePassword",
                                               "SigningText"}));
    for (const std::string& name : kSecrets) {
        std::string text;
        ASSERT_TRUE(key.QueryString(name, text).ok()) << name;
        EXPECT_EQ(text, "kept-" + name);
    }

    struct stat st {};
    ASSERT_EQ(::stat((m_state + "/registry-secrets.db").c_str(), &st), 0);
    // Only the owner may read or write the secrets' file.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The main database and its two log files are scanned as raw bytes for old and current secret
    // text alike.
    for (const char* file : {"", "-wal", "-shm"}) {
        const std::string bytes = Bytes(m_state + "/registry.db" + file);
        for (const std::string& name : kSecrets) {
            EXPECT_EQ(bytes.find("first-" + name), std::string::npos) << file;
            EXPECT_EQ(bytes.find("kept-" + name), std::string::npos) << file;
        }
    }

    EXPECT_TRUE(key.DeleteValue("brokerPASSWORD").ok());
    std::string text;
    EXPECT_EQ(key.QueryString("BrokerPassword", text).code, ERROR_FILE_NOT_FOUND);
    // A key deleted with its tree takes its secrets along.
    CRegKey software;
    ASSERT_TRUE(software.Open(RootKey::LocalMachine, "SOFTWARE").ok());
    ASSERT_TRUE(software.DeleteTree("Kavren").ok());
    // DeleteTree of the parent key leaves no secret row behind.
    EXPECT_EQ(SecretRows(m_state + "/registry-secrets.db"), 0);
}
