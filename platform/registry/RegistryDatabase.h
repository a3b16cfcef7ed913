#pragma once
// The SQLite database behind the registry, shared by every process of the
// suite. Several processes write at once (a service, the tray program, an
// administrator's KvReg), so the database runs in WAL mode with a busy
// time-out and every write is one BEGIN IMMEDIATE transaction: a writer waits
// for the others instead of failing or losing its change. The store's owner
// writes; the suite's group reads through read-only connections, which
// cannot change any of the store's files (a write through one gives
// ERROR_ACCESS_DENIED); other accounts cannot open it at all. The secret
// values (IsSecretValue) live in a second file beside it that only the
// owner reads (registry-secrets.db, 0600): the owner's connections attach
// it as the schema "secret", readers never see it.

#include "platform/registry/Registry.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kv::registry {

class CRegistryDatabase {
public:
    // The process's connection to $KAVREN_STATE/registry.db (default
    // /var/lib/kavren/registry.db), opened, and the file and folder created,
    // on first use: read-write where this process may write the file, else
    // read-only. Connections are per process: a forked child opens its own.
    static Status Connect(std::shared_ptr<CRegistryDatabase>& database);

    ~CRegistryDatabase();
    CRegistryDatabase(const CRegistryDatabase&) = delete;
    CRegistryDatabase& operator=(const CRegistryDatabase&) = delete;

    // False in a forked child that inherited the connection: SQLite forbids
    // using it there.
    bool UsableHere() const;

    // One connection serves all threads of a process; a transaction holds
    // this for its whole length.
    std::mutex& Mutex() { return m_mutex; }
    sqlite3* Handle() const { return m_db; }

    // The registry error for an SQLite result code, with SQLite's message.
    Status Failure(int rc) const;

    // Row ids of the root keys; they exist in every database.
    static std::int64_t RootId(RootKey root);

    // True when this connection reads and writes the secret values (table
    // secret.vals): the store's owner's, once the secrets' file is open.
    bool HoldsSecrets() const { return m_secrets; }
    // "('BrokerPassword', ...)": the secret names for an SQL IN test, which
    // the NOCASE column matches without regard to case.
    static const std::string& SecretNamesSql();

private:
    CRegistryDatabase() = default;
    Status Open(const std::string& path);
    Status CreateSchema();
    void AttachSecrets(const std::string& path);
    void MoveSecretsOut();
    bool Scrub();

    sqlite3* m_db = nullptr;
    pid_t m_pid = 0;
    bool m_secrets = false;
    std::mutex m_mutex;
};

// A prepared statement; parameters are always bound, never pasted into the
// SQL, because key and value names come from outside.
class CStatement {
public:
    CStatement(sqlite3* db, std::string_view sql);
    ~CStatement();
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    int Prepared() const { return m_rc; }
    CStatement& Bind(int index, std::int64_t value);
    CStatement& Bind(int index, std::string_view text);
    CStatement& Bind(int index, const std::vector<std::uint8_t>& blob);
    // SQLITE_ROW, SQLITE_DONE or an error code (also a failed prepare).
    int Step();
    std::int64_t Int(int column) const;
    std::string Text(int column) const;
    std::vector<std::uint8_t> Blob(int column) const;

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = 0;
};

// A transaction that rolls back unless committed. Writers begin IMMEDIATE so
// that the write lock is taken (or waited for) before anything is read.
class CTransaction {
public:
    CTransaction(CRegistryDatabase& db, bool write);
    ~CTransaction();
    CTransaction(const CTransaction&) = delete;
    CTransaction& operator=(const CTransaction&) = delete;

    const Status& Begun() const { return m_begun; }
    Status Commit();

private:
    CRegistryDatabase& m_db;
    std::lock_guard<std::mutex> m_lock;
    Status m_begun;
    bool m_open = false;
    bool m_write = false;
    std::int64_t m_changesBefore = 0;
};

} // namespace kv::registry
