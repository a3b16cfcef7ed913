#include "platform/registry/RegistryDatabase.h"

#include "platform/fs/SuiteGroup.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::registry {

namespace {

// SQLite answers "busy" without calling the busy handler where waiting
// could deadlock or while another connection recovers the write-ahead log;
// between processes that only ever take short write transactions, waiting
// a little and trying again is safe.
int ExecRetrying(sqlite3* db, const char* sql) {
    int rc = SQLITE_BUSY;
    for (int attempt = 0; attempt < 3000; ++attempt) {
        rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED)
            return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return rc;
}

} // namespace

namespace {

// Long enough for any writer to finish; a writer holds the lock for one
// small transaction only.
constexpr int kBusyTimeoutMs = 30000;

// Root keys are rows 1 to 4 with parent 0, so that every key, a root too, is
// a row and the same queries serve all of them.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE,
    UNIQUE(parent, name));
CREATE TABLE IF NOT EXISTS vals(
    key INTEGER NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, name));
INSERT OR IGNORE INTO keys(id, parent, name) VALUES
    (1, 0, 'HKEY_CLASSES_ROOT'), (2, 0, 'HKEY_CURRENT_USER'),
    (3, 0, 'HKEY_LOCAL_MACHINE'), (4, 0, 'HKEY_USERS');
)sql";

std::string DatabasePath() {
    const char* state = std::getenv("KAVREN_STATE");
    std::string folder = state && *state ? state : "/var/lib/kavren";
    return folder + "/registry.db";
}

// The store holds secrets (the update account's password, the signing
// text): its owner writes, the suite's group reads (the tray program and
// the editor read their settings as the desktop user), other accounts get
// nothing. A folder the store makes for itself is the owner's alone to
// write, so nobody else can put a file of their own at one of the store's
// names.
constexpr mode_t kStoreFileMode = 0640;
constexpr mode_t kStoreFolderMode = 0750;

// The files beside the database through which SQLite shares its
// write-ahead log between processes. Writers keep them when they close
// (they are truncated, not deleted): a reader that may not write cannot
// make them, and SQLite reads a write-ahead database without writing only
// while they exist.
constexpr const char* kLogFiles[] = {"-wal", "-shm"};

// Caps what a checkpointed log keeps on disk.
constexpr const char* kLogSizeLimit = "PRAGMA journal_size_limit=1048576";

// The secret values' own file beside the store, and its log files: the
// owner's alone.
constexpr const char* kSecretsFile = "registry-secrets.db";
constexpr mode_t kSecretsFileMode = 0600;

constexpr const char* kSecretsSchema = R"sql(
CREATE TABLE IF NOT EXISTS secret.vals(
    key INTEGER NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, name));
CREATE TABLE IF NOT EXISTS secret.scrub(
    id INTEGER PRIMARY KEY CHECK (id = 1));
)sql";

// Makes the store's folder when it is missing, for its owner and group.
Status MakeFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    const bool existed = std::filesystem::exists(folder, ec);
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return Status::Error(ec.value() == EACCES ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED,
                             folder.string() + ": " + ec.message());
    if (!existed) {
        ::chmod(folder.c_str(), kStoreFolderMode);
        kv::fs::GiveToSuiteGroup(folder.string());
    }
    return Status::Success();
}

// True when this process may write the store. A store that does not exist
// yet is made here, empty, with its mode and group, so that it is never
// open to others, not even for the moment before SQLite writes into it. An
// existing one is only asked about: closing a descriptor of it would drop
// the locks of any other connection of this process.
bool MayWrite(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kStoreFileMode);
    if (fd < 0)
        return errno == EEXIST && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    kv::fs::GiveToSuiteGroup(fd);
    ::fchmod(fd, kStoreFileMode); // whatever the umask took away
    ::close(fd);
    return true;
}

