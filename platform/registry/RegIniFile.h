#pragma once
// A registry key read and written like an INI file: a section is a sub-key of the file's key (it may name a key
// further down with '\'; the empty section is the key itself), an entry is a value in it.
//
// As the INI view of the registry always did, integers and booleans are written as decimal text ("1" and "0" for
// booleans) and read back from text or from integer values.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/registry/Registry.h"

namespace platform {

class PLATFORM_API RegIniFile {
 public:
  enum class Access { ReadWrite, ReadOnly };

  // Opens the key (a path from the root, with or without a leading '\'). ReadWrite creates it when missing;
  // ReadOnly leaves a missing key missing, so that every read gives its default. Store failures throw
  // RegistryError.
  RegIniFile(RegRoot root, const std::string& key, Access access = Access::ReadWrite);
  virtual ~RegIniFile();
  RegIniFile(const RegIniFile&) = delete;
  RegIniFile& operator=(const RegIniFile&) = delete;

  RegRoot RootKey() const { return root_; }
  // The key path as given, without a leading '\'.
  const std::string& FileName() const { return fileName_; }
  // False when a ReadOnly file's key did not exist when the object was made.
  bool KeyOpen() const { return open_.load(); }

  // Default when the entry is missing; an integer value reads as its decimal text; a binary value throws.
  std::string ReadString(const std::string& section, const std::string& name, const std::string& def);
  // Default when the entry is missing or its text is not a whole number in the 32-bit range.
  int32_t ReadInteger(const std::string& section, const std::string& name, int32_t def);
  // ReadInteger(section, name, def ? 1 : 0) != 0.
  bool ReadBool(const std::string& section, const std::string& name, bool def);
  // Empty when missing; a value that is not binary throws.
  std::vector<uint8_t> ReadBinaryData(const std::string& section, const std::string& name);

  // Writes create the section when missing. On a ReadOnly file they throw RegistryError.
  void WriteString(const std::string& section, const std::string& name, const std::string& value);
  void WriteExpandString(const std::string& section, const std::string& name, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& name, int32_t value);
  void WriteBool(const std::string& section, const std::string& name, bool value);
  void WriteBinaryData(const std::string& section, const std::string& name, const std::vector<uint8_t>& data);

  bool SectionExists(const std::string& section);
  bool ValueExists(const std::string& section, const std::string& name);
  // The names of the sections below the file's key, and of the entries of one section.
  std::vector<std::string> ReadSections();
  std::vector<std::string> ReadSection(const std::string& section);
  // The entries of one section with their values as ReadString gives them, in the order first written; empty when
  // the section is missing.
  StringValues ReadSectionValues(const std::string& section);
  // Erases each section (with everything below it) and writes it afresh with its entries as strings, all in one
  // store transaction (Registry::RewriteKeys). The file's own key (the section "") cannot be rewritten.
  void RewriteSections(const KeyStringValues& sections);
  // Deletes a section with everything below it, or one entry.
  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& name);

 private:
  // Opens the section on `reg`; false when it does not exist and create is false.
  bool openSection(Registry& reg, const std::string& section, bool create);
  std::string sectionPath(const std::string& section) const;

  RegRoot root_;
  std::string fileName_;
  bool readOnly_;
  std::atomic<bool> open_{false};  // the object is shared by threads that write through it
};

// Reads a whole decimal number with an optional sign and surrounding blanks; false when the text is not one or
// does not fit in 32 bits.
PLATFORM_API bool ParseInt32(const std::string& text, int32_t& out);

}  // namespace platform
