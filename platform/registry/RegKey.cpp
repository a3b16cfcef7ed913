/*
 * Implements the registry key handle over the SQLite store. A key is a row of the keys table
 * addressed by its id, and a handle holds the shared connection, that id, its granted access and
 * its path as stored. Open and Create pass through FromRoot or FromParent into OpenOrCreate, which
 * walks the split sub-key one name at a time and, when creating, inserts the rows that are
 * missing. Each later call first checks Usable, then takes a CTransaction on the connection and
 * confirms through Alive or KeyExists that the key row still exists, because another handle or
 * process may have deleted it. Secret value names are routed to the attached secret table and
 * refused where the connection lacks it.
 */
#include "platform/registry/RegKey.h"

#include "platform/registry/RegistryDatabase.h"

#include <sqlite3.h>

namespace kv::registry {

namespace {

// Applies to each backslash-separated name on its own, not to the joined path.
constexpr std::size_t kMaxKeyNameLength = 255;

// "A\B\C" as its names. A leading backslash is refused, as the original
// platform refuses it; doubled and trailing ones are passed over.
Status SplitSubKey(std::string_view subKey, std::vector<std::string_view>& names) {
    if (!subKey.empty() && subKey.front() == '\\')
        return Status::Error(ERROR_BAD_PATHNAME, subKey);
    // Each pass takes the text up to the next backslash; when find gives npos, substr takes the
    // rest and subKey is emptied to end the loop. Example: A, two backslashes, B, backslash gives
    // the names A and B, with the empty names skipped. An empty subKey gives no names, which
    // callers treat as the key itself.
    while (!subKey.empty()) {
        const auto slash = subKey.find('\\');
        const auto name = subKey.substr(0, slash);
        if (name.size() > kMaxKeyNameLength)
            return Status::Error(ERROR_INVALID_PARAMETER, "key name longer than 255 characters");
        if (!name.empty())
            names.push_back(name);
        subKey = slash == std::string_view::npos ? std::string_view() : subKey.substr(slash + 1);
    }
    return Status::Success();
}

// Builds the path shown in error texts from a parent path and the caller's sub-key, with doubled
// and trailing backslashes dropped and the caller's case kept. Callers reach it only after
// SplitSubKey has already passed for the same text.
std::string JoinPath(const std::string& parent, std::string_view subKey) {
    std::vector<std::string_view> names;
    SplitSubKey(subKey, names);
    std::string path = parent;
    for (auto name : names) {
        path += '\\';
        path += name;
    }
    return path;
}

// True only while a row with this id remains; it tells a deleted key (ERROR_KEY_DELETED) apart
// from a missing child or value.
bool KeyExists(CRegistryDatabase& db, std::int64_t id) {
    CStatement st(db.Handle(), "SELECT 1 FROM keys WHERE id = ?1");
    return st.Bind(1, id).Step() == SQLITE_ROW;
}

// The child's id in `id` and, when asked, its name as stored; SQLITE_ROW
// when found, SQLITE_DONE when not.
int FindChild(CRegistryDatabase& db, std::int64_t parent, std::string_view name, std::int64_t& id,
              std::string* storedName = nullptr) {
    // The name column compares without regard to case through its NOCASE collation, so "software"
    // finds "SOFTWARE", and storedName receives the stored spelling.
    CStatement st(db.Handle(), "SELECT id, name FROM keys WHERE parent = ?1 AND name = ?2");
    int rc = st.Bind(1, parent).Bind(2, name).Step();
    if (rc == SQLITE_ROW) {
        id = st.Int(0);
        if (storedName)
            *storedName = st.Text(1);
    }
    // Any other code, such as busy or an I/O error, is passed back for the caller to turn into a
    // Status.
    return rc;
}

// Walks from `id` down the names; stops with ERROR_FILE_NOT_FOUND at the
// first one missing.
Status Resolve(CRegistryDatabase& db, std::int64_t& id, const std::vector<std::string_view>& names,
               std::string_view subKey) {
    for (auto name : names) {
        // id is both the parent searched and the output, so after each step it holds the child
        // just found; on failure it holds the last key reached.
        int rc = FindChild(db, id, name, id);
        if (rc == SQLITE_DONE)
            return Status::Error(ERROR_FILE_NOT_FOUND, subKey);
        if (rc != SQLITE_ROW)
            return db.Failure(rc);
    }
    return Status::Success();
}

// The table that holds a value of this name: the secrets' file's for a
// secret value.
std::string ValueTable(std::string_view name) {
    return IsSecretValue(name) ? "secret.vals" : "main.vals";
}

} // namespace

// Non-secret names always pass; a secret name passes only on a connection where HoldsSecrets
// reports the secret tables.
Status CRegKey::SecretUsable(std::string_view name) const {
    if (!IsSecretValue(name) || m_db->HoldsSecrets())
        return Status::Success();
    return Status::Error(ERROR_ACCESS_DENIED,
                         std::string(name) + " under " + m_path +
                             " is a secret of the suite's account: only that account reads or "
                             "sets it");
}

// Open and Create differ only in the create flag passed down. The root forms start at the root's
// fixed row id and long name; the parent forms start at the parent's row and path.
Status CRegKey::Open(RootKey root, std::string_view subKey, Access access) {
    return FromRoot(root, subKey, access, false, nullptr);
}

Status CRegKey::Open(const CRegKey& parent, std::string_view subKey, Access access) {
    return FromParent(parent, subKey, access, false, nullptr);
}

Status CRegKey::Create(RootKey root, std::string_view subKey, Access access,
                       Disposition* disposition) {
    return FromRoot(root, subKey, access, true, disposition);
}

Status CRegKey::Create(const CRegKey& parent, std::string_view subKey, Access access,
                       Disposition* disposition) {
    return FromParent(parent, subKey, access, true, disposition);
}

Status CRegKey::FromRoot(RootKey root, std::string_view subKey, Access access, bool create,
                         Disposition* disposition) {
    // Closing first means a failed open leaves this handle closed rather than still on its
    // previous key.
    Close();
    std::shared_ptr<CRegistryDatabase> db;
    // Connect returns the process's cached connection for the store path when that connection is
    // usable in this process; otherwise it opens a new one.
    if (auto status = CRegistryDatabase::Connect(db); !status.ok())
        return status;
    return OpenOrCreate(db, CRegistryDatabase::RootId(root), std::string(RootName(root)), subKey,
                        access, create, disposition);
}

Status CRegKey::FromParent(const CRegKey& parent, std::string_view subKey, Access access,
                           bool create, Disposition* disposition) {
    // Usable(0) asks for no rights of the parent, only that it is open in this process; the new
    // handle's rights come from access alone.
    if (auto status = parent.Usable(0); !status.ok())
        return status;
    // Copied first: the parent may be this very handle.
    auto db = parent.m_db;
    const auto id = parent.m_id;
    const auto path = parent.m_path;
    Close();
    return OpenOrCreate(db, id, path, subKey, access, create, disposition);
}

// Connect's cache holds only a weak reference, so resetting the last handle's pointer destroys the
// connection; a closed handle fails Usable with ERROR_INVALID_HANDLE.
void CRegKey::Close() {
    m_db.reset();
    m_id = 0;
    m_access = 0;
    m_path.clear();
}

Status CRegKey::OpenOrCreate(const std::shared_ptr<CRegistryDatabase>& db, std::int64_t parentId,
                             const std::string& parentPath, std::string_view subKey, Access access,
                             bool create, Disposition* disposition) {
    std::vector<std::string_view> names;
    if (auto status = SplitSubKey(subKey, names); !status.ok())
        return status;

    // Create takes a write transaction so that the walk's lookups and inserts commit together or
    // not at all; Open only reads.
    CTransaction transaction(*db, create);
    if (!transaction.Begun().ok())
        return transaction.Begun();
    // A parent handle whose key was deleted after it was opened gives ERROR_KEY_DELETED rather
    // than ERROR_FILE_NOT_FOUND.
    if (!KeyExists(*db, parentId))
        return Status::Error(ERROR_KEY_DELETED, parentPath);

    std::int64_t id = parentId;
    bool created = false;
    // The handle's path spells each key as it is stored, whatever case the
    // caller used.
    std::string path = parentPath;
    for (auto name : names) {
        std::string stored;
        // FindChild moves id to the child it found, so the next name is sought beneath that child.
        int rc = FindChild(*db, id, name, id, &stored);
        if (rc == SQLITE_ROW) {
            path += '\\' + stored;
            continue;
        }
        if (rc != SQLITE_DONE)
            return db->Failure(rc);
        // Open stops at the first missing name, and the error text names the whole requested path
        // in the caller's spelling.
        if (!create)
            return Status::Error(ERROR_FILE_NOT_FOUND, JoinPath(parentPath, subKey));
        CStatement insert(db->Handle(), "INSERT INTO keys(parent, name) VALUES(?1, ?2)");
        if (rc = insert.Bind(1, id).Bind(2, name).Step(); rc != SQLITE_DONE)
            return db->Failure(rc);
        // Each new row becomes the parent of the next name, so for A\B with neither present A is
        // inserted, then B under A's new row id.
        id = sqlite3_last_insert_rowid(db->Handle());
        // The disposition is CreatedNewKey when at least one row was inserted, even if the earlier
        // names already existed.
        created = true;
        path += '\\';
        // A new key's path uses the caller's spelling, which is also the spelling that was stored.
        path += name;
    }
    // Without create, nothing was written, and the transaction's destructor rolls the read back.
    if (create) {
        if (auto status = transaction.Commit(); !status.ok())
            return status;
    }
    if (disposition)
        *disposition = created ? Disposition::CreatedNewKey : Disposition::OpenedExistingKey;
    // The handle's fields change only after every step has succeeded; after any earlier return the
    // handle stays closed.
    m_db = db;
    m_id = id;
    m_access = access;
    m_path = std::move(path);
    return Status::Success();
}

// A connection inherited through fork fails UsableHere, so a child process must open its own keys.
// needed is a mask: every bit it holds must be in the handle's access, so 0 asks only that the
// handle is open.
Status CRegKey::Usable(Access needed) const {
    if (!m_db || !m_db->UsableHere())
        return Status::Error(ERROR_INVALID_HANDLE);
    if ((m_access & needed) != needed)
        return Status::Error(ERROR_ACCESS_DENIED, m_path);
    return Status::Success();
}

// Checked inside the caller's transaction, so this check and the caller's statements that follow
// see the same state of the store.
Status CRegKey::Alive(const CTransaction& transaction) const {
    if (!transaction.Begun().ok())
        return transaction.Begun();
    if (!KeyExists(*m_db, m_id))
        return Status::Error(ERROR_KEY_DELETED, m_path);
    return Status::Success();
}

Status CRegKey::QueryValue(std::string_view name, RegValue& value) const {
    if (auto status = Usable(KEY_QUERY_VALUE); !status.ok())
        return status;
    if (auto status = SecretUsable(name); !status.ok())
        return status;
    // The value lookup and the KeyExists check that may follow run in one read transaction, so
    // their answers agree.
    CTransaction transaction(*m_db, false);
    if (!transaction.Begun().ok())
        return transaction.Begun();
    CStatement st(m_db->Handle(), "SELECT name, type, data FROM " + ValueTable(name) +
                                      " WHERE key = ?1 AND name = ?2");
    int rc = st.Bind(1, m_id).Bind(2, name).Step();
    if (rc == SQLITE_ROW) {
        // The name comes back as stored, so asking for "version" may return "Version".
        value.name = st.Text(0);
        value.type = static_cast<std::uint32_t>(st.Int(1));
        value.data = st.Blob(2);
        return Status::Success();
    }
    if (rc != SQLITE_DONE)
        return m_db->Failure(rc);
    // The key row is checked only after a miss, which keeps a hit to one query; a miss then tells
    // a deleted key apart from an absent value.
    if (!KeyExists(*m_db, m_id))
        return Status::Error(ERROR_KEY_DELETED, m_path);
    return Status::Error(ERROR_FILE_NOT_FOUND, m_path + "\\" + std::string(name));
}

Status CRegKey::QueryDword(std::string_view name, std::uint32_t& value) const {
    RegValue stored;
    if (auto status = QueryValue(name, stored); !status.ok())
        return status;
    // Only type 4 holding exactly four bytes passes; a REG_DWORD stored with 3 or 8 bytes is also
    // ERROR_INVALID_DATA.
    if (stored.type != REG_DWORD || !DataAsDword(stored.data, value))
        return Status::Error(ERROR_INVALID_DATA, std::string(name) + " is not a DWORD");
    return Status::Success();
}

Status CRegKey::QueryString(std::string_view name, std::string& text, std::size_t maxChars) const {
    RegValue stored;
    if (auto status = QueryValue(name, stored); !status.ok())
        return status;
    if (stored.type != REG_SZ && stored.type != REG_EXPAND_SZ)
        return Status::Error(ERROR_INVALID_DATA, std::string(name) + " is not a string");
    // DataAsString cuts at the first zero, so the terminator that SetString stores is dropped;
    // maxChars counts bytes of that result, and text is assigned only on success.
    auto value = DataAsString(stored.data);
    if (maxChars != std::string::npos && value.size() > maxChars)
        return Status::Error(ERROR_MORE_DATA);
    text = std::move(value);
    return Status::Success();
}

Status CRegKey::QueryMultiString(std::string_view name, std::vector<std::string>& strings) const {
    RegValue stored;
    if (auto status = QueryValue(name, stored); !status.ok())
        return status;
    if (stored.type != REG_MULTI_SZ)
        return Status::Error(ERROR_INVALID_DATA, std::string(name) + " is not a multi-string");
    // Any type other than REG_MULTI_SZ is refused, REG_SZ included.
    strings = DataAsMultiString(stored.data);
    return Status::Success();
}

Status CRegKey::SetValue(std::string_view name, std::uint32_t type,
                         const std::vector<std::uint8_t>& data) {
    if (auto status = Usable(KEY_SET_VALUE); !status.ok())
        return status;
    if (auto status = SecretUsable(name); !status.ok())
        return status;
    // Alive runs inside the write transaction, so a value is never added under a key row deleted
    // in the meantime.
    CTransaction transaction(*m_db, true);
    if (auto status = Alive(transaction); !status.ok())
        return status;
    // An existing value keeps its name as first written and its place in the
    // enumeration.
    CStatement st(
        m_db->Handle(),
        "INSERT INTO " + ValueTable(name) +
            "(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
            "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    // type is widened to int64 for binding; an empty data vector is still bound as a zero-length
    // blob, which the NOT NULL column accepts.
    if (int rc = st.Bind(1, m_id).Bind(2, name).Bind(3, std::int64_t{type}).Bind(4, data).Step();
        rc != SQLITE_DONE)
        return m_db->Failure(rc);
    // Commit advances the process's write counter only when rows actually changed.
    return transaction.Commit();
}

Status CRegKey::SetDword(std::string_view name, std::uint32_t value) {
    return SetValue(name, REG_DWORD, DwordData(value));
}

Status CRegKey::SetString(std::string_view name, std::string_view text, std::uint32_t type) {
    // type is stored as given; QueryString later reads back only REG_SZ and REG_EXPAND_SZ.
    return SetValue(name, type, StringData(text));
}

Status CRegKey::SetMultiString(std::string_view name, const std::vector<std::string>& strings) {
    return SetValue(name, REG_MULTI_SZ, MultiStringData(strings));
}

Status CRegKey::DeleteValue(std::string_view name) {
    if (auto status = Usable(KEY_SET_VALUE); !status.ok())
        return status;
    if (auto status = SecretUsable(name); !status.ok())
        return status;
    CTransaction transaction(*m_db, true);
    if (auto status = Alive(transaction); !status.ok())
        return status;
    CStatement st(m_db->Handle(),
                  "DELETE FROM " + ValueTable(name) + " WHERE key = ?1 AND name = ?2");
    if (int rc = st.Bind(1, m_id).Bind(2, name).Step(); rc != SQLITE_DONE)
        return m_db->Failure(rc);
    // sqlite3_changes counts the rows of this connection's last statement, so zero means no value
    // of that name existed; returning before Commit lets the destructor roll back the empty
    // transaction.
    if (sqlite3_changes(m_db->Handle()) == 0)
        return Status::Error(ERROR_FILE_NOT_FOUND, m_path + "\\" + std::string(name));
    return transaction.Commit();
}

// Each call lists all sub-keys again and picks one, so an index walk costs a full query per step,
// and indexes shift if keys are added or removed between calls.
Status CRegKey::EnumKey(std::size_t index, std::string& name) const {
    std::vector<std::string> names;
    if (auto status = SubKeys(names); !status.ok())
        return status;
    if (index >= names.size())
        return Status::Error(ERROR_NO_MORE_ITEMS);
    name = names[index];
    return Status::Success();
}

// Like EnumKey, each call reads every value of the key and keeps only the one at index.
Status CRegKey::EnumValue(std::size_t index, RegValue& value) const {
    std::vector<RegValue> values;
    if (auto status = Values(values); !status.ok())
        return status;
    if (index >= values.size())
        return Status::Error(ERROR_NO_MORE_ITEMS);
    value = std::move(values[index]);
    return Status::Success();
}

Status CRegKey::SubKeys(std::vector<std::string>& names) const {
    if (auto status = Usable(KEY_ENUMERATE_SUB_KEYS); !status.ok())
        return status;
    CTransaction transaction(*m_db, false);
    if (auto status = Alive(transaction); !status.ok())
        return status;
    // name sorts without regard to case through the column's collation; id settles any tie.
    CStatement st(m_db->Handle(), "SELECT name FROM keys WHERE parent = ?1 ORDER BY name, id");
    st.Bind(1, m_id);
    names.clear();
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW)
        names.push_back(st.Text(0));
    return rc == SQLITE_DONE ? Status::Success() : m_db->Failure(rc);
}

Status CRegKey::Values(std::vector<RegValue>& values) const {
    if (auto status = Usable(KEY_QUERY_VALUE); !status.ok())
        return status;
    CTransaction transaction(*m_db, false);
    if (auto status = Alive(transaction); !status.ok())
        return status;
    // The secret values, where this connection reads them, follow the
    // others; a store that still holds one among the others (an earlier
    // version's, before its owner opened it) shows it to nobody.
    std::string sql = "SELECT name, type, data, 0, rowid FROM main.vals WHERE key = ?1 AND "
                      "name NOT IN " +
                      CRegistryDatabase::SecretNamesSql();
    // Without the secret table, secret names in main.vals are filtered out and none are added, so
    // a connection that is not the owner's lists no secret names.
    if (m_db->HoldsSecrets())
        sql += " UNION ALL SELECT name, type, data, 1, rowid FROM secret.vals WHERE key = ?1";
    // Column 4 is 0 for main rows and 1 for secret rows, so main values come first; within each
    // table rowid gives insertion order, because the upsert in SetValue keeps an existing row's
    // rowid.
    CStatement st(m_db->Handle(), sql + " ORDER BY 4, 5");
    st.Bind(1, m_id);
    values.clear();
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW)
        values.push_back({st.Text(0), static_cast<std::uint32_t>(st.Int(1)), st.Blob(2)});
    return rc == SQLITE_DONE ? Status::Success() : m_db->Failure(rc);
}