// Gives one of the store's files the store's owner, the suite's group (when
// the group reads it) and its mode; a link at its name is removed, never
// followed. An earlier version made the files readable by every account,
// or writable by every program's user. Done by name, never through a
// descriptor of its own: closing one would drop every lock that this
// process's connection holds on the file, and another process would then
// take the shared log index for abandoned and truncate it under that
// connection.
void PutRight(const std::string& file, uid_t owner, mode_t mode) {
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0)
        return;
    if (S_ISLNK(st.st_mode)) {
        ::unlink(file.c_str());
        return;
    }
    if (!S_ISREG(st.st_mode))
        return;
    if (st.st_uid != owner)
        (void)!::lchown(file.c_str(), owner, static_cast<gid_t>(-1));
    if (const auto gid = kv::fs::SuiteGroupId(); gid && st.st_gid != *gid && (mode & 0070))
        kv::fs::GiveToSuiteGroup(file);
    if ((st.st_mode & 07777) != mode)
        ::chmod(file.c_str(), mode);
}

// The store's owner (or root) puts a database of the store and its log
// files right; the owner is the main database's.
void PutStoreRight(const std::string& mainPath, const std::string& path, mode_t mode) {
    struct stat st;
    if (::stat(mainPath.c_str(), &st) != 0)
        return;
    const uid_t me = ::geteuid();
    if (me != 0 && me != st.st_uid)
        return;
    PutRight(path, st.st_uid, mode);
    for (const char* suffix : kLogFiles)
        PutRight(path + suffix, st.st_uid, mode);
}

void PutStoreRight(const std::string& path) {
    PutStoreRight(path, path, kStoreFileMode);
}

std::string SecretsPath(const std::string& path) {
    return (std::filesystem::path(path).parent_path() / kSecretsFile).string();
}

// Makes the secrets' file, empty and the owner's alone, before SQLite opens
// it, so that it is never open to others, not even for a moment.
void MakeSecretsFile(const std::string& secrets) {
    const int fd = ::open(secrets.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          kSecretsFileMode);
    if (fd < 0)
        return;
    ::fchmod(fd, kSecretsFileMode); // whatever the umask took away
    ::close(fd);
}

} // namespace

Status CRegistryDatabase::Connect(std::shared_ptr<CRegistryDatabase>& database) {
    static std::mutex cacheMutex;
    static std::map<std::string, std::weak_ptr<CRegistryDatabase>> cache;

    const std::string path = DatabasePath();
    std::lock_guard lock(cacheMutex);
    auto& slot = cache[path];
    if (auto existing = slot.lock(); existing && existing->UsableHere()) {
        database = std::move(existing);
        return Status::Success();
    }
    // A connection inherited through fork() is left alone: closing it here
    // could disturb the parent's locks.
    std::shared_ptr<CRegistryDatabase> fresh(new CRegistryDatabase());
    if (auto status = fresh->Open(path); !status.ok())
        return status;
    slot = fresh;
    database = std::move(fresh);
    return Status::Success();
}

CRegistryDatabase::~CRegistryDatabase() {
    if (m_db && UsableHere())
        sqlite3_close_v2(m_db);
}

bool CRegistryDatabase::UsableHere() const {
    return m_pid == getpid();
}

std::int64_t CRegistryDatabase::RootId(RootKey root) {
    switch (root) {
    case RootKey::ClassesRoot:
        return 1;
    case RootKey::CurrentUser:
        return 2;
    case RootKey::LocalMachine:
        return 3;
    case RootKey::Users:
        return 4;
    }
    return 0;
}

