/*
 * Keeps the provider list as registry values under one machine-wide key and turns it into the
 * flat, offset-based structure that callers read. Adding runs a chain of checks on the name, the
 * folder and the library's exports before anything is written, then stores the file name under the
 * next number. Listing and removal work from those same values, so the registry is the only state
 * that outlasts the process. The folder override and the too-small switch are process-wide.
 */
#include "platform/tapi/ProviderList.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/DynLib.h"
#include "platform/Folders.h"
#include "platform/registry/Registry.h"
#include "platform/ThreadSafety.h"

namespace tapi {

namespace {

const char* const kListKey = "SOFTWARE\\Quillet\\Telephony\\Providers";
const char* const kNextId = "NextProviderID";
// A value is named by this prefix and the decimal id, so Provider3 holds the file name of provider
// 3. The counter lives in the same key, but its name does not start with the prefix, so
// readEntries passes over it.
const char* const kEntryPrefix = "Provider";

platform::Mutex folderLock;
std::string folderOverride TS_GUARDED_BY(folderLock);
// Atomic because lineGetProviderList reads it without taking folderLock.
std::atomic<bool> tooSmallIsError{false};

struct Entry {
  TDword id;
  std::string file;
};

bool openList(platform::Registry& reg, bool create) { return reg.OpenKey(kListKey, create); }

std::vector<Entry> readEntries(platform::Registry& reg) {
  std::vector<Entry> entries;
  const size_t prefix = std::strlen(kEntryPrefix);
  for (const std::string& name : reg.GetValueNames()) {
    if (name.size() <= prefix || strncasecmp(name.c_str(), kEntryPrefix, prefix) != 0) continue;
    const std::string digits = name.substr(prefix);
    // Nine digits give at most 999999999, which fits a TDword and keeps std::stoul from throwing.
    // Names such as ProviderX, with anything but digits after the prefix, are skipped.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    entries.push_back({static_cast<TDword>(std::stoul(digits)), reg.ReadString(name)});
  }
  return entries;
}

// Both kinds of separator are refused, so the name cannot lead out of the provider folder. Dots
// inside a name are fine; only the whole names "." and ".." are not.
bool isBareName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// Loads the library just to look up two names, and releases it again whether or not they are
// found.
bool exportsProviderEntries(const std::string& path) {
  platform::LibHandle lib = platform::LoadLibrary(path);
  if (!lib) return false;
  bool ok = platform::GetProcAddress(lib, "TSPI_ProviderInit") && platform::GetProcAddress(lib, "TSPI_LineOpen");
  platform::FreeLibrary(lib);
  return ok;
}

}  // namespace

bool ProviderFolderIsSafe(const std::string& folder) {
  struct stat st{};
  // stat follows links, so the target's mode counts. Mode 0755 passes, 0770 fails on the group's
  // write bit, and a missing path or a plain file fails too.
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string GetSystemFolder() {
  platform::Lock guard(folderLock);
  if (!folderOverride.empty()) return folderOverride;
  return platform::GetSpecialFolder(platform::SpecialFolder::CommonAppData) + "/quillet/tapi-providers";
}

void SetSystemFolder(const std::string& folder) {
  platform::Lock guard(folderLock);
  folderOverride = folder;
}

void SetProviderListTooSmallIsError(bool error) { tooSmallIsError = error; }

TResult lineGetProviderList(TDword apiVersion, LINEPROVIDERLIST* list) {
  if (apiVersion < TAPI_VERSION_INSTALLER) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (!list || list->dwTotalSize < sizeof(LINEPROVIDERLIST)) return LINEERR_STRUCTURETOOSMALL;
  std::vector<Entry> entries;
  try {
    platform::Registry reg(platform::RegRoot::LocalMachine);
    // A list key that cannot be opened leaves the entries empty, and the call still succeeds with
    // zero providers. Only a RegistryError becomes LINEERR_NODEVICE.
    if (openList(reg, false)) entries = readEntries(reg);
  } catch (const platform::RegistryError&) {
    return LINEERR_NODEVICE;
  }
  // Header, then fixed entries, then zero-ended names: one provider called "A.tsp" needs 24 + 12 +
  // 6 = 42 bytes.
  size_t needed = sizeof(LINEPROVIDERLIST) + entries.size() * sizeof(LINEPROVIDERENTRY);
  for (const Entry& e : entries) needed += e.file.size() + 1;
  const TDword total = list->dwTotalSize;
  auto* bytes = reinterpret_cast<uint8_t*>(list);
  // Clears the 12 bytes after the three sizes, so a caller whose buffer is too small sees zero
  // providers and no stale offsets. dwTotalSize is the caller's and stays as it was.
  std::memset(bytes + 3 * sizeof(TDword), 0, sizeof(LINEPROVIDERLIST) - 3 * sizeof(TDword));
  list->dwNeededSize = static_cast<TDword>(needed);
  list->dwUsedSize = sizeof(LINEPROVIDERLIST);
  // By default this counts as success, so the caller has to compare dwNeededSize with dwTotalSize
  // to learn that the entries are absent.
  if (needed > total) return tooSmallIsError ? LINEERR_STRUCTURETOOSMALL : 0;
  list->dwNumProviders = static_cast<TDword>(entries.size());
  list->dwProviderListSize = static_cast<TDword>(entries.size() * sizeof(LINEPROVIDERENTRY));
  list->dwProviderListOffset = sizeof(LINEPROVIDERLIST);
  // Names start right after the last entry: at 24 + 2 * 12 = 48 for two providers. Each step then
  // moves on by the name's length and its final zero.
  size_t nameOffset = sizeof(LINEPROVIDERLIST) + list->dwProviderListSize;
  for (size_t i = 0; i < entries.size(); ++i) {
    LINEPROVIDERENTRY entry{entries[i].id, static_cast<TDword>(entries[i].file.size() + 1),
                            static_cast<TDword>(nameOffset)};
    std::memcpy(bytes + sizeof(LINEPROVIDERLIST) + i * sizeof(LINEPROVIDERENTRY), &entry, sizeof entry);
    std::memcpy(bytes + nameOffset, entries[i].file.c_str(), entries[i].file.size() + 1);
    nameOffset += entries[i].file.size() + 1;
  }
  list->dwUsedSize = static_cast<TDword>(needed);
  return 0;
}

TResult lineAddProvider(const char* fileName, uintptr_t, TDword* permanentId) {
  if (!fileName || !permanentId) return LINEERR_PROVIDERREFUSED;
  const std::string name = fileName;
  if (!isBareName(name)) return LINEERR_PROVIDERREFUSED;
  const std::string folder = GetSystemFolder();
  // Has to come before exportsProviderEntries, as loading a library can already run code from it.
  if (!ProviderFolderIsSafe(folder)) return LINEERR_PROVIDERREFUSED;
  const std::string path = platform::ResolveLibraryPath(platform::MapLibraryFileName(name), folder);
  if (path.empty() || !exportsProviderEntries(path)) return LINEERR_PROVIDERREFUSED;
  try {
    platform::Registry reg(platform::RegRoot::LocalMachine);
    if (!openList(reg, true)) return LINEERR_PROVIDERREFUSED;
    for (const Entry& e : readEntries(reg)) {
      // Compares the name as the caller gave it, ignoring case, with the stored names.
      if (strcasecmp(e.file.c_str(), name.c_str()) == 0) return LINEERR_PROVIDERREFUSED;
    }
    // A missing counter or one below 1 starts at 1. Removal leaves the counter alone, so after ids
    // 1 and 2 the next is 3 even if 1 has gone.
    int32_t next = reg.ValueExists(kNextId) ? reg.ReadInteger(kNextId) : 1;
    if (next < 1) next = 1;
    reg.WriteString(kEntryPrefix + std::to_string(next), name);
    reg.WriteInteger(kNextId, next + 1);
    *permanentId = static_cast<TDword>(next);
    return 0;
  } catch (const platform::RegistryError&) {
    return LINEERR_PROVIDERREFUSED;
  }
}

TResult lineRemoveProvider(TDword permanentId, uintptr_t) {
  try {
    platform::Registry reg(platform::RegRoot::LocalMachine);
    // Deletes only the list value; the library file stays in the folder. An id that is not listed
    // gives LINEERR_NODEVICE.
    if (!openList(reg, false) || !reg.DeleteValue(kEntryPrefix + std::to_string(permanentId))) {
      return LINEERR_NODEVICE;
    }
    return 0;
  } catch (const platform::RegistryError&) {
    return LINEERR_NODEVICE;
  }
}

}  // namespace tapi
