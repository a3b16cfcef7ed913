// Several processes writing the registry at once must lose nothing and leave
// a sound database.

#include "platform/registry/RegKey.h"

#include "RegistryFixture.h"

#include <algorithm>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kv::registry;

namespace {

constexpr int kWriters = 6;
constexpr int kValuesEach = 60;
constexpr const char* kShared = "SYSTEM\\CurrentControlSet\\Services\\KvScheduler\\Parameters";

// Forks the writers, holds them at a gate so they start together, and
// returns their exit codes (-1 for a writer that did not exit).
template <typename Work> std::vector<int> RunTogether(Work work) {
    int gate[2];
    if (pipe(gate) != 0)
        return {};
    std::vector<pid_t> children;
    for (int n = 0; n < kWriters; ++n) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char byte;
            (void)!read(gate[0], &byte, 1); // returns at EOF, when the parent opens the gate
            _exit(work(n));
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    std::vector<int> codes;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return codes;
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    const auto codes = RunTogether([](int n) {
        for (int i = 0; i < kValuesEach; ++i) {
            // Each write opens its own handle, as independent programs do,
            // and every writer creates the same path on the way.
            CRegKey key;
            if (!key.Create(RootKey::LocalMachine, kShared).ok())
                return 1;
            if (!key.SetDword("w" + std::to_string(n) + "_" + std::to_string(i), n * 1000 + i).ok())
                return 1;
            CRegKey own;
            if (!own.Create(key, "writer" + std::to_string(n) + "\\item" + std::to_string(i)).ok())
                return 1;
        }
        return 0;
    });
    EXPECT_EQ(codes, std::vector<int>(kWriters, 0));

    CRegKey key;
    ASSERT_TRUE(key.Open(RootKey::LocalMachine, kShared, KEY_READ).ok());
    std::vector<RegValue> values;
    ASSERT_TRUE(key.Values(values).ok());
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kWriters * kValuesEach));
    for (int n = 0; n < kWriters; ++n) {
        std::uint32_t dword = 0;
        ASSERT_TRUE(
            key.QueryDword("w" + std::to_string(n) + "_" + std::to_string(kValuesEach - 1), dword)
                .ok());
        EXPECT_EQ(dword, static_cast<std::uint32_t>(n * 1000 + kValuesEach - 1));
        CRegKey own;
        ASSERT_TRUE(own.Open(key, "writer" + std::to_string(n), KEY_READ).ok());
        std::vector<std::string> items;
        ASSERT_TRUE(own.SubKeys(items).ok());
        EXPECT_EQ(items.size(), static_cast<std::size_t>(kValuesEach));
    }

    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2((m_state + "/registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(RegistryTest, ConcurrentCreatesOfOneKeyMakeItOnce) {
    // Each writer's exit code says whether its create made the key (1) or
    // found it (0); exactly one may have made it.
    const auto codes = RunTogether([](int) {
        CRegKey key;
        Disposition disposition{};
        if (!key.Create(RootKey::LocalMachine, "SOFTWARE\\Kavren\\Race", KEY_ALL_ACCESS,
                        &disposition)
                 .ok())
            return 2;
        return disposition == Disposition::CreatedNewKey ? 1 : 0;
    });
    ASSERT_EQ(codes.size(), static_cast<std::size_t>(kWriters));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 1), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), kWriters - 1);
}

TEST_F(RegistryTest, HandleInheritedThroughForkIsRefusedInTheChild) {
    CRegKey key;
    ASSERT_TRUE(key.Create(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
    pid_t pid = fork();
    if (pid == 0) {
        // The parent's connection must not be used here; a fresh handle works.
        bool refused = key.SetDword("x", 1).code == ERROR_INVALID_HANDLE;
        CRegKey own;
        bool fresh =
            own.Open(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok() && own.SetDword("y", 2).ok();
        _exit(refused && fresh ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::uint32_t dword = 0;
    EXPECT_TRUE(key.QueryDword("y", dword).ok());
    EXPECT_EQ(key.QueryDword("x", dword).code, ERROR_FILE_NOT_FOUND);
}

} // namespace
