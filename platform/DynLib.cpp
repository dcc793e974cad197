/*
 * Loads shared libraries by Windows-style names. LoadLibrary has ResolveLibraryPath turn the name
 * into the path of an existing file, matching case loosely, and opens that. LoadLibrary and
 * GetProcAddress leave the text of a failure in a per-thread string for LastLibraryError; a later
 * success does not clear it.
 */
#include "platform/DynLib.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>

#include <cstring>

#include "platform/Process.h"

namespace platform {
namespace {

thread_local std::string tLastError;

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  size_t n = std::char_traits<char>::length(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

}  // namespace

// "Foo.DLL" becomes "Foo.so" and "x.TSP" becomes "x.tsp", while "a.bin" stays. In "v1.2/foo" the
// last dot belongs to the folder, so the name counts as having no extension and gets ".so".
std::string MapLibraryFileName(const std::string& name) {
  if (EndsWithNoCase(name, ".dll")) return name.substr(0, name.size() - 4) + ".so";
  if (EndsWithNoCase(name, ".tsp")) return name.substr(0, name.size() - 4) + ".tsp";
  if (EndsWithNoCase(name, ".so")) return name;
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ".so";
  return name;
}

std::string ResolveLibraryPath(const std::string& rawName, const std::string& folderIn) {
  std::string name = rawName;
  // Done before the mapping, which knows only '/' as a separator.
  for (char& c : name)
    if (c == '\\') c = '/';
  std::string mapped = MapLibraryFileName(name);
  std::string folder;
  std::string file;
  size_t slash = mapped.find_last_of('/');
  if (slash == std::string::npos) {
    // folderIn counts only for a bare name; a name with a folder of its own ignores it.
    folder = folderIn.empty() ? ProgramFolder() : folderIn;
    file = mapped;
  } else {
    folder = mapped.substr(0, slash == 0 ? 1 : slash);  // a file right under the root lies in "/"
    file = mapped.substr(slash + 1);
  }
  if (file.empty()) return {};
  DIR* dir = opendir(folder.c_str());
  if (!dir) return {};
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, file.c_str()) == 0) {  // an exact match wins over a case-folded one
      found = entry->d_name;
      break;
    }
    // The first loose match is kept while the scan goes on, as an exact one may still follow in
    // the folder's order.
    if (found.empty() && strcasecmp(entry->d_name, file.c_str()) == 0) found = entry->d_name;
  }
  closedir(dir);
  if (found.empty()) return {};
  return (folder == "/" ? "" : folder) + "/" + found;
}

LibHandle LoadLibrary(const std::string& name) {
  std::string path = ResolveLibraryPath(name);
  if (path.empty()) {
    tLastError = "library not found: " + name;
    return nullptr;
  }
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the library's symbols out of the lookups of libraries loaded later.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* err = dlerror();
    tLastError = err ? err : "dlopen failed";
  }
  return lib;
}

bool FreeLibrary(LibHandle lib) { return lib && dlclose(lib) == 0; }

void* GetProcAddress(LibHandle lib, const std::string& symbol) {
  if (!lib) {
    tLastError = "no library";
    return nullptr;
  }
  // Clears any older error, so that the dlerror below speaks of this lookup.
  dlerror();
  void* sym = dlsym(lib, symbol.c_str());
  if (!sym) {
    const char* err = dlerror();
    tLastError = err ? err : "symbol not found: " + symbol;
  }
  return sym;
}

std::string LastLibraryError() { return tLastError; }

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  if (!path.empty() && path[0] != '/') {
    // The main program is reported by the name it was started with.
    return ProgramPath();
  }
  return path;
}

}  // namespace platform
