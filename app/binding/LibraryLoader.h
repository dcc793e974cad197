#pragma once
// How the program opens the libraries it binds at run time. A library is looked for in the program folder only
// and opened by its full path: a bare name is never handed to the system's library search, and the current
// folder never counts. A test gives its own folder, or a loader of its own that sees every attempt.
#include <string>

#include "platform/DynLib.h"

namespace app {

class TLibraryLoader {
 public:
  virtual ~TLibraryLoader() = default;
  // Opens the library `name` (a Windows-style name is mapped, "X.DLL" is "X.so"); nullptr when it does not load.
  virtual platform::LibHandle Load(const std::string& name) = 0;
  virtual void* Symbol(platform::LibHandle lib, const char* name) = 0;
  virtual void Free(platform::LibHandle lib) = 0;
};

// Resolves names in one folder (by default the program folder): a bare name there; a relative path below it; an
// absolute path as it stands. The file name is matched without regard to case.
class TFolderLibraryLoader : public TLibraryLoader {
 public:
  explicit TFolderLibraryLoader(std::string folder = {});
  // The full path `name` resolves to, empty when there is no such file.
  std::string Resolve(const std::string& name) const;
  platform::LibHandle Load(const std::string& name) override;
  void* Symbol(platform::LibHandle lib, const char* name) override;
  void Free(platform::LibHandle lib) override;

 private:
  std::string folder_;
};

// The loader that every binding uses unless it is given another: the program folder's.
TLibraryLoader& ProgramLibraryLoader();

}  // namespace app
