#include "platform/Folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace platform {
namespace {

std::string Env(const char* name) {
  return EnvironmentValue(name).value_or("");
}

std::string StripSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string FromEnvOrHome(const char* var, const char* underHome) {
  std::string v = Env(var);
  if (!v.empty() && v[0] == '/') return StripSlash(v);
  return StripSlash(HomeFolder() + "/" + underHome);
}

// A folder that is ours, not a link, and closed to group and others.
bool IsPrivateFolder(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

platform::Mutex gNoteLock;
std::string gNote TS_GUARDED_BY(gNoteLock);
std::string gFallbackHome TS_GUARDED_BY(gNoteLock);  // chosen once

}  // namespace

std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return StripSlash(home);
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return StripSlash(pw->pw_dir);
  // Without either, one private folder for the whole process: when the usual name is taken, each call would make a
  // fresh one, and settings and logs would scatter over them.
  platform::Lock guard(gNoteLock);
  if (gFallbackHome.empty()) {
    gFallbackHome = PrivateFallbackFolder();
    gNote = "no home folder: using the private folder " + gFallbackHome;
  }
  return gFallbackHome;
}

std::string HomeFolderNote() {
  platform::Lock guard(gNoteLock);
  return gNote;
}

std::string PrivateFallbackFolder() {
  std::string runtime = StripSlash(Env("XDG_RUNTIME_DIR"));
  if (!runtime.empty() && runtime[0] == '/' && IsPrivateFolder(runtime)) return runtime;
  std::string temp = GetSpecialFolder(SpecialFolder::Temp);
  std::string own = temp + "/quillet-" + std::to_string(getuid());
  if (mkdir(own.c_str(), 0700) == 0 || errno == EEXIST) {
    if (IsPrivateFolder(own)) return own;
  }
  // The name is taken by a folder we cannot trust: a fresh one of our own.
  std::string pattern = own + "-XXXXXX";
  if (mkdtemp(pattern.data())) return pattern;
  return {};
}

std::string GetSpecialFolder(SpecialFolder which) {
  switch (which) {
    case SpecialFolder::Program:
      return ProgramFolder();
    case SpecialFolder::CommonAppData:
      return FromEnvOrHome("XDG_DATA_HOME", ".local/share");
    case SpecialFolder::AppData:
      return FromEnvOrHome("XDG_CONFIG_HOME", ".config");
    case SpecialFolder::PersonalDocuments:
      return FromEnvOrHome("XDG_DOCUMENTS_DIR", "Documents");
    case SpecialFolder::Temp: {
      std::string t = Env("TMPDIR");
      return t.empty() || t[0] != '/' ? std::string("/tmp") : StripSlash(t);
    }
  }
  return {};
}

std::string NormalizeRelativePath(const std::string& path) {
  // "C:\..." and "\\server\..." name Windows locations; only relative paths change.
  if (path.size() >= 2 && path[1] == ':') return path;
  if (path.rfind("\\\\", 0) == 0) return path;
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool ForceFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    size_t next = path.find('/', pos + 1);
    partial = path.substr(0, next);
    if (!partial.empty() && partial != "/") {
      if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    pos = next;
  }
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenPrivateFile(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  if (fd < 0) return -1;
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) fchmod(fd, st.st_mode & 0700);
  return fd;
}

}  // namespace platform
