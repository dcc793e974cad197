#pragma once
// Inside the registry: the SQLite databases and the hive that a root reads and writes (the machine store, or the
// machine store with the user's overlay on top).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ThreadSafety.h"
#include "platform/registry/Registry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::registry_detail {

// Folds a key path or value name for comparison: ASCII letters to lower case.
std::string Fold(const std::string& text);
// "\A\\b\" -> "A\b": separators trimmed, empty parts dropped.
std::string NormalizePath(const std::string& path);

struct Value {
  RegValueType type = RegValueType::None;
  std::string text;       // String, ExpandString
  int32_t integer = 0;    // Integer
  std::string bytes;      // Binary
};
using NamedValues = std::vector<std::pair<std::string, Value>>;
// A key (its stored-case path) with the values it is written with, in order.
struct KeyContents {
  std::string display;
  NamedValues values;
};

// One database file, shared by every Registry object of this process that uses it, and kept open for the
// process's life: each call borrows a connection from a small pool (a fresh one when every kept one is busy), so
// threads read at once and no call pays for opening the file. A database holds several layers ("layer" column):
// the user's keys and the overlay of the machine store.
class Database {
 public:
  // The open database of the file, opened (creating it when missing unless readOnly) and checked when it is not
  // open yet or the file at the path was replaced. Throws RegistryError.
  static std::shared_ptr<Database> Open(const std::string& path, bool readOnly);
  ~Database();

  const std::string& path() const { return path_; }
  bool readOnly() const { return readOnly_; }

  // Folded paths. The root key (empty path) always exists.
  std::optional<std::string> keyPath(int layer, const std::string& fold);  // stored-case path
  // Creates the key and missing parents; `display` gives the case of new parts.
  void createKey(int layer, const std::string& display);
  bool deleteKey(int layer, const std::string& fold);
  std::vector<std::pair<std::string, std::string>> subKeys(int layer, const std::string& fold);  // fold, name
  std::vector<std::pair<std::string, std::string>> valueNames(int layer, const std::string& fold);
  std::optional<Value> value(int layer, const std::string& keyFold, const std::string& nameFold);
  // Writes in one transaction. When the key is missing: with `createDisplay` the key is created first, else false.
  bool setValue(int layer, const std::string& keyFold, const std::string& name, const Value& v,
                const std::string* createDisplay);
  bool deleteValue(int layer, const std::string& keyFold, const std::string& nameFold);
  // A key's values (name as written, value) in the order first written.
  NamedValues values(int layer, const std::string& keyFold);
  // Deletes each key with everything below it and writes it afresh with its values, all in one transaction.
  void rewriteKeys(int layer, const std::vector<KeyContents>& keys);
  // Changes whenever a connection of this process or another commits to the file (SQLite's data version, read on
  // a connection of its own that never writes), with the file's identity.
  std::string changeStamp();
  // The open database of the file with that identity, else the file opened read-only. Throws RegistryError.
  static std::shared_ptr<Database> ForStamp(const std::string& path, uint64_t device, uint64_t inode);

 private:
  class Lease;
  Database(std::string path, bool readOnly);
  void open();
  void createFresh();
  void initialise();
  // Hands the checked connection to the pool.
  void keepOpened();
  void exec(const char* sql);
  void createKeyLocked(sqlite3* db, int layer, const std::string& display) TS_REQUIRES(writeMutex_);
  [[noreturn]] void fail(const std::string& what, int rc);
  // True while the file at the path is the one this object opened.
  bool stillCurrent() const;
  // A connection of the pool; nullptr for an empty read-only store.
  sqlite3* acquire();
  void release(sqlite3* db);

  std::string path_;
  bool readOnly_;
  sqlite3* db_ = nullptr;  // the connection that opens and checks the file
  bool empty_ = false;     // a read-only store without tables: no keys, no connection
  bool unusable_ = false;  // empty_ because the file is another program's or a newer version's: not looked at again
  std::string connectName_;  // how further connections are opened
  int connectFlags_ = 0;
  uint64_t device_ = 0, inode_ = 0;
  platform::Mutex poolMutex_;
  platform::Mutex writeMutex_;  // one write transaction of this process at a time
  std::vector<sqlite3*> idle_ TS_GUARDED_BY(poolMutex_);
  platform::Mutex watchMutex_;
  sqlite3* watch_ TS_GUARDED_BY(watchMutex_) = nullptr;  // changeStamp's own connection
  sqlite3_stmt* watchVersion_ TS_GUARDED_BY(watchMutex_) = nullptr;
};

// What one root reads and writes.
class Hive {
 public:
  static std::shared_ptr<Hive> For(RegRoot root);

  std::optional<std::string> keyPath(const std::string& fold);
  void createKey(const std::string& display);
  bool deleteKey(const std::string& fold);
  std::vector<std::string> subKeys(const std::string& fold);
  std::vector<std::string> valueNames(const std::string& fold);
  std::optional<Value> value(const std::string& keyFold, const std::string& name);
  // False when the key no longer exists.
  bool setValue(const std::string& keyFold, const std::string& name, const Value& v);
  bool deleteValue(const std::string& keyFold, const std::string& name);
  NamedValues values(const std::string& keyFold);
  // Each key deleted and written afresh (Database::rewriteKeys; with the user's overlay, key by key as
  // deleteKey, createKey and setValue do).
  void rewriteKeys(const std::vector<KeyContents>& keys);
  // Both roots' stores (platform::RegistryChangeStamp).
  static std::string ChangeStamp();

 private:
  std::shared_ptr<Database> base_;     // may be null: a machine store that does not exist and cannot be created
  int baseLayer_ = 0;
  std::shared_ptr<Database> overlay_;  // the user's overlay when the machine store is read-only
  int overlayLayer_ = 1;
};

}  // namespace platform::registry_detail
