#pragma once
// Version information of a program or library file. Each deliverable carries a version block (section
// ".qelver", made by the build's quillet_version_block()) with the standard version strings; FileVersion
// "a.b.c.d" gives the fixed version.
#include <cstdint>
#include <optional>
#include <string>

#include "base/StringList.h"
#include "base/threads/BaseClasses.h"

namespace base {

struct TFixedFileVersion {
  uint32_t FileVersionMS;  // a << 16 | b
  uint32_t FileVersionLS;  // c << 16 | d
};

class TQelVersionInfo : public tCObject {
 public:
  // The names of the ten standard strings, in their order.
  static const char* const StringNames[10];

  // Reads the file's version block; a file without one (or that cannot be read) has empty strings and no fixed
  // version. Raises nothing.
  explicit TQelVersionInfo(const std::string& FileName);

  const std::string FileName;
  // The values of the ten standard strings in the order of StringNames; "" where a value is missing.
  TStringList Strings;
  const std::optional<TFixedFileVersion>& FixedInfo() const { return fixed_; }
  std::string Value(const std::string& Name) const;
  // "a.b.c.d", "unknown" without a fixed version.
  std::string GetVersionText() const;

 private:
  std::optional<TFixedFileVersion> fixed_;
};

// The version text of a file, "?.?.?.?" when reading fails.
std::string GetVersionText(const std::string& FileName);
// The host program's version text and its fourth part (0 when not a number), computed once.
std::string GetAppVersion();
int32_t GetAppBuild();

// The raw version block of an ELF file's ".qelver" section; empty when there is none.
std::string ReadVersionBlock(const std::string& FileName);

}  // namespace base
