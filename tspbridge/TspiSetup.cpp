#include "tspbridge/TspiSetup.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/DynLib.h"
#include "platform/Process.h"
#include "platform/tapi/ProviderList.h"

namespace framework::tspbridge {

namespace {

namespace fs = std::filesystem;

constexpr size_t kListBufferSize = 16384;
constexpr tapi::TDword kListFirstTotalSize = 8192;
// A list the service says needs more than this is not believed.
constexpr tapi::TDword kListMaxSize = 16u << 20;

std::runtime_error systemError(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

// The file in Folder whose name matches Name (case ignored), or an empty text.
std::string findFile(const std::string& Folder, const std::string& Name) {
  return platform::ResolveLibraryPath(Name, Folder);
}

// Copies Source over Target through a temporary file renamed into place, so that a provider the service has
// mapped keeps its old file intact. The copy is readable by all and writable by its owner only.
void copyFileOver(const std::string& Source, const std::string& Target) {
  std::ifstream in(Source, std::ios::binary);
  if (!in) throw systemError("open " + Source, errno);
  std::string temp = Target + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw systemError("create " + temp, errno);
  bool ok = ::fchmod(fd, 0644) == 0;
  int error = ok ? 0 : errno;
  char buffer[65536];
  while (ok && in) {
    in.read(buffer, sizeof buffer);
    const char* p = buffer;
    for (std::streamsize left = in.gcount(); ok && left > 0;) {
      const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        error = errno;
        break;
      }
      p += n;
      left -= n;
    }
  }
  if (ok && in.bad()) {
    ok = false;
    error = EIO;
  }
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), Target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    throw systemError("copy " + Source + " to " + Target, error);
  }
}

// Copies the file Name (mapped to the name we build, found ignoring case) from the source folder into the
// provider folder, over a file of the same name there. Returns the path in the provider folder, or an empty
// text when neither folder holds it.
std::string copyProviderFile(const std::string& Name, const std::string& SourceFolder, const std::string& SystemFolder) {
  const std::string mapped = platform::MapLibraryFileName(Name);
  const std::string source = findFile(SourceFolder, mapped);
  if (!source.empty()) {
    std::string target = findFile(SystemFolder, mapped);
    if (target.empty()) target = SystemFolder + "/" + mapped;
    copyFileOver(source, target);
  }
  return findFile(SystemFolder, mapped);
}

// The provider folder, created (not writable by others) when missing.
void ensureSystemFolder(const std::string& Folder) {
  if (fs::is_directory(Folder)) return;
  fs::create_directories(fs::path(Folder).parent_path());
  if (::mkdir(Folder.c_str(), 0755) != 0 && errno != EEXIST) throw systemError("create " + Folder, errno);
  ::chmod(Folder.c_str(), 0755);
}

}  // namespace

bool FindProviderEntry(const uint8_t* List, size_t Size, const std::string& FileName, tapi::TDword& PermanentId) {
  if (!List || Size < sizeof(tapi::LINEPROVIDERLIST)) return false;
  tapi::LINEPROVIDERLIST header;
  std::memcpy(&header, List, sizeof header);
  const uint64_t limit = std::min<uint64_t>(Size, header.dwUsedSize);
  const uint64_t tableEnd =
      uint64_t{header.dwProviderListOffset} + uint64_t{header.dwNumProviders} * sizeof(tapi::LINEPROVIDERENTRY);
  if (header.dwNumProviders == 0 || header.dwProviderListOffset < sizeof header || tableEnd > limit) return false;
  for (tapi::TDword i = 0; i < header.dwNumProviders; ++i) {
    tapi::LINEPROVIDERENTRY entry;
    std::memcpy(&entry, List + header.dwProviderListOffset + i * sizeof entry, sizeof entry);
    const uint64_t nameEnd = uint64_t{entry.dwProviderFilenameOffset} + entry.dwProviderFilenameSize;
    if (entry.dwProviderFilenameSize == 0 || entry.dwProviderFilenameOffset == 0 || nameEnd > limit) continue;
    const char* name = reinterpret_cast<const char*>(List + entry.dwProviderFilenameOffset);
    const std::string text(name, strnlen(name, entry.dwProviderFilenameSize));
    if (strcasecmp(text.c_str(), FileName.c_str()) == 0) {
      PermanentId = entry.dwPermanentProviderID;
      return true;
    }
  }
  return false;
}

bool FindTelephonyProvider(const std::string& FileName, tapi::TDword& PermanentId) {
  std::vector<uint8_t> buffer(kListBufferSize);
  auto list = [&] { return reinterpret_cast<tapi::LINEPROVIDERLIST*>(buffer.data()); };
  list()->dwTotalSize = kListFirstTotalSize;
  tapi::TResult result = tapi::lineGetProviderList(tapi::TAPI_VERSION_INSTALLER, list());
  if (result == tapi::LINEERR_STRUCTURETOOSMALL || (result == 0 && list()->dwNeededSize > list()->dwTotalSize)) {
    const tapi::TDword needed = list()->dwNeededSize;
    if (needed < sizeof(tapi::LINEPROVIDERLIST) || needed > kListMaxSize) return false;
    buffer.assign(needed, 0);
    list()->dwTotalSize = needed;
    result = tapi::lineGetProviderList(tapi::TAPI_VERSION_INSTALLER, list());
  }
  if (result != 0) return false;
  return FindProviderEntry(buffer.data(), buffer.size(), FileName, PermanentId);
}

tapi::TResult AddTelephonyProvider(const std::string& FileName, uintptr_t OwnerWindow, tapi::TDword& PermanentId) {
  return tapi::lineAddProvider(FileName.c_str(), OwnerWindow, &PermanentId);
}

bool InstallTelephonyProvider(const std::string& FileName, uintptr_t OwnerWindow, const std::string& SourceFolder) {
  // The name also names the files written into the provider folder: a bare file name only.
  if (FileName.empty() || FileName == "." || FileName == ".." || FileName.find_first_of("/\\") != std::string::npos)
    return false;
  tapi::TDword id = 0;
  if (FindTelephonyProvider(FileName, id)) return true;
  try {
    const std::string source = SourceFolder.empty() ? platform::ProgramFolder() : SourceFolder;
    const std::string system = tapi::GetSystemFolder();
    ensureSystemFolder(system);
    // What would make the install fail is found out before anything is copied: a folder the service would refuse,
    // or no provider file in either folder.
    if (!tapi::ProviderFolderIsSafe(system)) return false;
    const std::string provider = platform::MapLibraryFileName(FileName);
    if (findFile(source, provider).empty() && findFile(system, provider).empty()) return false;
    // Here the provider file is itself the library the service loads (and checks when it adds it). A separate
    // library of the same name is copied along when the program folder ships one; it is not required.
    const std::string library = fs::path(FileName).replace_extension(".DLL").string();
    if (!findFile(source, platform::MapLibraryFileName(library)).empty()) copyProviderFile(library, source, system);
    if (copyProviderFile(FileName, source, system).empty()) return false;
    return AddTelephonyProvider(FileName, OwnerWindow, id) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace framework::tspbridge
