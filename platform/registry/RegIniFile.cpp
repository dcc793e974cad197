/*
 * Maps sections and entries onto registry keys and values. Each public operation works, directly
 * or through another one, on a Registry made for that call, so calls share only the root, the key
 * path, the access mode and the atomic open_ flag. Reads open the section read-only and answer
 * with a default or an empty result when it is missing. Value writes open it with creation and set
 * open_ only after the store has taken the value.
 */
#include "platform/registry/RegIniFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/registry/RegistryStore.h"

namespace platform {

// The digits are checked by hand because strtoll alone would accept "12a" as 12. " -42 " is cut to
// "-42", its sign skipped, and gives -42; "", "-" and "1.5" give false and leave out untouched.
bool ParseInt32(const std::string& text, int32_t& out) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return false;
  std::string core = text.substr(begin, end - begin + 1);
  size_t digits = (core[0] == '-' || core[0] == '+') ? 1 : 0;
  if (digits >= core.size()) return false;
  for (size_t i = digits; i < core.size(); ++i)
    if (core[i] < '0' || core[i] > '9') return false;
  // strtoll sets errno on overflow but does not clear it, so an ERANGE left by an earlier call
  // would reject a good number.
  errno = 0;
  long long v = std::strtoll(core.c_str(), nullptr, 10);
  // 2147483648 fits a long long and fails only the range test; ERANGE catches numbers too long
  // even for that.
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

RegIniFile::RegIniFile(RegRoot root, const std::string& key, Access access)
    : root_(root), fileName_(registry_detail::NormalizePath(key)), readOnly_(access == Access::ReadOnly) {
  Registry reg(root_);
  // An empty file name makes this path "\", the root key, which exists in both modes.
  open_ = readOnly_ ? reg.KeyExists("\\" + fileName_) : reg.OpenKey("\\" + fileName_, true);
}

RegIniFile::~RegIniFile() = default;

// With the file key "Software\App", the section "\View\" gives "\Software\App\View" and "" gives
// "\Software\App". A leading '\' in a section is dropped, so it still names a key below the file's
// own.
std::string RegIniFile::sectionPath(const std::string& section) const {
  std::string sub = registry_detail::NormalizePath(section);
  if (sub.empty()) return "\\" + fileName_;
  return fileName_.empty() ? "\\" + sub : "\\" + fileName_ + "\\" + sub;
}

// The access mode is tested only when creating. RewriteSections, EraseSection and DeleteKey do not
// come through that branch and must test readOnly_ themselves.
bool RegIniFile::openSection(Registry& reg, const std::string& section, bool create) {
  if (create) {
    if (readOnly_)
      throw RegistryError("the settings key '" + fileName_ + "' is open for reading only");
    return reg.OpenKey(sectionPath(section), true);
  }
  return reg.OpenKeyReadOnly(sectionPath(section));
}

std::string RegIniFile::ReadString(const std::string& section, const std::string& name, const std::string& def) {
  Registry reg(root_);
  // Registry::ReadString gives empty text for a missing value too, so existence is asked first: a
  // stored empty text is returned as it is, not replaced by def.
  if (!openSection(reg, section, false) || !reg.ValueExists(name)) return def;
  return reg.ReadString(name);
}

int32_t RegIniFile::ReadInteger(const std::string& section, const std::string& name, int32_t def) {
  Registry reg(root_);
  if (!openSection(reg, section, false)) return def;
  switch (reg.GetDataType(name)) {
    case RegValueType::None:
      return def;
    case RegValueType::Integer:
      return reg.ReadInteger(name);
    case RegValueType::String:
    case RegValueType::ExpandString: {
      // Text such as "12.5" gives def, while binary data throws below.
      int32_t v = 0;
      return ParseInt32(reg.ReadString(name), v) ? v : def;
    }
    case RegValueType::Binary:
      break;
  }
  throw RegistryError("the value '" + name + "' of '" + sectionPath(section) + "' is binary, not a number");
}

// Any number but 0 is true, so "2" is true; the text "true" is no number and gives def.
bool RegIniFile::ReadBool(const std::string& section, const std::string& name, bool def) {
  return ReadInteger(section, name, def ? 1 : 0) != 0;
}

std::vector<uint8_t> RegIniFile::ReadBinaryData(const std::string& section, const std::string& name) {
  Registry reg(root_);
  if (!openSection(reg, section, false) || !reg.ValueExists(name)) return {};
  return reg.ReadBinaryData(name);
}

void RegIniFile::WriteString(const std::string& section, const std::string& name, const std::string& value) {
  Registry reg(root_);
  openSection(reg, section, true);
  reg.WriteString(name, value);
  open_ = true;
}

void RegIniFile::WriteExpandString(const std::string& section, const std::string& name, const std::string& value) {
  Registry reg(root_);
  openSection(reg, section, true);
  reg.WriteExpandString(name, value);
  open_ = true;
}

// The stored type is String, so Registry::ReadInteger throws on such an entry, while ReadInteger
// here parses it.
void RegIniFile::WriteInteger(const std::string& section, const std::string& name, int32_t value) {
  WriteString(section, name, std::to_string(value));
}

void RegIniFile::WriteBool(const std::string& section, const std::string& name, bool value) {
  WriteString(section, name, value ? "1" : "0");
}

void RegIniFile::WriteBinaryData(const std::string& section, const std::string& name,
                                 const std::vector<uint8_t>& data) {
  Registry reg(root_);
  openSection(reg, section, true);
  reg.WriteBinaryData(name, data);
  open_ = true;
}

bool RegIniFile::SectionExists(const std::string& section) {
  Registry reg(root_);
  return reg.KeyExists(sectionPath(section));
}

bool RegIniFile::ValueExists(const std::string& section, const std::string& name) {
  Registry reg(root_);
  return openSection(reg, section, false) && reg.ValueExists(name);
}

// Lists one level: of "View" and "View\Font" only "View" is returned.
std::vector<std::string> RegIniFile::ReadSections() {
  Registry reg(root_);
  if (!openSection(reg, "", false)) return {};
  return reg.GetKeyNames();
}

std::vector<std::string> RegIniFile::ReadSection(const std::string& section) {
  Registry reg(root_);
  if (!openSection(reg, section, false)) return {};
  return reg.GetValueNames();
}

StringValues RegIniFile::ReadSectionValues(const std::string& section) {
  Registry reg(root_);
  if (!openSection(reg, section, false)) return {};
  return reg.ReadStrings();
}

void RegIniFile::RewriteSections(const KeyStringValues& sections) {
  if (readOnly_) throw RegistryError("the settings key '" + fileName_ + "' is open for reading only");
  KeyStringValues keys;
  keys.reserve(sections.size());
  for (const auto& [section, values] : sections) {
    // Names like "\" also normalize to nothing. sectionPath would turn them into the file's own
    // key, and rewriting that would erase every section. The loop checks all names before the
    // store is touched.
    if (registry_detail::NormalizePath(section).empty())
      throw RegistryError("the settings key '" + fileName_ + "' itself cannot be rewritten as a section");
    keys.emplace_back(sectionPath(section), values);
  }
  Registry reg(root_);
  reg.RewriteKeys(keys);
  open_ = true;
}

// The empty section is the file's own key, so it deletes all sections and entries. A missing
// section is no error.
void RegIniFile::EraseSection(const std::string& section) {
  if (readOnly_) throw RegistryError("the settings key '" + fileName_ + "' is open for reading only");
  Registry reg(root_);
  reg.DeleteKey(sectionPath(section));
}

// Opening without creation keeps a delete from making the section; a missing one returns quietly,
// even on a ReadOnly file.
void RegIniFile::DeleteKey(const std::string& section, const std::string& name) {
  Registry reg(root_);
  if (!openSection(reg, section, false)) return;
  if (readOnly_) throw RegistryError("the settings key '" + fileName_ + "' is open for reading only");
  // openSection left the key read-only, and DeleteValue would throw on it.
  reg.OpenKey("", false);  // the same key, writable
  reg.DeleteValue(name);
}

}  // namespace platform