Status CRegistryDatabase::Failure(int rc) const {
    long code = ERROR_REGISTRY_IO_FAILED;
    switch (rc & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
        code = ERROR_ACCESS_DENIED;
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        code = ERROR_BUSY;
        break;
    case SQLITE_FULL:
        code = ERROR_DISK_FULL;
        break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        code = ERROR_BADDB;
        break;
    default:
        break;
    }
    return Status::Error(code, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
}

Status CRegistryDatabase::Open(const std::string& path) {
    m_pid = getpid();
    if (auto status = MakeFolder(std::filesystem::path(path).parent_path()); !status.ok())
        return status;
    const bool writer = MayWrite(path);
    if (writer)
        PutStoreRight(path);
    // A reader that may not write opens the store read-only: SQLite then
    // maps the shared log index read-only and never writes any of the
    // store's files, so nothing a reader does can change what the writers
    // see.
    const int flags = (writer ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK)
        return Failure(rc);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    if (!writer)
        return Status::Success();
    int persist = 1;
    sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // Switching to WAL needs a moment of exclusive access, and SQLite does not
    // call the busy handler for every lock it meets while several processes
    // open a new database together: retry those by hand.
    rc = ExecRetrying(m_db, "PRAGMA journal_mode=WAL");
    if (rc != SQLITE_OK)
        return Failure(rc);
    // In WAL mode NORMAL loses nothing on a process crash, only possibly the
    // last transactions on a power cut, and keeps writes cheap.
    sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db, kLogSizeLimit, nullptr, nullptr, nullptr);
    // What the owner deletes or rewrites is overwritten, in the pages and in
    // the free ones, not merely marked free: a secret moved out of the
    // store, or an old value of any setting, leaves no readable trace.
    sqlite3_exec(m_db, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
    Status schema = CreateSchema();
    // The log files exist now; one this process made may want the group.
    PutStoreRight(path);
    if (schema.ok())
        AttachSecrets(path);
    return schema;
}

const std::string& CRegistryDatabase::SecretNamesSql() {
    static const std::string list = [] {
        std::string text = "(";
        for (std::string_view name : SecretValueNames()) {
            text += text.size() > 1 ? ", '" : "'";
            text += name;
            text += "'";
        }
        return text + ")";
    }();
    return list;
}

// The owner's connection opens the secrets' file beside the store. Without
// it (a file of another account's, a full disk) the secret values are
// refused to this connection, never written into the store.
void CRegistryDatabase::AttachSecrets(const std::string& path) {
    const std::string secrets = SecretsPath(path);
    MakeSecretsFile(secrets);
    PutStoreRight(path, secrets, kSecretsFileMode);
    {
        CStatement attach(m_db, "ATTACH DATABASE ?1 AS secret");
        if (attach.Bind(1, secrets).Step() != SQLITE_DONE)
            return;
    }
    if (ExecRetrying(m_db, "PRAGMA secret.journal_mode=WAL") != SQLITE_OK) {
        sqlite3_exec(m_db, "DETACH DATABASE secret", nullptr, nullptr, nullptr);
        return;
    }
    sqlite3_exec(m_db, "PRAGMA secret.synchronous=NORMAL", nullptr, nullptr, nullptr);
    {
        CTransaction transaction(*this, true);
        if (!transaction.Begun().ok() ||
            sqlite3_exec(m_db, kSecretsSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
            !transaction.Commit().ok()) {
            sqlite3_exec(m_db, "DETACH DATABASE secret", nullptr, nullptr, nullptr);
            return;
        }
    }
    PutStoreRight(path, secrets, kSecretsFileMode);
    m_secrets = true;
    MoveSecretsOut();
}

// A store of an earlier version holds the secret values among the others,
// where the group reads them: they move into the secrets' file, and the
// store is then rewritten whole and its log emptied, so that no copy of
// them stays in the store's files (a deleted row lingers in free space and
// in the log's older frames). Should readers hold the log meanwhile, the
// rewrite is tried again at the next opening.
void CRegistryDatabase::MoveSecretsOut() {
    {
        CTransaction transaction(*this, true);
        if (!transaction.Begun().ok())
            return;
        const std::string where = " FROM main.vals WHERE name IN " + SecretNamesSql();
        CStatement count(m_db, "SELECT count(*)" + where);
        if (count.Step() != SQLITE_ROW)
            return;
        if (count.Int(0) > 0) {
            CStatement move(m_db, "INSERT INTO secret.vals(key, name, type, data) "
                                  "SELECT key, name, type, data" +
                                      where +
                                      " ORDER BY rowid ON CONFLICT(key, name) DO UPDATE SET "
                                      "type = excluded.type, data = excluded.data");
            CStatement remove(m_db, "DELETE" + where);
            CStatement mark(m_db, "INSERT OR IGNORE INTO secret.scrub(id) VALUES(1)");
            if (move.Step() != SQLITE_DONE || remove.Step() != SQLITE_DONE ||
                mark.Step() != SQLITE_DONE || !transaction.Commit().ok())
                return;
        }
    }
    bool pending = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CStatement st(m_db, "SELECT 1 FROM secret.scrub");
        pending = st.Step() == SQLITE_ROW;
    }
    if (pending && Scrub()) {
        CTransaction transaction(*this, true);
        CStatement done(m_db, "DELETE FROM secret.scrub");
        if (transaction.Begun().ok() && done.Step() == SQLITE_DONE)
            transaction.Commit();
    }
}

// Rewrites the store whole and empties its log; true when both were done.
bool CRegistryDatabase::Scrub() {
    std::lock_guard<std::mutex> lock(m_mutex);
    sqlite3_exec(m_db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
    if (ExecRetrying(m_db, "VACUUM main") != SQLITE_OK)
        return false;
    CStatement checkpoint(m_db, "PRAGMA main.wal_checkpoint(TRUNCATE)");
    return checkpoint.Step() == SQLITE_ROW && checkpoint.Int(0) == 0;
}

Status CRegistryDatabase::CreateSchema() {
    CTransaction transaction(*this, true);
    if (!transaction.Begun().ok())
        return transaction.Begun();
    if (int rc = sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr); rc != SQLITE_OK)
        return Failure(rc);
    return transaction.Commit();
}

CStatement::CStatement(sqlite3* db, std::string_view sql) {
    m_rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr);
}

