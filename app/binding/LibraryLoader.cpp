/*
 * Turns a library name, with Windows or Unix separators, into a full path and opens the library
 * there; Load answers nullptr without calling the platform when Resolve gives no path.
 */
#include "app/binding/LibraryLoader.h"

#include <algorithm>

#include "platform/Process.h"

namespace app {

TFolderLibraryLoader::TFolderLibraryLoader(std::string folder) : folder_(std::move(folder)) {
  // Trailing slashes go so that Resolve can join with a single "/"; a folder of just "/" stays.
  if (folder_.empty()) folder_ = platform::ProgramFolder();
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

std::string TFolderLibraryLoader::Resolve(const std::string& rawName) const {
  std::string name = rawName;
  // With folder_ "/opt/app", "sub\X.DLL" becomes "sub/X.DLL" here and "/opt/app/sub/X.DLL" below,
  // before the platform looks for the file.
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.back() == '/') return {};
  if (name.find('/') == std::string::npos) return platform::ResolveLibraryPath(name, folder_);
  // A relative path lies below the program folder, never below the current one.
  if (name.front() != '/') name = folder_ + "/" + name;
  return platform::ResolveLibraryPath(name);
}

platform::LibHandle TFolderLibraryLoader::Load(const std::string& name) {
  const std::string path = Resolve(name);
  if (path.empty()) return nullptr;
  return platform::LoadLibrary(path);
}

void* TFolderLibraryLoader::Symbol(platform::LibHandle lib, const char* name) {
  return platform::GetProcAddress(lib, name);
}

void TFolderLibraryLoader::Free(platform::LibHandle lib) { platform::FreeLibrary(lib); }

TLibraryLoader& ProgramLibraryLoader() {
  static TFolderLibraryLoader loader;
  return loader;
}

}  // namespace app
