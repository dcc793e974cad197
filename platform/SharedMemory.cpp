#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Folders.h"
#include "platform/Process.h"

namespace platform {
namespace {

[[noreturn]] void FailShared(const std::string& what) {
  throw SharedMemoryError(what + ": " + std::strerror(errno));
}

void CheckName(const std::string& name) {
  bool ok = !name.empty() && name.size() <= 200 && name[0] != '.';
  for (char c : name)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '-' || c == '.');
  if (!ok) throw SharedMemoryError("invalid shared memory name '" + name + "'");
}

// True for a folder (not a link to one) of this user that no one else may enter or change.
bool PrivateFolder(const std::string& dir) {
  struct stat st{};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Makes the folder (mode 0700) when missing; true when it is private afterwards.
bool MakePrivateFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return PrivateFolder(dir);
}

// The user's runtime folder, one in which no other user can create or change a file (see SharedMemory.h).
std::string RuntimeFolder() {
  const std::string xdg = EnvironmentValue("XDG_RUNTIME_DIR").value_or("");
  if (!xdg.empty() && xdg[0] == '/' && PrivateFolder(xdg)) return xdg;
  const std::string temp = GetSpecialFolder(SpecialFolder::Temp) + "/quillet-" + std::to_string(geteuid());
  if (MakePrivateFolder(temp)) return temp;
  // Another user took that name first: a folder in the user's home, which nobody else can make.
  std::string cache = EnvironmentValue("XDG_CACHE_HOME").value_or("");
  if (cache.empty() || cache[0] != '/') {
    const std::string home = EnvironmentValue("HOME").value_or("");
    if (home.empty() || home[0] != '/') throw SharedMemoryError(temp + " belongs to another user, and there is no home");
    cache = home + "/.cache";
  }
  if (!ForceFolders(cache + "/quillet")) FailShared("cannot create " + cache + "/quillet");
  const std::string own = cache + "/quillet/run";
  if (MakePrivateFolder(own)) return own;
  throw SharedMemoryError(temp + " belongs to another user, and " + own + " is not a private folder of this user");
}

// Opens a file of the runtime folder for reading and writing, creating it with mode 0600. Only a regular file of this
// user that no one else may read or write is kept.
int OpenOwnFile(const std::string& path, const char* what) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) FailShared(std::string("cannot open the ") + what + " " + path);
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    throw SharedMemoryError(std::string("the ") + what + " " + path + " does not belong to this user alone");
  }
  return fd;
}

// Open-file-description locks: tied to our descriptor, released when it closes or the process dies, and
// converted between shared and exclusive atomically.
bool LockFile(int fd, short type, bool wait) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    FailShared("cannot lock the shared memory lock file");
  }
}

int OpenLockFile(const std::string& path) { return OpenOwnFile(path, "shared memory lock file"); }

}  // namespace

// The block lies beside its lock file: processes that see different folders (another $XDG_RUNTIME_DIR) take their
// locks apart, so they use different blocks too, and one that finds its lock free never starts afresh a block that
// others use.
std::string SharedMemory::BlockFilePath(const std::string& name) {
  CheckName(name);
  return RuntimeFolder() + "/" + name + ".shm";
}

std::string SharedMemory::LockFilePath(const std::string& name) {
  CheckName(name);
  return RuntimeFolder() + "/" + name + ".lock";
}

bool SharedMemory::InUse(const std::string& name) {
  int fd = OpenLockFile(LockFilePath(name));
  bool free = LockFile(fd, F_WRLCK, false);
  close(fd);
  return !free;
}

SharedMemory::SharedMemory(const std::string& name, size_t size,
                           const std::function<void(void*, size_t)>& initialize)
    : size_(size) {
  if (size == 0) throw SharedMemoryError("a shared memory block needs a size");
  const std::string folder = RuntimeFolder();
  CheckName(name);
  const std::string file = folder + "/" + name + ".shm";
  lockFd_ = OpenLockFile(folder + "/" + name + ".lock");
  try {
    // First when nobody holds the lock. Otherwise wait for a shared hold (a first process keeps the lock
    // exclusive while it initializes), then look again: the others may have ended meanwhile.
    first_ = LockFile(lockFd_, F_WRLCK, false);
    if (!first_) {
      LockFile(lockFd_, F_RDLCK, true);
      first_ = LockFile(lockFd_, F_WRLCK, false);
    }
    int fd = OpenOwnFile(file, "shared memory");
    struct stat st{};
    if (fstat(fd, &st) != 0) {
      close(fd);
      FailShared("cannot inspect shared memory " + file);
    }
    if (first_ ? ftruncate(fd, static_cast<off_t>(size)) != 0 : static_cast<size_t>(st.st_size) < size) {
      int err = errno;
      close(fd);
      if (first_) {
        errno = err;
        FailShared("cannot size shared memory " + file);
      }
      throw SharedMemoryError("shared memory " + file + " is smaller than " + std::to_string(size) + " bytes");
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int err = errno;
    close(fd);
    if (p == MAP_FAILED) {
      errno = err;
      FailShared("cannot map shared memory " + file);
    }
    data_ = p;
    file_ = file;
    if (first_) {
      std::memset(data_, 0, size_);
      if (initialize) initialize(data_, size_);
      LockFile(lockFd_, F_RDLCK, false);  // from exclusive to shared, atomically
    }
  } catch (...) {
    if (data_) munmap(data_, size_);
    close(lockFd_);
    throw;
  }
}

SharedMemory::~SharedMemory() {
  if (data_) munmap(data_, size_);
  if (lockFd_ < 0) return;
  // The last holder removes the block. Holding the lock exclusively, nobody can be opening it: a process that
  // starts now waits for our hold to end, finds itself first and creates the block anew.
  if (!file_.empty() && LockFile(lockFd_, F_WRLCK, false)) unlink(file_.c_str());
  close(lockFd_);
}

}  // namespace platform
