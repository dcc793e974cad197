#pragma once
// The registry: two hierarchical stores of typed values, one per user (CurrentUser) and one for the machine
// (LocalMachine), kept in SQLite databases that several processes share.
//
// Key paths are '\'-separated. They are matched without regard to ASCII letter case and keep the case they were
// created with. A path that begins with '\' is absolute; any other path is relative to the open key.
//
// Locations: $QUILLET_REGISTRY_DIR when set, else $XDG_CONFIG_HOME/quillet; the user store is registry-user.db and
// the machine store registry-machine.db there. Without $QUILLET_REGISTRY_DIR an existing
// /etc/quillet/registry-machine.db is the machine store. Files are created with mode 0600.
//
// When the machine store cannot be written (its file has no write permission, or it is missing and its folder
// cannot be written), writes to LocalMachine go to a per-user overlay kept in the user's database. Reads look in
// the overlay first, then in the machine store; enumeration shows both.
//
// The store never writes log lines: the log manager reads settings while it holds its own locks.
// Failures of the store itself (a full disk, a read-only store found damaged) throw RegistryError. A database of the
// user's own found damaged when it is opened (cut, written over, or replaced by a link, a pipe or a folder), made by
// a newer version of the program, or another program's in its place, is set aside unchanged under a name that says
// so (".damaged-", ".newer-", ".foreign-" and the time: platform/DamagedFiles.h, which notes it for the program to
// tell the user) and made afresh. A read-only store made by a newer version or another program is read as empty.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Export.h"

namespace platform {

enum class RegRoot { CurrentUser, LocalMachine };

// Values by name as text, in order.
using StringValues = std::vector<std::pair<std::string, std::string>>;
// Keys (paths as OpenKey takes them) with the values each is to hold.
using KeyStringValues = std::vector<std::pair<std::string, StringValues>>;

// The numbers are those of the Windows value types, so values read from older exports keep their meaning.
enum class RegValueType : uint32_t { None = 0, String = 1, ExpandString = 2, Binary = 3, Integer = 4 };

class PLATFORM_API RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder of the registry files (without a trailing '/').
PLATFORM_API std::string RegistryFolder();
// The database file of a root.
PLATFORM_API std::string RegistryFilePath(RegRoot root);
// A mark of what both roots hold: it changes whenever anyone (this process or another) writes to a store, a store
// file is replaced, or the machine store comes or goes. Equal marks mean that every read gives what it gave when
// the first was taken, so a reader that polls for changes may skip its reads. Throws RegistryError.
PLATFORM_API std::string RegistryChangeStamp();
// How many times RegistryChangeStamp was called in this process, for tests of readers that spare their looks.
PLATFORM_API uint64_t RegistryChangeStampReadsForTests();

// Waits for the stores to change, so that a reader that keeps settings fresh need not poll them. A wait ends when a
// store file was written, made, replaced or removed, by this process or another (sometimes also when nothing a reader
// would see has changed, as when the database tidies its files: RegistryChangeStamp tells), when Wake was called, or
// when its time is up. Waits are made by one thread at a time; Wake may be called from any.
class PLATFORM_API RegistryChangeWatch {
 public:
  enum class Woke { Timeout, Changed, Woken };

  RegistryChangeWatch();
  ~RegistryChangeWatch();
  RegistryChangeWatch(const RegistryChangeWatch&) = delete;
  RegistryChangeWatch& operator=(const RegistryChangeWatch&) = delete;

