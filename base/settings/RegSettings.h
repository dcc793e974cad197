#pragma once
// The program's settings key and the registry object read like an INI file, in which a machine-wide value can
// be overridden per user, a missing value can be written back with its default, and protected values are
// unwrapped on every read.
#include <memory>
#include <mutex>
#include <string>

#include "platform/registry/RegIniFile.h"
#include "platform/ThreadSafety.h"

namespace base {

// "\Software\QEL\Misc" until the settings unit starts, then "\Software\LUMOX\<program base name>"; the main
// program sets "\Software\<program base name>" during its start-up.
std::string RegistryBasePath();
void SetRegistryBasePath(const std::string& Path);

// Texts protected for the current user (platform data protection), as upper-case hexadecimal text. Key is an
// optional extra secret that must be given again to read the text back. UnscrambleString throws
// std::runtime_error on text that is not such a value or that was protected with another key or by another user.
std::string ScrambleString(const std::string& Text, const std::string& Key = "");
std::string UnscrambleString(const std::string& Hex, const std::string& Key = "");

// "e|" + ScrambleString(Value, Key) + "1|"; the empty text stays empty.
std::string WrapStoredValue(const std::string& Value, const std::string& Key = "");
// True for "e|" or "E|" ... "1|" of at least 11 characters.
bool IsWrappedValue(const std::string& Text);
// Unscrambles a wrapped value into Value; any other text passes unchanged. False, with Value empty, for a wrapped
// value that cannot be read back (its key was lost, or it was changed): the caller asks for it again.
bool TryUnwrapStoredValue(const std::string& Text, std::string& Value);
// The same, giving the empty text for a wrapped value that cannot be read back (never the wrapped text itself).
std::string UnwrapStoredValue(const std::string& Text);

class tQelRegIniFile : public platform::RegIniFile {
 public:
  tQelRegIniFile(platform::RegRoot Root, const std::string& Key);
  ~tQelRegIniFile() override;

  // Read with the per-user override (on a machine-wide object) and with unwrapping, as described above.
  std::string ReadString(const std::string& Section, const std::string& Name, const std::string& Default);
  int32_t ReadInteger(const std::string& Section, const std::string& Name, int32_t Default);
  bool ReadBool(const std::string& Section, const std::string& Name, bool Default);
  // A value that may be stored protected (a password): false when one is stored but cannot be read back, Value
  // then empty.
  bool ReadWrappedString(const std::string& Section, const std::string& Name, std::string& Value);
  // Writes the value protected ("e|...1|").
  void WriteWrappedString(const std::string& Section, const std::string& Name, const std::string& Value);
  using platform::RegIniFile::WriteExpandString;

  // When set, a read that falls back to its default writes the default.
  bool WriteDefaults = false;

  // The per-user object with the same key path (made on first use); nullptr on a per-user object.
  platform::RegIniFile* UserShadow();

 private:
  // The stored text, not unwrapped: the user's override of a machine-wide value first, else the own value or Default.
  std::string ReadStored(const std::string& Section, const std::string& Name, const std::string& Default);

  platform::Mutex shadowLock_;
  std::unique_ptr<platform::RegIniFile> shadow_ TS_GUARDED_BY(shadowLock_);
};

// Shared objects at RegistryBasePath(): per user and machine-wide. They follow a change of the base path.
std::shared_ptr<tQelRegIniFile> AppRegIniFile();
std::shared_ptr<tQelRegIniFile> AppRegIniFileLM();

}  // namespace base
