/*
 * Gives typed access to one open key of a root and picks the database file that stands for each
 * root. A key path goes through resolve to a full path and through Fold to its lookup form; the
 * Hive, fetched at first use, does the storage work. OpenKey sets path_, fold_ and readOnly_
 * together, and value calls then look up by fold_, with path_ serving messages and relative paths.
 * No values are cached here, so each read asks the Hive again.
 */
#include "platform/registry/Registry.h"

#include <atomic>
#include <cstdlib>
#include <sys/stat.h>

#include "platform/Folders.h"
#include "platform/registry/RegistryStore.h"
#include "platform/Process.h"

namespace platform {

using registry_detail::Fold;
using registry_detail::NormalizePath;
using registry_detail::Value;

namespace {

constexpr const char* kSystemMachineStore = "/etc/quillet/registry-machine.db";

// An unset and an empty variable both mean no override. "/data//" becomes "/data", while "/" stays
// as it is.
std::string OverrideFolder() {
  std::string out = EnvironmentValue("QUILLET_REGISTRY_DIR").value_or("");
  if (out.empty()) return {};
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

const char* TypeName(RegValueType type) {
  switch (type) {
    case RegValueType::String:
      return "string";
    case RegValueType::ExpandString:
      return "expandable string";
    case RegValueType::Binary:
      return "binary";
    case RegValueType::Integer:
      return "integer";
    case RegValueType::None:
      break;
  }
  return "missing";
}

}  // namespace

std::string RegistryFolder() {
  std::string dir = OverrideFolder();
  return dir.empty() ? GetSpecialFolder(SpecialFolder::AppData) + "/quillet" : dir;
}

// With an override folder the system file is not even looked at. Without one it is looked for on
// each call, so the answer can change while the program runs; a Registry that already has its Hive
// keeps the old choice.
std::string RegistryFilePath(RegRoot root) {
  if (root == RegRoot::CurrentUser) return RegistryFolder() + "/registry-user.db";
  if (OverrideFolder().empty()) {
    struct stat st{};
    if (stat(kSystemMachineStore, &st) == 0) return kSystemMachineStore;
  }
  return RegistryFolder() + "/registry-machine.db";
}

namespace {
std::atomic<uint64_t> gChangeStampReads{0};
}  // namespace

std::string RegistryChangeStamp() {
  // Relaxed order is enough for a counter that guards no other data. It counts before the stamp is
  // taken, so a call that throws counts too.
  gChangeStampReads.fetch_add(1, std::memory_order_relaxed);
  return registry_detail::Hive::ChangeStamp();
}

uint64_t RegistryChangeStampReadsForTests() { return gChangeStampReads.load(std::memory_order_relaxed); }

Registry::Registry(RegRoot root) : root_(root) {}

Registry::~Registry() = default;

// Opening is put off until here, so store failures come from the first call that needs the store,
// not from the constructor. The choice between the machine store and the user's overlay is also
// made here and holds until the root changes.
registry_detail::Hive& Registry::hive() {
  if (!hive_) hive_ = registry_detail::Hive::For(root_);
  return *hive_;
}

void Registry::SetRootKey(RegRoot root) {
  // Without the reset, hive() would go on serving the old root. CloseKey below is needed as well,
  // since path_ and fold_ name a key of that root.
  if (root != root_) hive_.reset();
  root_ = root;
  CloseKey();
}

// An empty fold_ stands for the root key, which is open for writing; the Hive is kept.
void Registry::CloseKey() {
  path_.clear();
  fold_.clear();
  readOnly_ = false;
}

// With "Software\App" open, "View" gives "Software\App\View", "\View" gives "View" and "" gives
// the open key. The leading '\' is tested on the raw key because NormalizePath removes it.
std::string Registry::resolve(const std::string& key) const {
  std::string relative = NormalizePath(key);
  if ((!key.empty() && key[0] == '\\') || path_.empty()) return relative;
  return relative.empty() ? path_ : path_ + "\\" + relative;
}

// The open key changes only after the lookup succeeds. Opening "software\app" where "Software\App"
// is stored sets path_ to the stored spelling and fold_ to "software\app".
bool Registry::OpenKey(const std::string& key, bool canCreate) {
  std::string display = resolve(key);
  std::string fold = Fold(display);
  auto stored = hive().keyPath(fold);
  if (!stored) {
    if (!canCreate) return false;
    hive().createKey(display);
    // Read back because parts that already existed keep their stored case, which display may not
    // have.
    stored = hive().keyPath(fold);
    if (!stored) return false;
  }
  path_ = *stored;
  fold_ = fold;
  readOnly_ = false;
  return true;
}

bool Registry::OpenKeyReadOnly(const std::string& key) {
  if (!OpenKey(key, false)) return false;
  // Must follow OpenKey, which clears the flag. When opening fails, the earlier key keeps its own
  // mode.
  readOnly_ = true;
  return true;
}

bool Registry::KeyExists(const std::string& key) { return hive().keyPath(Fold(resolve(key))).has_value(); }

// Leaves the open key as it was, and gives true also for a key that already exists.
bool Registry::CreateKey(const std::string& key) {
  std::string display = resolve(key);
  if (display.empty()) return false;
  hive().createKey(display);
  return true;
}

// An empty relative key means the open key itself. path_ and fold_ stay after such a delete: reads
// then find nothing, and Put throws.
bool Registry::DeleteKey(const std::string& key) { return hive().deleteKey(Fold(resolve(key))); }

std::vector<std::string> Registry::GetKeyNames() { return hive().subKeys(fold_); }

std::vector<std::string> Registry::GetValueNames() { return hive().valueNames(fold_); }

bool Registry::HasSubKeys() { return !GetKeyNames().empty(); }

bool Registry::ValueExists(const std::string& name) { return hive().value(fold_, name).has_value(); }

RegValueType Registry::GetDataType(const std::string& name) {
  auto v = hive().value(fold_, name);
  return v ? v->type : RegValueType::None;
}

// "abc" gives 4 and an empty string 1; empty binary data gives 0, which differs from the -1 of a
// missing value.
int Registry::GetDataSize(const std::string& name) {
  auto v = hive().value(fold_, name);
  if (!v) return -1;
  switch (v->type) {
    case RegValueType::Integer:
      return 4;
    case RegValueType::Binary:
      return static_cast<int>(v->bytes.size());
    default:
      return static_cast<int>(v->text.size() + 1);
  }
}

// Where the machine store lies under the user's overlay, only the overlay's value is removed, and
// the machine's value of that name is read again.
bool Registry::DeleteValue(const std::string& name) {
  checkWritable(name);
  return hive().deleteValue(fold_, name);
}

std::string Registry::ReadString(const std::string& name) {
  auto v = hive().value(fold_, name);
  if (!v) return {};
  switch (v->type) {
    case RegValueType::String:
    case RegValueType::ExpandString:
      return v->text;
    case RegValueType::Integer:
      return std::to_string(v->integer);
    default:
      throw RegistryError("the value '" + name + "' of '" + path_ + "' is " + TypeName(v->type) + ", not a string");
  }
}

// Text is not parsed, so a string "5" throws here; RegIniFile::ReadInteger accepts it.
int32_t Registry::ReadInteger(const std::string& name) {
  auto v = hive().value(fold_, name);
  if (!v || v->type != RegValueType::Integer)
    throw RegistryError("the value '" + name + "' of '" + path_ + "' is " + TypeName(v ? v->type : RegValueType::None) +
                        ", not an integer");
  return v->integer;
}

bool Registry::ReadBool(const std::string& name) { return ReadInteger(name) != 0; }

std::vector<uint8_t> Registry::ReadBinaryData(const std::string& name) {
  auto v = hive().value(fold_, name);
  if (!v || v->type != RegValueType::Binary)
    throw RegistryError("the value '" + name + "' of '" + path_ + "' is " + TypeName(v ? v->type : RegValueType::None) +
                        ", not binary");
  return std::vector<uint8_t>(v->bytes.begin(), v->bytes.end());
}

// Guards the values of the open key only. CreateKey, DeleteKey and RewriteKeys do not consult
// readOnly_, so a caller such as RegIniFile tests its own flag before using them.
void Registry::checkWritable(const std::string& name) const {
  if (readOnly_)
    throw RegistryError("cannot change the value '" + name + "': the key '" + path_ + "' is open for reading only");
}

namespace {

// setValue looks for the key inside its write transaction and gives false when it was deleted
// after OpenKey, perhaps by another process. Throwing keeps the caller from taking a lost write
// for a stored one.
void Put(registry_detail::Hive& hive, const std::string& fold, const std::string& path, const std::string& name,
         const Value& v) {
  if (!hive.setValue(fold, name, v))
    throw RegistryError("cannot write the value '" + name + "': the key '" + path + "' no longer exists");
}

}  // namespace

// Replaces a value of the same name whatever its type; the stored name keeps its first spelling
// and its place in the order.
void Registry::WriteString(const std::string& name, const std::string& value) {
  checkWritable(name);
  Value v;
  v.type = RegValueType::String;
  v.text = value;
  Put(hive(), fold_, path_, name, v);
}

void Registry::WriteExpandString(const std::string& name, const std::string& value) {
  checkWritable(name);
  Value v;
  v.type = RegValueType::ExpandString;
  v.text = value;
  Put(hive(), fold_, path_, name, v);
}

void Registry::WriteInteger(const std::string& name, int32_t value) {
  checkWritable(name);
  Value v;
  v.type = RegValueType::Integer;
  v.integer = value;
  Put(hive(), fold_, path_, name, v);
}

void Registry::WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }

void Registry::WriteBinaryData(const std::string& name, const void* data, size_t size) {
  checkWritable(name);
  Value v;
  v.type = RegValueType::Binary;
  // An empty vector may hand over a null pointer, which must not reach assign. The empty value is
  // still stored, so ValueExists finds it.
  if (size) v.bytes.assign(static_cast<const char*>(data), size);
  Put(hive(), fold_, path_, name, v);
}

void Registry::WriteBinaryData(const std::string& name, const std::vector<uint8_t>& data) {
  WriteBinaryData(name, data.data(), data.size());
}

StringValues Registry::ReadStrings() {
  StringValues out;
  // The loop owns the list returned by values, so names and texts can be moved out of it. One
  // binary value makes the whole call throw.
  for (auto& [name, v] : hive().values(fold_)) {
    switch (v.type) {
      case RegValueType::String:
      case RegValueType::ExpandString:
        out.emplace_back(std::move(name), std::move(v.text));
        break;
      case RegValueType::Integer:
        out.emplace_back(std::move(name), std::to_string(v.integer));
        break;
      default:
        throw RegistryError("the value '" + name + "' of '" + path_ + "' is " + TypeName(v.type) + ", not a string");
    }
  }
  return out;
}

// Keys are handled in order, each deleted before it is written, so a repeated key ends with its
// last contents. A parent must come before its sub-keys: "A\B" followed by "A" loses "A\B".
void Registry::RewriteKeys(const KeyStringValues& keys) {
  std::vector<registry_detail::KeyContents> contents;
  contents.reserve(keys.size());
  for (const auto& [key, values] : keys) {
    registry_detail::KeyContents& written = contents.emplace_back();
    written.display = resolve(key);
    // Checked while the list is built, before anything is deleted; under an overlay, where keys
    // are written one by one, a later failure would leave the earlier ones changed.
    if (written.display.empty()) throw RegistryError("the root key cannot be rewritten");
    written.values.reserve(values.size());
    for (const auto& [name, text] : values) {
      Value v;
      v.type = RegValueType::String;
      v.text = text;
      written.values.emplace_back(name, std::move(v));
    }
  }
  if (!contents.empty()) hive().rewriteKeys(contents);
}

}  // namespace platform