  // True while the folders of both stores are watched. A folder that does not exist yet (or one the system will not
  // watch) is not: a wait then ends only by Wake or its time, and the next wait tries again.
  bool Watching() const;
  // Waits at most TimeoutMs. With Stores false only Wake or the time ends the wait (changes keep for the next one).
  Woke Wait(uint32_t TimeoutMs, bool Stores = true);
  // Forgets the changes so far (a reader about to look at the stores anyway) and takes up the stores where they are
  // now. True when a store may have changed since the last Forget: a change seen here or by a wait, the stores moved
  // to other files, or the watch is new. While Watching, false means that no store file was written since the last
  // Forget. A commit is seen when its files are written, a little before readers see it (RegistryChangeStamp too):
  // a look taken right after a change was told may miss the commit, with no further event to tell of it.
  bool Forget();
  // Ends the current wait, or the next one at once.
  void Wake();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

namespace registry_detail {
class Hive;
}

// One open key of one root, in the manner of a registry object of a form library: open a key, then read and
// write its values by name. Not shared between threads; any number of objects may be open at once, in any thread
// or process. A newly made object has the root key itself open (writable).
class PLATFORM_API Registry {
 public:
  explicit Registry(RegRoot root = RegRoot::CurrentUser);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  RegRoot RootKey() const { return root_; }
  // Changes the root and goes back to its root key.
  void SetRootKey(RegRoot root);

  // Opens a key for reading and writing. Without canCreate a missing key gives false and leaves the open key as
  // it was; with it, missing keys along the path are created.
  bool OpenKey(const std::string& key, bool canCreate);
  // Opens an existing key for reading only; writes then throw RegistryError.
  bool OpenKeyReadOnly(const std::string& key);
  // Goes back to the root key.
  void CloseKey();
  // The open key's path with its stored case, without a leading '\' (empty for the root key).
  const std::string& CurrentPath() const { return path_; }
  bool IsReadOnly() const { return readOnly_; }

  bool KeyExists(const std::string& key);
  // Creates the key and missing keys along its path; false when the key path is empty.
  bool CreateKey(const std::string& key);
  // Deletes the key with its sub-keys and values; false when it does not exist or cannot be deleted (a key of the
  // read-only machine store). Writing to an open key that was deleted throws.
  bool DeleteKey(const std::string& key);

  // Names of the open key's sub-keys (sorted without regard to case) and values (in the order first written).
  std::vector<std::string> GetKeyNames();
  std::vector<std::string> GetValueNames();
  bool HasSubKeys();

  // Value names are matched without regard to ASCII case; the empty name is the key's default value.
  bool ValueExists(const std::string& name);
  RegValueType GetDataType(const std::string& name);  // None when missing
  int GetDataSize(const std::string& name);           // -1 when missing; strings count a terminating zero
  bool DeleteValue(const std::string& name);

  // A missing value reads as the empty text; an integer value as its decimal text; a binary value throws.
  std::string ReadString(const std::string& name);
  // A missing value or one that is not an integer throws.
  int32_t ReadInteger(const std::string& name);
  bool ReadBool(const std::string& name);
  // A missing value or one that is not binary throws.
  std::vector<uint8_t> ReadBinaryData(const std::string& name);

  void WriteString(const std::string& name, const std::string& value);
  void WriteExpandString(const std::string& name, const std::string& value);
  void WriteInteger(const std::string& name, int32_t value);
  void WriteBool(const std::string& name, bool value);  // an integer value, 1 or 0
  void WriteBinaryData(const std::string& name, const void* data, size_t size);
  void WriteBinaryData(const std::string& name, const std::vector<uint8_t>& data);

  // The open key's values as text (integers as their decimal text) in the order first written; a binary value
  // throws.
  StringValues ReadStrings();
  // Deletes each key with its sub-keys and values and writes it afresh with its string values in the order given,
  // in one transaction: other readers see all of the keys as they were or all as written (a machine store under
  // the user's overlay is written key by key). Many keys cost about as much as one. The root key cannot be
  // rewritten.
  void RewriteKeys(const KeyStringValues& keys);

 private:
  registry_detail::Hive& hive();
  std::string resolve(const std::string& key) const;
  void checkWritable(const std::string& name) const;

  RegRoot root_;
  std::shared_ptr<registry_detail::Hive> hive_;
  std::string path_;  // stored case
  std::string fold_;  // folded, for lookups
  bool readOnly_ = false;
};

}  // namespace platform
