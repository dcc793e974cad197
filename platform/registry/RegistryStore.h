#pragma once
// Inside the registry: the SQLite databases and the hive that a root reads and writes (the machine store, or the
// machine store with the user's overlay on top).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"

struct sqlite3;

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

// One database file, shared by every Registry object of this process that uses it. All calls are serialised.
// A database holds several layers ("layer" column): the user's keys and the overlay of the machine store.
class Database {
 public:
  // Opens (creating when missing unless readOnly) and checks the file. Throws RegistryError.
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

 private:
  Database(std::string path, bool readOnly);
  void open();
  void createFresh();
  void initialise();
  void exec(const char* sql);
  void createKeyLocked(int layer, const std::string& display);
  [[noreturn]] void fail(const std::string& what, int rc);

  std::string path_;
  bool readOnly_;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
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

 private:
  std::shared_ptr<Database> base_;     // may be null: a machine store that does not exist and cannot be created
  int baseLayer_ = 0;
  std::shared_ptr<Database> overlay_;  // the user's overlay when the machine store is read-only
  int overlayLayer_ = 1;
};

}  // namespace platform::registry_detail
