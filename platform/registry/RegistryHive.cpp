#include "RegistryHive.h"

#include <QString>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FolderTrust.h"
#include "OwnerAndMode.h"
#include "PathParts.h"
#include "RegistryPaths.h"
#include "UniqueFd.h"

namespace Reg {

std::string FoldName(const std::string& name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toUpper().toUtf8().toStdString();
}

namespace {

// One open hive file; closed when it goes out of scope.
class Db {
public:
    Db() = default;
    ~Db() {
        if (m_db) sqlite3_close_v2(m_db);
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    sqlite3*& Handle() { return m_db; }
    operator sqlite3*() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// One prepared statement with bound values.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    int Prepared() const { return m_rc; }
    void Bind(int index, int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
    void Bind(int index, const std::string& text) {
        sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void BindBlob(int index, const std::string& bytes) {
        // A non-null pointer keeps an empty value a zero-length blob rather than NULL.
        sqlite3_bind_blob(m_stmt, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    int Step() { return m_rc == SQLITE_OK ? sqlite3_step(m_stmt) : m_rc; }
    int64_t Int(int column) { return sqlite3_column_int64(m_stmt, column); }
    std::string Text(int column) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        const int length = sqlite3_column_bytes(m_stmt, column);
        return bytes ? std::string(bytes, static_cast<size_t>(length)) : std::string();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

int32_t MapSqlite(int rc, int osErrno = 0) {
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN:
        return (osErrno == EACCES || osErrno == EPERM || osErrno == EROFS) ? ERROR_ACCESS_DENIED : ERROR_BADDB;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_BADDB;
    }
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

constexpr const char* SchemaSql =
    "CREATE TABLE IF NOT EXISTS Keys("
    " Id INTEGER PRIMARY KEY AUTOINCREMENT, Parent INTEGER NOT NULL,"
    " Name TEXT NOT NULL, Fold TEXT NOT NULL, UNIQUE(Parent, Fold));"
    "CREATE TABLE IF NOT EXISTS KeyValues("
    " Id INTEGER PRIMARY KEY AUTOINCREMENT, KeyId INTEGER NOT NULL,"
    " Name TEXT NOT NULL, Fold TEXT NOT NULL, Type INTEGER NOT NULL, Data BLOB NOT NULL,"
    " UNIQUE(KeyId, Fold));"
    "PRAGMA user_version = 1;";

constexpr int64_t RootId = 0;  // the hive's root key is not a row
constexpr int64_t NoKey = -1;

// The subkey of parent whose folded name is fold: SQLITE_ROW with its id,
// SQLITE_DONE when there is none, else the failure.
int FindChild(sqlite3* db, int64_t parent, const std::string& fold, int64_t& id) {
    Stmt find(db, "SELECT Id FROM Keys WHERE Parent = ?1 AND Fold = ?2");
    find.Bind(1, parent);
    find.Bind(2, fold);
    const int step = find.Step();
    if (step == SQLITE_ROW) id = find.Int(0);
    return step;
}

// The id of the key, NoKey when it is missing; rc receives a failure.
int64_t FindKey(sqlite3* db, const std::vector<std::string>& key, int& rc) {
    int64_t id = RootId;
    for (const auto& part : key) {
        const int step = FindChild(db, id, FoldName(part), id);
        if (step == SQLITE_DONE) return NoKey;
        if (step != SQLITE_ROW) {
            rc = step;
            return NoKey;
        }
    }
    return id;
}

// The id of a key that must exist: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND or the
// mapped failure.
int32_t FindExistingKey(sqlite3* db, const std::vector<std::string>& key, int64_t& id) {
    int rc = SQLITE_OK;
    id = FindKey(db, key, rc);
    if (rc != SQLITE_OK) return MapSqlite(rc);
    return id == NoKey ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

int64_t CreateKeyIn(sqlite3* db, const std::vector<std::string>& key, int& rc) {
    int64_t id = RootId;
    for (const auto& part : key) {
        const std::string fold = FoldName(part);
        const int step = FindChild(db, id, fold, id);
        if (step == SQLITE_ROW) continue;
        if (step != SQLITE_DONE) {
            rc = step;
            return NoKey;
        }
        Stmt insert(db, "INSERT INTO Keys(Parent, Name, Fold) VALUES (?1, ?2, ?3)");
        insert.Bind(1, id);
        insert.Bind(2, part);
        insert.Bind(3, fold);
        const int inserted = insert.Step();
        if (inserted != SQLITE_DONE) {
            rc = inserted;
            return NoKey;
        }
        id = sqlite3_last_insert_rowid(db);
    }
    return id;
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Creates the folder and its missing parents; errno tells why when it fails.
bool MakeFolders(const std::string& folder) {
    if (folder.empty() || FileExists(folder)) return true;
    const auto slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
    return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

// A machine file's folder, reached (and made where missing) from "/" with no
// link in any step, and for root only below folders of root's own (whose
// default access lists would otherwise hand what root makes to another
// account); a user's hive folder as the user named it. True with folder open
// (-1 for a user's); false with errno set.
bool OpenHiveFolder(const std::string& path, RegistryHive::Kind kind, UniqueFd& folder) {
    if (kind == RegistryHive::Kind::User) return MakeFolders(PathParts::FolderOf(path));
    folder = FolderTrust::OpenMachineFolder(PathParts::FolderOf(path), 0755);
    return folder.Valid();
}

gid_t ResolveGroup(const std::string& name) {
    if (name.empty()) return 0;
    if (const group* entry = ::getgrnam(name.c_str())) return entry->gr_gid;
    if (name.find_first_not_of("0123456789") == std::string::npos && name.size() < 10)
        return static_cast<gid_t>(std::stoul(name));
    return 0;
}

// A machine file is opened refusing a link in any part of its path, as
// SQLite does for its journals always.
int OpenFlags(RegistryHive::Kind kind) {
    return kind == RegistryHive::Kind::User ? 0 : SQLITE_OPEN_NOFOLLOW;
}

// Opens the hive for reading; ERROR_FILE_NOT_FOUND when there is no hive yet.
int32_t OpenForRead(const std::string& path, RegistryHive::Kind kind, Db& db) {
    if (!FileExists(path)) return ERROR_FILE_NOT_FOUND;
    errno = 0;
    const int rc = sqlite3_open_v2(path.c_str(), &db.Handle(), SQLITE_OPEN_READONLY | OpenFlags(kind), nullptr);
    if (rc != SQLITE_OK) return MapSqlite(rc, errno);
    sqlite3_busy_timeout(db, RegistryHive::BusyTimeoutMs);
    return ERROR_SUCCESS;
}

// Runs body inside a read transaction; a hive without tables holds no key.
int32_t Read(const std::string& path, RegistryHive::Kind kind, const std::function<int32_t(sqlite3*)>& body) {
    Db db;
    if (const int32_t opened = OpenForRead(path, kind, db)) return opened;
    int rc = Exec(db, "BEGIN");
    if (rc != SQLITE_OK) return MapSqlite(rc);
    int32_t result;
    {
        Stmt version(db, "PRAGMA user_version");
        rc = version.Step();
        if (rc != SQLITE_ROW) {
            Exec(db, "ROLLBACK");
            return MapSqlite(rc);
        }
        result = version.Int(0) == 0 ? ERROR_FILE_NOT_FOUND : body(db);
    }
    Exec(db, "COMMIT");
    return result;
}

}  // namespace

RegistryHive::RegistryHive(std::string filePath, Kind kind) : m_path(std::move(filePath)), m_kind(kind) {}

namespace {

// Gives a machine hive written by root its owner, group and mode, and its
// folder theirs too: through descriptors, never following a link the group
// put in place of the file.
void SecureMachineHive(int folder, const std::string& path, sqlite3* db) {
    std::string groupName;
    {
        int rc = SQLITE_OK;
        const int64_t key = FindKey(db, {"SOFTWARE", "Access Tessaly"}, rc);
        if (key != NoKey) {
            Stmt value(db, "SELECT Type, Data FROM KeyValues WHERE KeyId = ?1 AND Fold = ?2");
            value.Bind(1, key);
            value.Bind(2, FoldName(AdminGroupValueName));
            if (value.Step() == SQLITE_ROW) {
                RegValue found;
                found.Type = static_cast<uint32_t>(value.Int(0));
                found.Data = value.Text(1);
                groupName = found.AsString();
            }
        }
    }
    const gid_t group = ResolveGroup(groupName);
    (void)OwnerAndMode::Set(folder, PathParts::NameOf(path).c_str(), S_IFREG, 0, group, 0664);
    (void)OwnerAndMode::SetOpen(folder, S_IFDIR, 0, group, 0775);
}

}  // namespace

namespace {
// Runs body inside an IMMEDIATE transaction, committing when it returns success.
int32_t Write(const std::string& path, RegistryHive::Kind kind, const std::function<int32_t(sqlite3*)>& body) {
    const bool machine = kind == RegistryHive::Kind::Machine;
    errno = 0;
    UniqueFd folder;
    if (!OpenHiveFolder(path, kind, folder))
        return (errno == EACCES || errno == EPERM || errno == EROFS) ? ERROR_ACCESS_DENIED : ERROR_BADDB;
    Db db;
    errno = 0;
    int rc = sqlite3_open_v2(path.c_str(), &db.Handle(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | OpenFlags(kind),
                             nullptr);
    if (rc != SQLITE_OK) return MapSqlite(rc, errno);
    // SQLite falls back to reading when the file is write-protected for this user.
    if (sqlite3_db_readonly(db, "main") == 1) return ERROR_ACCESS_DENIED;
    sqlite3_busy_timeout(db, RegistryHive::BusyTimeoutMs);
    // Every user reads the machine hive: what is deleted from it (secrets
    // that moved to their own file) must not stay behind in its free pages.
    if (machine) Exec(db, "PRAGMA secure_delete = ON");
    rc = Exec(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return MapSqlite(rc);
    int32_t result = ERROR_SUCCESS;
    {
        Stmt version(db, "PRAGMA user_version");
        rc = version.Step();
        if (rc != SQLITE_ROW) result = MapSqlite(rc);
        else if (version.Int(0) == 0) result = MapSqlite(Exec(db, SchemaSql));
    }
    if (result == ERROR_SUCCESS) result = body(db);
    if (result != ERROR_SUCCESS) {
        Exec(db, "ROLLBACK");
        return result;
    }
    rc = Exec(db, "COMMIT");
    if (rc != SQLITE_OK) {
        Exec(db, "ROLLBACK");
        return MapSqlite(rc);
    }
    if (machine && ::geteuid() == 0) SecureMachineHive(folder.Get(), path, db);
    return ERROR_SUCCESS;
}

// The names that sql (one parameter: the key's id) lists, in its order.
int32_t ListNames(const std::string& path, RegistryHive::Kind kind, const std::vector<std::string>& key,
                  const char* sql, std::vector<std::string>& names) {
    names.clear();
    return Read(path, kind, [&](sqlite3* db) -> int32_t {
        int64_t id = NoKey;
        if (const int32_t found = FindExistingKey(db, key, id); found != ERROR_SUCCESS) return found;
        Stmt list(db, sql);
        list.Bind(1, id);
        int rc = SQLITE_OK;
        while ((rc = list.Step()) == SQLITE_ROW) names.push_back(list.Text(0));
        return MapSqlite(rc);
    });
}

}  // namespace

int32_t RegistryHive::CreateKey(const std::vector<std::string>& key) {
    return Write(m_path, m_kind, [&](sqlite3* db) {
        int rc = SQLITE_OK;
        CreateKeyIn(db, key, rc);
        return MapSqlite(rc);
    });
}

int32_t RegistryHive::OpenKey(const std::vector<std::string>& key) {
    if (key.empty()) return ERROR_SUCCESS;  // the root always exists
    return Read(m_path, m_kind, [&](sqlite3* db) {
        int64_t id = NoKey;
        return FindExistingKey(db, key, id);
    });
}

int32_t RegistryHive::DeleteKey(const std::vector<std::string>& key) {
    if (key.empty()) return ERROR_ACCESS_DENIED;  // the root is not deleted
    // Look first, as DeleteValue does: a missing key costs no write, and where
    // there is no hive, makes none.
    if (const int32_t found = OpenKey(key); found != ERROR_SUCCESS) return found;
    return Write(m_path, m_kind, [&](sqlite3* db) -> int32_t {
        int64_t id = NoKey;
        if (const int32_t found = FindExistingKey(db, key, id); found != ERROR_SUCCESS) return found;
        int rc = SQLITE_OK;
        {
            Stmt children(db, "SELECT 1 FROM Keys WHERE Parent = ?1 LIMIT 1");
            children.Bind(1, id);
            rc = children.Step();
            if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;  // not recursive: subkeys first
            if (rc != SQLITE_DONE) return MapSqlite(rc);
        }
        Stmt values(db, "DELETE FROM KeyValues WHERE KeyId = ?1");
        values.Bind(1, id);
        if ((rc = values.Step()) != SQLITE_DONE) return MapSqlite(rc);
        Stmt self(db, "DELETE FROM Keys WHERE Id = ?1");
        self.Bind(1, id);
        return MapSqlite(self.Step());
    });
}

int32_t RegistryHive::SetValue(const std::vector<std::string>& key, const std::string& name, const RegValue& value) {
    return Write(m_path, m_kind, [&](sqlite3* db) -> int32_t {
        int rc = SQLITE_OK;
        const int64_t id = CreateKeyIn(db, key, rc);
        if (rc != SQLITE_OK) return MapSqlite(rc);
        // An existing value is updated in place so that it keeps its position in the enumeration.
        Stmt update(db, "UPDATE KeyValues SET Type = ?1, Data = ?2 WHERE KeyId = ?3 AND Fold = ?4");
        update.Bind(1, static_cast<int64_t>(value.Type));
        update.BindBlob(2, value.Data);
        update.Bind(3, id);
        update.Bind(4, FoldName(name));
        if ((rc = update.Step()) != SQLITE_DONE) return MapSqlite(rc);
        if (sqlite3_changes(db) > 0) return ERROR_SUCCESS;
        Stmt insert(db, "INSERT INTO KeyValues(KeyId, Name, Fold, Type, Data) VALUES (?1, ?2, ?3, ?4, ?5)");
        insert.Bind(1, id);
        insert.Bind(2, name);
        insert.Bind(3, FoldName(name));
        insert.Bind(4, static_cast<int64_t>(value.Type));
        insert.BindBlob(5, value.Data);
        return MapSqlite(insert.Step());
    });
}

namespace {
// Values read, kept while their hive file stays as it was: opening the file
// and reading its schema for every value costs far more than the value, and
// some callers read the same settings for every item they handle.
//
// A state of the file is its identity, size, times and SQLite's change
// counter, which every committed write moves on (the hive keeps the rollback
// journal). The state is taken before the value is read, so a write in
// between leaves a value newer than its state, which the next read replaces.
// A file written within the last moments is not trusted to show its next
// write in its times, so nothing read from it is kept.
struct HiveState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0, changed = 0;  // nanoseconds
    uint32_t counter = 0;
    bool operator==(const HiveState&) const = default;
};

int64_t Nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

constexpr int64_t SettledAfterNs = 2'000'000'000;

// The file's state; false when the file cannot be read or its values must not be kept.
bool ReadHiveState(const std::string& path, HiveState& state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    unsigned char header[100];
    const bool read = ::fstat(fd, &info) == 0 && ::pread(fd, header, sizeof header, 0) == sizeof header;
    ::close(fd);
    // Bytes 18 and 19 are 1 for the rollback journal; with a write-ahead log
    // the change counter stands still.
    if (!read || header[18] != 1 || header[19] != 1) return false;
    state.device = info.st_dev;
    state.inode = info.st_ino;
    state.size = info.st_size;
    state.modified = Nanoseconds(info.st_mtim);
    state.changed = Nanoseconds(info.st_ctim);
    state.counter = (uint32_t{header[24]} << 24) | (uint32_t{header[25]} << 16) | (uint32_t{header[26]} << 8) | header[27];
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return now - state.modified >= SettledAfterNs;
}

struct KnownValue {
    int32_t result = ERROR_SUCCESS;  // ERROR_SUCCESS or ERROR_FILE_NOT_FOUND
    RegValue value;
};

struct HiveValues {
    HiveState state;
    std::map<std::pair<std::string, std::string>, KnownValue> values;  // (folded key path, folded name)
};

// Bounds: a process reads a few settings of a few hives.
constexpr size_t MaxKnownHives = 8, MaxKnownValues = 256;

std::mutex& KnownMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, HiveValues>& Known() {
    static std::map<std::string, HiveValues> known;
    return known;
}

std::pair<std::string, std::string> ValueId(const std::vector<std::string>& key, const std::string& name) {
    std::string path;
    for (const auto& part : key) path += FoldName(part) + '\\';
    return {path, FoldName(name)};
}

bool FindKnown(const std::string& path, const HiveState& state, const std::pair<std::string, std::string>& id,
               KnownValue& found) {
    std::lock_guard lock(KnownMutex());
    const auto hive = Known().find(path);
    if (hive == Known().end() || !(hive->second.state == state)) return false;
    const auto value = hive->second.values.find(id);
    if (value == hive->second.values.end()) return false;
    found = value->second;
    return true;
}

void Remember(const std::string& path, const HiveState& state, const std::pair<std::string, std::string>& id,
              const KnownValue& known) {
    std::lock_guard lock(KnownMutex());
    auto hive = Known().find(path);
    if (hive == Known().end()) {
        if (Known().size() >= MaxKnownHives) Known().clear();
        hive = Known().emplace(path, HiveValues{state, {}}).first;
    }
    if (!(hive->second.state == state) || hive->second.values.size() >= MaxKnownValues) {
        hive->second.state = state;
        hive->second.values.clear();
    }
    hive->second.values[id] = known;
}
}  // namespace

int32_t RegistryHive::GetValue(const std::vector<std::string>& key, const std::string& name, RegValue& value) {
    HiveState state;
    const bool keep = ReadHiveState(m_path, state);
    const auto id = ValueId(key, name);
    KnownValue known;
    if (keep && FindKnown(m_path, state, id, known)) {
        if (known.result == ERROR_SUCCESS) value = known.value;
        return known.result;
    }
    const int32_t result = ReadValue(key, name, value);
    if (keep && (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND))
        Remember(m_path, state, id, {result, result == ERROR_SUCCESS ? value : RegValue{}});
    return result;
}

int32_t RegistryHive::ReadValue(const std::vector<std::string>& key, const std::string& name, RegValue& value) {
    return Read(m_path, m_kind, [&](sqlite3* db) -> int32_t {
        int64_t id = NoKey;
        if (const int32_t found = FindExistingKey(db, key, id); found != ERROR_SUCCESS) return found;
        int rc = SQLITE_OK;
        Stmt find(db, "SELECT Type, Data FROM KeyValues WHERE KeyId = ?1 AND Fold = ?2");
        find.Bind(1, id);
        find.Bind(2, FoldName(name));
        rc = find.Step();
        if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
        if (rc != SQLITE_ROW) return MapSqlite(rc);
        value.Type = static_cast<uint32_t>(find.Int(0));
        value.Data = find.Text(1);
        return ERROR_SUCCESS;
    });
}

int32_t RegistryHive::DeleteValue(const std::vector<std::string>& key, const std::string& name) {
    // Look first, so that a missing value is reported without a write to a hive this user
    // may not be allowed to write.
    RegValue existing;
    const int32_t found = GetValue(key, name, existing);
    if (found != ERROR_SUCCESS) return found;
    return Write(m_path, m_kind, [&](sqlite3* db) -> int32_t {
        int64_t id = NoKey;
        if (const int32_t found = FindExistingKey(db, key, id); found != ERROR_SUCCESS) return found;
        int rc = SQLITE_OK;
        Stmt remove(db, "DELETE FROM KeyValues WHERE KeyId = ?1 AND Fold = ?2");
        remove.Bind(1, id);
        remove.Bind(2, FoldName(name));
        if ((rc = remove.Step()) != SQLITE_DONE) return MapSqlite(rc);
        return sqlite3_changes(db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

int32_t RegistryHive::EnumKeys(const std::vector<std::string>& key, std::vector<std::string>& names) {
    return ListNames(m_path, m_kind, key, "SELECT Name FROM Keys WHERE Parent = ?1 ORDER BY Fold", names);
}

int32_t RegistryHive::EnumValues(const std::vector<std::string>& key, std::vector<std::string>& names) {
    return ListNames(m_path, m_kind, key, "SELECT Name FROM KeyValues WHERE KeyId = ?1 ORDER BY Id", names);
}

}  // namespace Reg