CStatement::~CStatement() {
    sqlite3_finalize(m_stmt);
}

CStatement& CStatement::Bind(int index, std::int64_t value) {
    if (m_stmt)
        sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

CStatement& CStatement::Bind(int index, std::string_view text) {
    if (m_stmt)
        sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    return *this;
}

CStatement& CStatement::Bind(int index, const std::vector<std::uint8_t>& blob) {
    // An empty vector may have no storage; a zero-length blob is still a
    // value (not NULL), which the NOT NULL column needs.
    static const std::uint8_t empty = 0;
    if (m_stmt)
        sqlite3_bind_blob(m_stmt, index, blob.empty() ? &empty : blob.data(),
                          static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    return *this;
}

int CStatement::Step() {
    if (!m_stmt)
        return m_rc == SQLITE_OK ? SQLITE_MISUSE : m_rc;
    return sqlite3_step(m_stmt);
}

std::int64_t CStatement::Int(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

std::string CStatement::Text(int column) const {
    const auto* text = sqlite3_column_text(m_stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                : std::string();
}

std::vector<std::uint8_t> CStatement::Blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

namespace {
std::atomic<std::uint64_t> g_writes{0};
}

std::uint64_t WritesInThisProcess() {
    return g_writes.load(std::memory_order_acquire);
}

CTransaction::CTransaction(CRegistryDatabase& db, bool write)
    : m_db(db), m_lock(db.Mutex()), m_write(write) {
    m_changesBefore = sqlite3_total_changes64(db.Handle());
    int rc = ExecRetrying(db.Handle(), write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (rc != SQLITE_OK)
        m_begun = db.Failure(rc);
    else
        m_open = true;
}

CTransaction::~CTransaction() {
    if (m_open)
        sqlite3_exec(m_db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Status CTransaction::Commit() {
    if (!m_open)
        return m_begun;
    int rc = sqlite3_exec(m_db.Handle(), "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return m_db.Failure(rc);
    m_open = false;
    // Only a transaction that changed a row counts: every connection's
    // opening makes sure of the schema in a write transaction, and counting
    // that would make the cached settings read again at every opening.
    if (m_write && sqlite3_total_changes64(m_db.Handle()) != m_changesBefore)
        g_writes.fetch_add(1, std::memory_order_acq_rel);
    return Status::Success();
}

} // namespace kv::registry