Status CRegKey::DeleteKey(std::string_view subKey) {
    return DeleteBelow(subKey, false);
}

Status CRegKey::DeleteTree(std::string_view subKey) {
    return DeleteBelow(subKey, true);
}

Status CRegKey::DeleteBelow(std::string_view subKey, bool wholeTree) {
    // Deleting needs no particular access bit on this handle, only that it is open.
    if (auto status = Usable(0); !status.ok())
        return status;
    std::vector<std::string_view> names;
    if (auto status = SplitSubKey(subKey, names); !status.ok())
        return status;
    CTransaction transaction(*m_db, true);
    if (auto status = Alive(transaction); !status.ok())
        return status;
    std::int64_t id = m_id;
    // Resolve's error names the joined path. Afterwards id is the key to remove, which is this key
    // itself when subKey is empty.
    if (auto status = Resolve(*m_db, id, names, JoinPath(m_path, subKey)); !status.ok())
        return status;

    // Root keys cannot be deleted.
    for (auto root :
         {RootKey::ClassesRoot, RootKey::CurrentUser, RootKey::LocalMachine, RootKey::Users})
        if (id == CRegistryDatabase::RootId(root))
            return Status::Error(ERROR_ACCESS_DENIED, m_path);

    // The children check runs inside the write transaction, so no child can be added between the
    // check and the delete.
    if (!wholeTree) {
        CStatement children(m_db->Handle(), "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
        if (children.Bind(1, id).Step() == SQLITE_ROW)
            return Status::Error(ERROR_ACCESS_DENIED, JoinPath(m_path, subKey) + " has sub-keys");
    }
    // The recursive CTE collects the key and every descendant by following parent links, so one
    // statement covers a subtree of any depth; values are deleted first and keys after, all within
    // the one transaction.
    constexpr const char* kSubtree =
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
        "SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) ";
    for (const char* table : {"main.vals", "secret.vals"}) {
        // secret.vals exists on this connection only when it was attached; a statement naming it
        // would not prepare otherwise.
        if (table == std::string_view("secret.vals") && !m_db->HoldsSecrets())
            continue;
        CStatement values(m_db->Handle(), std::string(kSubtree) + "DELETE FROM " + table +
                                              " WHERE key IN (SELECT id FROM tree)");
        if (int rc = values.Bind(1, id).Step(); rc != SQLITE_DONE)
            return m_db->Failure(rc);
    }
    CStatement keys(m_db->Handle(),
                    std::string(kSubtree) + "DELETE FROM keys WHERE id IN (SELECT id FROM tree)");
    if (int rc = keys.Bind(1, id).Step(); rc != SQLITE_DONE)
        return m_db->Failure(rc);
    return transaction.Commit();
}

} // namespace kv::registry
