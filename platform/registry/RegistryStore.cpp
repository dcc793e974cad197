#include "platform/registry/RegistryStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>

#include "platform/DamagedFiles.h"
#include "platform/Folders.h"
#include "platform/Random.h"

namespace platform::registry_detail {
namespace {

// "QRG1": marks a database as ours, so that a foreign SQLite file is refused rather than changed.
constexpr int kApplicationId = 0x51524731;
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 15000;
// Connections a database keeps open between calls; more are opened while many threads use it at once.
constexpr size_t kKeptConnections = 4;

std::string ParentFolder(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastPart(const std::string& display) {
  auto pos = display.rfind('\\');
  return pos == std::string::npos ? display : display.substr(pos + 1);
}

std::string ParentOf(const std::string& path) {
  auto pos = path.rfind('\\');
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

// A URI for opening a database that nobody may write while we read it (a read-only folder leaves SQLite no
// place for its shared-memory file).
// A store whose file this program cannot use: one that is not a settings database any more (cut, overwritten, or
// replaced by something that is not a file), one that a newer version of the program made, or another program's
// database. Any of them is set aside, never written to, and the store made afresh (Database::Open), so that the
// program starts with its defaults; going back to an older version of the program must not lock the user out.
class UnusableStore : public RegistryError {
 public:
  enum Kind { Damaged, Newer, Foreign };
  UnusableStore(Kind kind, const std::string& reason, uint64_t device, uint64_t inode)
      : RegistryError(reason), kind(kind), device(device), inode(inode) {}
  Kind kind;
  uint64_t device, inode;
};

// Moves an unusable store, and the journal files beside it, aside. False when it could not be moved.
bool SetStoreAside(const std::string& path, const UnusableStore& store) {
  static const char* const kLabels[] = {"damaged", "newer", "foreign"};
  const std::string aside = SetFileAside(path, store.device, store.inode, kLabels[store.kind], "The settings database",
                                         std::string(store.what()) + "; the settings start from their defaults");
  if (aside.empty()) return errno == ESTALE;  // another process was first and made a new one
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    ::rename((path + suffix).c_str(), (aside + suffix).c_str());
  return true;
}

// True when SQLite finds the database's pages whole and consistent.
bool QuickCheck(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr &&
            std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok") == 0;
  sqlite3_finalize(stmt);
  return ok;
}

std::string ImmutableUri(const std::string& path) {
  std::string uri = "file:";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (c == '?' || c == '#' || c == '%' || c < 0x21 || c >= 0x7F) {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?immutable=1";
}

// Statements kept prepared on the pooled connections, by their text: a read is a handful of SQLite steps, and
// parsing its SQL afresh each time cost as much as the rest of it. A connection is used by one thread at a time
// (Database::Lease), so a statement taken from here is its own until given back; the same text taken twice on one
// connection (a read inside another) prepares a second one. CloseConnection finalizes them with their connection.
class KeptStatements {
 public:
  static KeptStatements& Instance() {
    static KeptStatements* kept = new KeptStatements;  // left to the end of the process: connections may outlive us
    return *kept;
  }
  sqlite3_stmt* take(sqlite3* db, const char* sql) {
    platform::Lock lock(mutex_);
    auto found = idle_.find(db);
    if (found == idle_.end()) return nullptr;
    for (auto it = found->second.begin(); it != found->second.end(); ++it) {
      if (it->first != sql) continue;
      sqlite3_stmt* stmt = it->second;
      found->second.erase(it);
      return stmt;
    }
    return nullptr;
  }
  void give(sqlite3* db, const char* sql, sqlite3_stmt* stmt) {
    platform::Lock lock(mutex_);
    idle_[db].emplace_back(sql, stmt);
  }
  // Finalizes the connection's kept statements and closes it.
  void close(sqlite3* db) {
    std::vector<std::pair<const char*, sqlite3_stmt*>> statements;
    {
      platform::Lock lock(mutex_);
      auto found = idle_.find(db);
      if (found != idle_.end()) {
        statements = std::move(found->second);
        idle_.erase(found);
      }
    }
    for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
  }

 private:
  platform::Mutex mutex_;
  std::map<sqlite3*, std::vector<std::pair<const char*, sqlite3_stmt*>>> idle_ TS_GUARDED_BY(mutex_);
};

void CloseConnection(sqlite3* db) { KeptStatements::Instance().close(db); }

class Statement {
 public:
  // Prepared for this use alone and finalized after it.
  Statement(sqlite3* db, const char* sql) : db_(db) { prepare(sql); }
  // Kept on the pooled connection `db` for the next use of the same text (a string literal: kept by its address).
  enum Kept { kKept };
  Statement(sqlite3* db, const char* sql, Kept) : db_(db), keptSql_(sql) {
    stmt_ = KeptStatements::Instance().take(db, sql);
    if (!stmt_) prepare(sql);
  }
  ~Statement() {
    if (!keptSql_) {
      sqlite3_finalize(stmt_);
      return;
    }
    // Reset, it holds no read transaction open and no value of ours.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    KeptStatements::Instance().give(db_, keptSql_, stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, int64_t v) {
    check(sqlite3_bind_int64(stmt_, index, v));
    return *this;
  }
  Statement& bind(int index, const std::string& text) {
    check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bindBlob(int index, const std::string& bytes) {
    check(sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // True while there is a row.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw RegistryError(std::string("registry access failed: ") + sqlite3_errmsg(db_));
  }
  // Ready to run again with new bindings.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  int type(int col) const { return sqlite3_column_type(stmt_, col); }
  std::string text(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  void prepare(const char* sql) {
    const unsigned flags = keptSql_ ? SQLITE_PREPARE_PERSISTENT : 0;
    int rc = sqlite3_prepare_v3(db_, sql, -1, flags, &stmt_, nullptr);
    if (rc != SQLITE_OK) throw RegistryError(std::string("registry query failed: ") + sqlite3_errmsg(db_));
  }
  void check(int rc) {
    if (rc != SQLITE_OK) throw RegistryError(std::string("registry query failed: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  const char* keptSql_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One write transaction; rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { run("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    run("COMMIT");
    done_ = true;
  }

 private:
  void run(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      throw RegistryError("registry write failed: " + msg);
    }
  }
  sqlite3* db_;
  bool done_ = false;
};

// Writes keys and values of one layer inside a write transaction, each statement prepared once for all the writes
// (preparing costs more than running the statement).
class KeyWriter {
 public:
  KeyWriter(sqlite3* db, int layer) : db_(db), layer_(layer) {}

  // Creates the key and missing parents; `display` gives the case of new parts.
  void createKey(const std::string& display) {
    std::string stored;  // stored-case path of the prefix walked so far
    size_t pos = 0;
    while (pos < display.size()) {
      size_t next = display.find('\\', pos);
      if (next == std::string::npos) next = display.size();
      std::string part = display.substr(pos, next - pos);
      std::string parentFold = Fold(stored);
      std::string candidate = stored.empty() ? part : stored + "\\" + part;
      std::string fold = Fold(candidate);
      Statement& find = prepared(find_, "SELECT display FROM keys WHERE layer=?1 AND fold=?2");
      find.bind(1, layer_).bind(2, fold);
      if (find.step()) {
        stored = find.text(0);
      } else {
        Statement& add = prepared(add_, "INSERT INTO keys(layer, fold, parent, display) VALUES(?1, ?2, ?3, ?4)");
        add.bind(1, layer_).bind(2, fold).bind(3, parentFold).bind(4, candidate);
        add.step();
        stored = candidate;
      }
      pos = next + 1;
    }
  }

  // Deletes the key with everything below it.
  void deleteKey(const std::string& fold) {
    // The key itself, then every key below "a\b", which sorts between "a\b\" and "a\b]" (']' follows '\'):
    // each statement a lookup or a range of the primary key (one statement with OR reads the whole table).
    static const char* const kDeletes[] = {"DELETE FROM keys WHERE layer=?1 AND fold=?2",
                                           "DELETE FROM keys WHERE layer=?1 AND fold>=?2||'\\' AND fold<?2||']'",
                                           "DELETE FROM vals WHERE layer=?1 AND key=?2",
                                           "DELETE FROM vals WHERE layer=?1 AND key>=?2||'\\' AND key<?2||']'"};
    for (size_t i = 0; i < std::size(kDeletes); ++i) {
      Statement& del = prepared(delete_[i], kDeletes[i]);
      del.bind(1, layer_).bind(2, fold);
      del.step();
    }
  }

  // Writes a value of an existing key (the empty fold is the root key).
  void put(const std::string& keyFold, const std::string& name, const Value& v) {
    Statement& put = prepared(put_,
                              "INSERT INTO vals(layer, key, fold, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
                              " ON CONFLICT(layer, key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
    put.bind(1, layer_).bind(2, keyFold).bind(3, Fold(name)).bind(4, name).bind(5, static_cast<int64_t>(v.type));
    switch (v.type) {
      case RegValueType::Integer:
        put.bind(6, static_cast<int64_t>(v.integer));
        break;
      case RegValueType::Binary:
        put.bindBlob(6, v.bytes);
        break;
      default:
        put.bind(6, v.text);
        break;
    }
    put.step();
  }

 private:
  Statement& prepared(std::unique_ptr<Statement>& slot, const char* sql) {
    if (slot)
      slot->reset();
    else
      slot = std::make_unique<Statement>(db_, sql);
    return *slot;
  }

  sqlite3* db_;
  int layer_;
  std::unique_ptr<Statement> find_, add_, put_, delete_[4];
};

// Open databases of this process by file, kept open. A child made by fork() must not use its parent's
// connections: they are left alone (not closed, which could disturb the parent's locks) and opened afresh.
struct DatabaseCache {
  platform::Mutex mutex;
  pid_t pid TS_GUARDED_BY(mutex) = 0;
  std::map<std::string, std::shared_ptr<Database>> open TS_GUARDED_BY(mutex);
  std::vector<std::shared_ptr<Database>> inherited TS_GUARDED_BY(mutex);
};

DatabaseCache& Cache() {
  static auto* cache = new DatabaseCache;  // never destroyed: Registry objects may outlive static destructors
  return *cache;
}

bool MachineStoreWritable(const std::string& path) {
  struct stat st{};
  std::string folder = ParentFolder(path);
  if (stat(path.c_str(), &st) == 0) {
    // A file without any write permission is read-only for everyone, the superuser included.
    if ((st.st_mode & 0222) == 0) return false;
    return access(path.c_str(), W_OK) == 0 && access(folder.c_str(), W_OK) == 0;
  }
  if (!ForceFolders(folder)) return false;
  if (stat(folder.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return false;
  return access(folder.c_str(), W_OK) == 0;
}

}  // namespace

std::string Fold(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string NormalizePath(const std::string& path) {
  std::string out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('\\', pos);
    if (next == std::string::npos) next = path.size();
    if (next > pos) {
      if (!out.empty()) out += '\\';
      out.append(path, pos, next - pos);
    }
    pos = next + 1;
  }
  return out;
}

// ---- Database ----

// A connection borrowed from the pool for one call.
class Database::Lease {
 public:
  explicit Lease(Database& owner) : owner_(owner), db_(owner.acquire()) {}
  ~Lease() {
    if (db_) owner_.release(db_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  explicit operator bool() const { return db_ != nullptr; }
  sqlite3* get() const { return db_; }

 private:
  Database& owner_;
  sqlite3* db_;
};

Database::Database(std::string path, bool readOnly) : path_(std::move(path)), readOnly_(readOnly) {}

Database::~Database() {
  {
    platform::Lock lock(watchMutex_);
    sqlite3_finalize(watchVersion_);
    if (watch_) sqlite3_close_v2(watch_);
  }
  if (db_) CloseConnection(db_);
  for (sqlite3* db : idle_) CloseConnection(db);
}

std::shared_ptr<Database> Database::Open(const std::string& path, bool readOnly) {
  DatabaseCache& cache = Cache();
  platform::Lock lock(cache.mutex);
  if (cache.pid != getpid()) {
    for (auto& [name, db] : cache.open) cache.inherited.push_back(db);
    cache.open.clear();
    cache.pid = getpid();
  }
  std::string id = path + (readOnly ? "\n(read-only)" : "");
  auto found = cache.open.find(id);
  // An empty read-only store is looked at again each time: its owner may fill it meanwhile.
  if (found != cache.open.end() && (!found->second->empty_ || found->second->unusable_) &&
      found->second->stillCurrent())
    return found->second;
  // Databases whose files were removed or replaced close once nobody uses them any more.
  for (auto it = cache.open.begin(); it != cache.open.end();)
    it = it->second.use_count() == 1 && !it->second->stillCurrent() ? cache.open.erase(it) : std::next(it);
  std::shared_ptr<Database> db(new Database(path, readOnly));
  try {
    db->open();
  } catch (const UnusableStore& unusable) {
    // A store this process may write starts afresh; the file is kept for the user (or a newer version) to look at.
    // A read-only store of a newer version or another program is read as empty: this process changes nothing.
    if (readOnly && unusable.kind != UnusableStore::Damaged) {
      NoteFileLeftAlone(path, "The settings database",
                        std::string(unusable.what()) + "; its settings are not used and it is left unchanged");
      db.reset(new Database(path, readOnly));
      db->empty_ = db->unusable_ = true;
      db->device_ = unusable.device;
      db->inode_ = unusable.inode;
    } else {
      if (readOnly || !SetStoreAside(path, unusable))
        throw RegistryError("the registry database " + path + " " + unusable.what());
      db.reset(new Database(path, readOnly));
      db->open();
    }
  }
  cache.open[id] = db;  // users of a replaced one keep theirs until they let go
  return db;
}

bool Database::stillCurrent() const {
  struct stat st{};
  return stat(path_.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == device_ &&
         static_cast<uint64_t>(st.st_ino) == inode_;
}

sqlite3* Database::acquire() {
  if (empty_) return nullptr;
  {
    platform::Lock lock(poolMutex_);
    if (!idle_.empty()) {
      sqlite3* db = idle_.back();
      idle_.pop_back();
      return db;
    }
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(connectName_.c_str(), &db, connectFlags_, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = "cannot open the registry database " + path_ + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (db) sqlite3_close_v2(db);
    throw RegistryError(msg);
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Per connection, as the main one (see the end of open()).
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  return db;
}

void Database::release(sqlite3* db) {
  // A connection is handed back only outside a transaction (Transaction rolls back what it did not commit).
  {
    platform::Lock lock(poolMutex_);
    if (idle_.size() < kKeptConnections) {
      idle_.push_back(db);
      return;
    }
  }
  CloseConnection(db);
}

void Database::fail(const std::string& what, int rc) {
  std::string msg = what + " " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
  throw RegistryError(msg);
}

void Database::exec(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw RegistryError("registry database " + path_ + ": " + msg);
  }
}

void Database::open() {
  struct stat st{};
  if (!readOnly_ && lstat(path_.c_str(), &st) != 0 && errno == ENOENT) createFresh();
  if (lstat(path_.c_str(), &st) != 0)
    throw RegistryError("cannot open the registry database " + path_ + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    throw UnusableStore(UnusableStore::Damaged, "is not a regular file", static_cast<uint64_t>(st.st_dev),
                        static_cast<uint64_t>(st.st_ino));

  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);

  // Each connection is used by one thread at a time (see Lease).
  int flags = (readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX |
              SQLITE_OPEN_NOFOLLOW;
  connectName_ = path_;
  connectFlags_ = flags;
  int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) fail("cannot open the registry database", rc);
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Until the file is known to be ours, closing the connection must not write into it (the last connection to a
  // database in WAL mode would copy the log into it).
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // The connection kept for the pool syncs as the others do (see the end of initialise()).
  sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);

  auto readHeader = [&](int& appId, int& version, int& tables) -> int {
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        "SELECT (SELECT application_id FROM pragma_application_id), "
        "(SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master)";
    int r = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (r == SQLITE_OK) {
      r = sqlite3_step(stmt);
      if (r == SQLITE_ROW) {
        appId = sqlite3_column_int(stmt, 0);
        version = sqlite3_column_int(stmt, 1);
        tables = sqlite3_column_int(stmt, 2);
        r = SQLITE_OK;
      }
    }
    sqlite3_finalize(stmt);
    return r;
  };

  int appId = 0, version = 0, tables = 0;
  rc = readHeader(appId, version, tables);
  if (rc == SQLITE_CANTOPEN && readOnly_) {
    // The folder of a read-only store may not let SQLite make its shared-memory file.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    connectName_ = ImmutableUri(path_);
    connectFlags_ = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    rc = sqlite3_open_v2(connectName_.c_str(), &db_, connectFlags_, nullptr);
    if (rc != SQLITE_OK) fail("cannot open the registry database", rc);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    rc = readHeader(appId, version, tables);
  }
  // A file cut short or written over reads as no database, or as one whose pages do not hold together.
  if (rc == SQLITE_OK && appId == kApplicationId && !QuickCheck(db_)) rc = SQLITE_CORRUPT;
  if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw UnusableStore(UnusableStore::Damaged, "is damaged or not a registry database", device_, inode_);
  }
  if (rc != SQLITE_OK) fail("cannot read the registry database", rc);

  const auto setAside = [&](UnusableStore::Kind kind, const char* reason) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw UnusableStore(kind, reason, device_, inode_);
  };
  if (appId == kApplicationId && version > kSchemaVersion)
    setAside(UnusableStore::Newer, "was made by a newer version of the program");
  if (appId != kApplicationId && (appId != 0 || tables != 0)) setAside(UnusableStore::Foreign, "belongs to another program");
  // Ours: its connections tidy the log into it as they close, as every connection to it does.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  if (appId == kApplicationId) {
    keepOpened();
    return;
  }
  if (readOnly_) {
    // An empty read-only store has no keys.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    empty_ = true;
    return;
  }
  initialise();
  keepOpened();
}

void Database::keepOpened() {
  platform::Lock lock(poolMutex_);
  idle_.push_back(db_);
  db_ = nullptr;
}

// A new database is made complete under a temporary name and then linked into place, so that processes starting
// together never see a half-made file and agree on one database.
void Database::createFresh() {
  if (!ForceFolders(ParentFolder(path_)))
    throw RegistryError("cannot create the registry folder for " + path_ + ": " + std::strerror(errno));
  const std::string temp = path_ + ".new-" + NewGuidHex();
  // Made here with mode 0600; SQLite gives its journal files the mode of the database.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw RegistryError("cannot create the registry database " + path_ + ": " + std::strerror(errno));
  ::close(fd);
  auto removeTemp = [&] {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((temp + suffix).c_str());
  };
  try {
    int rc = sqlite3_open_v2(temp.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) fail("cannot create the registry database", rc);
    // Nobody sees the file under its temporary name, so its steps need not each wait for the disk: it is synced
    // once, whole, before it is linked into place.
    exec("PRAGMA synchronous=OFF");
    initialise();
    exec("PRAGMA synchronous=OFF");
    // The last connection to close checkpoints the log into the file and removes it.
    rc = sqlite3_close(db_);
    db_ = nullptr;
    if (rc != SQLITE_OK) throw RegistryError("cannot create the registry database " + path_);
    const int done = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool synced = done >= 0 && ::fsync(done) == 0;
    const int syncError = errno;
    if (done >= 0) ::close(done);
    if (!synced)
      throw RegistryError("cannot create the registry database " + path_ + ": " + std::strerror(syncError));
  } catch (...) {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    removeTemp();
    throw;
  }
  int linked = ::link(temp.c_str(), path_.c_str());
  int err = errno;
  removeTemp();
  if (linked != 0 && err != EEXIST)
    throw RegistryError("cannot create the registry database " + path_ + ": " + std::strerror(err));
}

void Database::initialise() {
  {
    Transaction tx(db_);
    int appId = 0;
    int64_t tables = 0;
    {
      Statement header(db_,
                       "SELECT (SELECT application_id FROM pragma_application_id), "
                       "(SELECT count(*) FROM sqlite_master)");
      header.step();
      appId = static_cast<int>(header.integer(0));
      tables = header.integer(1);
    }
    if (appId == kApplicationId) return;  // another process was first
    if (appId != 0 || tables != 0)
      throw RegistryError("the registry database " + path_ + " belongs to another program; it is left unchanged");
    exec(
        "CREATE TABLE keys(layer INTEGER NOT NULL, fold TEXT NOT NULL, parent TEXT NOT NULL,"
        " display TEXT NOT NULL, PRIMARY KEY(layer, fold));"
        "CREATE INDEX keys_by_parent ON keys(layer, parent);"
        "CREATE TABLE vals(layer INTEGER NOT NULL, key TEXT NOT NULL, fold TEXT NOT NULL, name TEXT NOT NULL,"
        " type INTEGER NOT NULL, data, PRIMARY KEY(layer, key, fold));");
    exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    tx.commit();
  }
  exec("PRAGMA journal_mode=WAL");
  // In write-ahead mode a commit need not wait for the disk: the log is synced when it is copied back into the
  // database. A power cut can then undo the last commits but never damages the store, and a first start (which
  // writes every default, one commit each) no longer waits for dozens of disk syncs.
  exec("PRAGMA synchronous=NORMAL");
}

std::optional<std::string> Database::keyPath(int layer, const std::string& fold) {
  if (fold.empty()) return std::string();
  Lease c(*this);
  if (!c) return std::nullopt;
  Statement q(c.get(), "SELECT display FROM keys WHERE layer=?1 AND fold=?2", Statement::kKept);
  q.bind(1, layer).bind(2, fold);
  if (!q.step()) return std::nullopt;
  return q.text(0);
}

void Database::createKeyLocked(sqlite3* db, int layer, const std::string& display) {
  KeyWriter(db, layer).createKey(display);
}

void Database::createKey(int layer, const std::string& display) {
  if (display.empty()) return;
  if (readOnly_) throw RegistryError("the registry database " + path_ + " is read-only");
  Lease c(*this);
  if (!c) throw RegistryError("the registry database " + path_ + " is read-only");
  platform::Lock writing(writeMutex_);  // our own writers queue here, not in SQLite's busy wait
  Transaction tx(c.get());
  createKeyLocked(c.get(), layer, display);
  tx.commit();
}

bool Database::deleteKey(int layer, const std::string& fold) {
  if (fold.empty() || readOnly_) return false;
  Lease c(*this);
  if (!c) return false;
  sqlite3* db = c.get();
  platform::Lock writing(writeMutex_);  // our own writers queue here, not in SQLite's busy wait
  Transaction tx(db);
  Statement find(db, "SELECT 1 FROM keys WHERE layer=?1 AND fold=?2");
  find.bind(1, layer).bind(2, fold);
  if (!find.step()) return false;
  KeyWriter(db, layer).deleteKey(fold);
  tx.commit();
  return true;
}

std::vector<std::pair<std::string, std::string>> Database::subKeys(int layer, const std::string& fold) {
  std::vector<std::pair<std::string, std::string>> out;
  Lease c(*this);
  if (!c) return out;
  Statement q(c.get(), "SELECT fold, display FROM keys WHERE layer=?1 AND parent=?2 ORDER BY fold", Statement::kKept);
  q.bind(1, layer).bind(2, fold);
  while (q.step()) out.emplace_back(LastPart(q.text(0)), LastPart(q.text(1)));
  return out;
}

std::vector<std::pair<std::string, std::string>> Database::valueNames(int layer, const std::string& fold) {
  std::vector<std::pair<std::string, std::string>> out;
  Lease c(*this);
  if (!c) return out;
  Statement q(c.get(), "SELECT fold, name FROM vals WHERE layer=?1 AND key=?2 ORDER BY rowid", Statement::kKept);
  q.bind(1, layer).bind(2, fold);
  while (q.step()) out.emplace_back(q.text(0), q.text(1));
  return out;
}

namespace {

// The value of a row of vals whose type and data are the columns given.
Value RowValue(const Statement& q, int typeCol, int dataCol, const std::string& path) {
  Value v;
  auto type = q.integer(typeCol);
  switch (type) {
    case static_cast<int64_t>(RegValueType::String):
    case static_cast<int64_t>(RegValueType::ExpandString):
      v.type = static_cast<RegValueType>(type);
      v.text = q.text(dataCol);
      break;
    case static_cast<int64_t>(RegValueType::Integer):
      v.type = RegValueType::Integer;
      v.integer = static_cast<int32_t>(q.integer(dataCol));
      break;
    case static_cast<int64_t>(RegValueType::Binary):
      v.type = RegValueType::Binary;
      v.bytes = q.text(dataCol);
      break;
    default:
      throw RegistryError("the registry database " + path + " holds a value of unknown type " +
                          std::to_string(type));
  }
  return v;
}

}  // namespace

std::optional<Value> Database::value(int layer, const std::string& keyFold, const std::string& nameFold) {
  Lease c(*this);
  if (!c) return std::nullopt;
  Statement q(c.get(), "SELECT type, data FROM vals WHERE layer=?1 AND key=?2 AND fold=?3", Statement::kKept);
  q.bind(1, layer).bind(2, keyFold).bind(3, nameFold);
  if (!q.step()) return std::nullopt;
  return RowValue(q, 0, 1, path_);
}

NamedValues Database::values(int layer, const std::string& keyFold) {
  NamedValues out;
  Lease c(*this);
  if (!c) return out;
  Statement q(c.get(), "SELECT name, type, data FROM vals WHERE layer=?1 AND key=?2 ORDER BY rowid", Statement::kKept);
  q.bind(1, layer).bind(2, keyFold);
  while (q.step()) out.emplace_back(q.text(0), RowValue(q, 1, 2, path_));
  return out;
}

bool Database::setValue(int layer, const std::string& keyFold, const std::string& name, const Value& v,
                        const std::string* createDisplay) {
  if (readOnly_) throw RegistryError("the registry database " + path_ + " is read-only");
  Lease c(*this);
  if (!c) throw RegistryError("the registry database " + path_ + " is read-only");
  sqlite3* db = c.get();
  platform::Lock writing(writeMutex_);  // our own writers queue here, not in SQLite's busy wait
  Transaction tx(db);
  if (!keyFold.empty()) {
    Statement find(db, "SELECT 1 FROM keys WHERE layer=?1 AND fold=?2");
    find.bind(1, layer).bind(2, keyFold);
    if (!find.step()) {
      if (!createDisplay) return false;
      createKeyLocked(db, layer, *createDisplay);
    }
  }
  KeyWriter(db, layer).put(keyFold, name, v);
  tx.commit();
  return true;
}

void Database::rewriteKeys(int layer, const std::vector<KeyContents>& keys) {
  if (readOnly_) throw RegistryError("the registry database " + path_ + " is read-only");
  Lease c(*this);
  if (!c) throw RegistryError("the registry database " + path_ + " is read-only");
  sqlite3* db = c.get();
  platform::Lock writing(writeMutex_);  // our own writers queue here, not in SQLite's busy wait
  Transaction tx(db);
  KeyWriter writer(db, layer);
  for (const KeyContents& key : keys) {
    if (key.display.empty()) throw RegistryError("the root key cannot be rewritten");
    const std::string fold = Fold(key.display);
    writer.deleteKey(fold);
    writer.createKey(key.display);
    for (const auto& [name, v] : key.values) writer.put(fold, name, v);
  }
  tx.commit();
}

bool Database::deleteValue(int layer, const std::string& keyFold, const std::string& nameFold) {
  if (readOnly_) return false;
  Lease c(*this);
  if (!c) return false;
  sqlite3* db = c.get();
  platform::Lock writing(writeMutex_);  // our own writers queue here, not in SQLite's busy wait
  Transaction tx(db);
  Statement del(db, "DELETE FROM vals WHERE layer=?1 AND key=?2 AND fold=?3");
  del.bind(1, layer).bind(2, keyFold).bind(3, nameFold);
  del.step();
  bool removed = sqlite3_changes(db) > 0;
  tx.commit();
  return removed;
}

std::shared_ptr<Database> Database::ForStamp(const std::string& path, uint64_t device, uint64_t inode) {
  {
    DatabaseCache& cache = Cache();
    platform::Lock lock(cache.mutex);
    if (cache.pid == getpid())
      for (const std::string& id : {path, path + "\n(read-only)"})
        if (auto found = cache.open.find(id); found != cache.open.end() && !found->second->empty_ &&
                                               found->second->device_ == device && found->second->inode_ == inode)
          return found->second;
  }
  // Reading it must not make or change it; an empty store is looked at afresh (its owner may have filled it).
  return Open(path, true);
}

std::string Database::changeStamp() {
  const std::string identity = path_ + ":" + std::to_string(device_) + ":" + std::to_string(inode_);
  if (empty_) return identity + ":empty";
  platform::Lock lock(watchMutex_);
  if (!watch_) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(connectName_.c_str(), &db, connectFlags_, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db, kBusyTimeoutMs);
      rc = sqlite3_prepare_v3(db, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT, &watchVersion_, nullptr);
    }
    if (rc != SQLITE_OK) {
      const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      sqlite3_finalize(watchVersion_);
      watchVersion_ = nullptr;
      if (db) sqlite3_close_v2(db);
      throw RegistryError("cannot open the registry database " + path_ + ": " + msg);
    }
    watch_ = db;
  }
  const int rc = sqlite3_step(watchVersion_);
  const int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(watchVersion_, 0) : -1;
  sqlite3_reset(watchVersion_);  // no read transaction is left open
  if (rc != SQLITE_ROW) throw RegistryError("the registry database " + path_ + " gave no data version");
  return identity + ":" + std::to_string(version);
}

// ---- Hive ----

std::shared_ptr<Hive> Hive::For(RegRoot root) {
  auto hive = std::make_shared<Hive>();
  const std::string user = RegistryFilePath(RegRoot::CurrentUser);
  if (root == RegRoot::CurrentUser) {
    hive->base_ = Database::Open(user, false);
    return hive;
  }
  const std::string machine = RegistryFilePath(RegRoot::LocalMachine);
  if (MachineStoreWritable(machine)) {
    hive->base_ = Database::Open(machine, false);
    return hive;
  }
  struct stat st{};
  if (stat(machine.c_str(), &st) == 0) hive->base_ = Database::Open(machine, true);
  hive->overlay_ = Database::Open(user, false);
  return hive;
}

std::string Hive::ChangeStamp() {
  // Each store by its file (a store that does not exist yet is not made by looking), then by what was committed
  // to it (the user's store holds the overlay of the machine store too).
  std::string stamp;
  for (RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
    const std::string path = RegistryFilePath(root);
    struct stat st{};
    if (!stamp.empty()) stamp += "|";
    if (stat(path.c_str(), &st) != 0) {
      stamp += path + ":none";
      continue;
    }
    stamp += Database::ForStamp(path, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino))
                 ->changeStamp();
  }
  return stamp;
}

std::optional<std::string> Hive::keyPath(const std::string& fold) {
  if (overlay_)
    if (auto p = overlay_->keyPath(overlayLayer_, fold)) return p;
  if (base_) return base_->keyPath(baseLayer_, fold);
  return fold.empty() ? std::optional<std::string>(std::string()) : std::nullopt;
}

void Hive::createKey(const std::string& display) {
  if (!overlay_) {
    base_->createKey(baseLayer_, display);
    return;
  }
  // Keep the machine store's spelling of keys it already has.
  std::string spelled = display;
  if (base_) {
    std::string prefix = display;
    while (!prefix.empty()) {
      if (auto stored = base_->keyPath(baseLayer_, Fold(prefix))) {
        spelled = *stored + display.substr(prefix.size());
        break;
      }
      prefix = ParentOf(prefix);
    }
  }
  overlay_->createKey(overlayLayer_, spelled);
}

bool Hive::deleteKey(const std::string& fold) {
  if (!overlay_) return base_->deleteKey(baseLayer_, fold);
  if (base_ && base_->keyPath(baseLayer_, fold)) return false;  // the machine store's own keys stay
  return overlay_->deleteKey(overlayLayer_, fold);
}

std::vector<std::string> Hive::subKeys(const std::string& fold) {
  std::map<std::string, std::string> merged;
  if (base_)
    for (auto& [f, name] : base_->subKeys(baseLayer_, fold)) merged.emplace(f, name);
  if (overlay_)
    for (auto& [f, name] : overlay_->subKeys(overlayLayer_, fold)) merged.emplace(f, name);
  std::vector<std::string> out;
  out.reserve(merged.size());
  for (auto& [f, name] : merged) out.push_back(name);
  return out;
}

std::vector<std::string> Hive::valueNames(const std::string& fold) {
  std::vector<std::string> out;
  std::map<std::string, bool> seen;
  auto add = [&](const std::vector<std::pair<std::string, std::string>>& names) {
    for (auto& [f, name] : names)
      if (seen.emplace(f, true).second) out.push_back(name);
  };
  if (base_) add(base_->valueNames(baseLayer_, fold));
  if (overlay_) add(overlay_->valueNames(overlayLayer_, fold));
  return out;
}

std::optional<Value> Hive::value(const std::string& keyFold, const std::string& name) {
  std::string nameFold = Fold(name);
  if (overlay_)
    if (auto v = overlay_->value(overlayLayer_, keyFold, nameFold)) return v;
  if (base_) return base_->value(baseLayer_, keyFold, nameFold);
  return std::nullopt;
}

bool Hive::setValue(const std::string& keyFold, const std::string& name, const Value& v) {
  if (!overlay_) return base_->setValue(baseLayer_, keyFold, name, v, nullptr);
  std::optional<std::string> machineKey;
  if (base_ && !keyFold.empty()) machineKey = base_->keyPath(baseLayer_, keyFold);
  return overlay_->setValue(overlayLayer_, keyFold, name, v, machineKey ? &*machineKey : nullptr);
}

bool Hive::deleteValue(const std::string& keyFold, const std::string& name) {
  std::string nameFold = Fold(name);
  if (!overlay_) return base_->deleteValue(baseLayer_, keyFold, nameFold);
  return overlay_->deleteValue(overlayLayer_, keyFold, nameFold);
}

NamedValues Hive::values(const std::string& keyFold) {
  if (!overlay_) return base_ ? base_->values(baseLayer_, keyFold) : NamedValues{};
  // Both layers: the names as enumerated, each value as read (the overlay's first).
  NamedValues out;
  for (const std::string& name : valueNames(keyFold))
    if (auto v = value(keyFold, name)) out.emplace_back(name, *v);
  return out;
}

void Hive::rewriteKeys(const std::vector<KeyContents>& keys) {
  if (!overlay_) {
    base_->rewriteKeys(baseLayer_, keys);
    return;
  }
  for (const KeyContents& key : keys) {
    if (key.display.empty()) throw RegistryError("the root key cannot be rewritten");
    const std::string fold = Fold(key.display);
    deleteKey(fold);
    createKey(key.display);
    for (const auto& [name, v] : key.values)
      if (!setValue(fold, name, v))
        throw RegistryError("cannot write the value '" + name + "': the key '" + key.display + "' no longer exists");
  }
}

}  // namespace platform::registry_detail
