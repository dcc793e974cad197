/*
 * Finds the program's own paths and special folders and reports a few facts about the machine.
 * Each folder getter passes CachedFolder a slot of the shared FolderCache and a function that
 * computes the path on first use. Data folders go through Created, which makes them on disk, while
 * desktop and personal folders come from UserDir and are only looked up. A change of the
 * environment shows up only after ResetFolderCache.
 */
#include "base/sys/SysPaths.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "platform/DynLib.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace base {

namespace {

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  // Only the last extension goes ("a.tar.gz" becomes "a.tar"), and a name whose only dot comes
  // first, like ".tool", stays whole.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// Set during static initialisation, so it holds the id of the thread that loads this code; other
// static initialisers may run before it is filled.
const uint32_t gMainThreadId = platform::CurrentThreadId();

// An empty optional means "not computed yet"; the one lock covers all the slots.
struct FolderCache {
  platform::Mutex lock;
  std::optional<std::string> appData TS_GUARDED_BY(lock), commonAppData TS_GUARDED_BY(lock),
      programData TS_GUARDED_BY(lock), desktop TS_GUARDED_BY(lock), personal TS_GUARDED_BY(lock),
      system TS_GUARDED_BY(lock);
};

FolderCache& Folders() {
  // Built on the first call, so the cache is usable even from other static initialisers.
  static FolderCache cache;
  return cache;
}

// Computes a folder once under the cache's lock; a folder that cannot be created falls back to a per-user one.
std::string CachedFolder(std::optional<std::string> FolderCache::*slot, std::string (*compute)()) {
  auto& cache = Folders();
  platform::Lock guard(cache.lock);
  auto& value = cache.*slot;
  // Runs with the lock held, so compute must not call one of the cached folder getters, which
  // would take the lock again. If compute throws, the slot stays empty and the next call tries
  // again.
  if (!value) value = compute();
  return *value;
}

std::string Created(const std::string& folder) {
  if (platform::ForceFolders(folder)) return IncludeTrailingSlash(folder);
  // The program's folder is read-only on this platform: fall back to the user's own data folder.
  return IncludeTrailingSlash(platform::GetSpecialFolder(platform::SpecialFolder::AppData));
}

// The variable KEY, else its value in ~/.config/user-dirs.dirs ("$HOME/..." expanded), else ~/fallback.
std::string UserDir(const char* key, const char* fallback) {
  // A relative path in the variable is ignored, as if it were not set.
  if (const std::string env = platform::EnvironmentValue(key).value_or(""); !env.empty() && env[0] == '/') return env;
  std::ifstream in(platform::GetSpecialFolder(platform::SpecialFolder::AppData) + "/user-dirs.dirs");
  std::string line, prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    // The line must begin with the key and its '=', so comment lines and longer keys are passed
    // over.
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // "$HOME" has 5 characters: "$HOME/Desk" leaves "/Desk" to follow the home folder.
    if (value.rfind("$HOME", 0) == 0) value = platform::HomeFolder() + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return platform::HomeFolder() + "/" + fallback;
}

}  // namespace

std::string ProgramPath() { return platform::ProgramPath(); }
std::string ProgramFolderWithSlash() { return IncludeTrailingSlash(platform::ProgramFolder()); }
std::string ProgramBaseName() { return BaseNameOf(platform::ProgramPath()); }
std::string HostProgramPath() { return platform::ProgramPath(); }
// The function's own address tells which loaded module contains it.
std::string OwnModulePath() { return platform::ModulePathOf(reinterpret_cast<const void*>(&OwnModulePath)); }
uint32_t MainThreadId() { return gMainThreadId; }

std::string IncludeTrailingSlash(const std::string& Path) {
  if (!Path.empty() && Path.back() == '/') return Path;
  return Path + "/";
}

std::string GetAppDataFolder() {
  return CachedFolder(&FolderCache::appData, [] {
    return Created(platform::GetSpecialFolder(platform::SpecialFolder::AppData) + "/" + ProgramBaseName());
  });
}

std::string GetCommonAppDataFolder() {
  return CachedFolder(&FolderCache::commonAppData, [] {
    return Created(platform::GetSpecialFolder(platform::SpecialFolder::CommonAppData) + "/" + ProgramBaseName());
  });
}

std::string GetProgramDataFolder() {
  // The folder name is fixed instead of taken from the program's name, so programs with different
  // names share it.
  return CachedFolder(&FolderCache::programData, [] {
    return Created(platform::GetSpecialFolder(platform::SpecialFolder::CommonAppData) + "/LUMOX");
  });
}

std::string GetDesktopFolder() {
  return CachedFolder(&FolderCache::desktop, [] {
    return IncludeTrailingSlash(UserDir("XDG_DESKTOP_DIR", "Desktop"));
  });
}

std::string GetPersonalFolder() {
  return CachedFolder(&FolderCache::personal, [] {
    return IncludeTrailingSlash(UserDir("XDG_DOCUMENTS_DIR", "Documents"));
  });
}

std::string GetSystemFolder() {
  return CachedFolder(&FolderCache::system, [] {
    return Created(platform::GetSpecialFolder(platform::SpecialFolder::CommonAppData) + "/quillet/system");
  });
}

void ResetFolderCache() {
  auto& cache = Folders();
  platform::Lock guard(cache.lock);
  cache.appData.reset();
  cache.commonAppData.reset();
  cache.programData.reset();
  cache.desktop.reset();
  cache.personal.reset();
  cache.system.reset();
}

std::string GetComputerNameStr() {
  // Zero-filled and passed one byte short, because gethostname need not terminate a name it cuts
  // off.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  std::string text(name);
  return text.substr(0, text.find('.'));
}

std::string SysErrorText(int Code) {
  char buffer[4000];
  // This form of strerror_r may return a text of its own and leave buffer untouched, so only the
  // returned pointer is read.
  const char* text = strerror_r(Code, buffer, sizeof buffer);
  std::string result = text ? text : "";
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

bool IsWorkstationLocked() { return false; }

const TSecurityAttributes* GetEveryoneSecurityAttributes() {
  static const TSecurityAttributes attributes{sizeof(TSecurityAttributes), 0600, 0700, true};
  return &attributes;
}

}  // namespace base
