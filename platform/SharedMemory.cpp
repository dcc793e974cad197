#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The user's runtime folder: $XDG_RUNTIME_DIR, else a private folder under /tmp that must belong to us.
std::string RuntimeFolder() {
  const std::string xdg = EnvironmentValue("XDG_RUNTIME_DIR").value_or("");
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  std::string dir = "/tmp/quillet-" + std::to_string(geteuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) FailShared("cannot create " + dir);
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) FailShared("cannot inspect " + dir);
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    throw SharedMemoryError(dir + " is not a private folder of this user");
  return dir;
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

int OpenLockFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) FailShared("cannot open " + path);
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    throw SharedMemoryError(path + " does not belong to this user");
  }
  return fd;
}

}  // namespace

// The object belongs to the runtime folder its lock file is in: processes that see different folders (another
// $XDG_RUNTIME_DIR) take their locks apart, so they must not share a block either, or one that finds its lock free
// would start afresh a block that others use.
std::string SharedMemory::ObjectName(const std::string& name) {
  CheckName(name);
  const std::string folder = RuntimeFolder();
  struct stat st{};
  if (stat(folder.c_str(), &st) != 0) FailShared("cannot inspect " + folder);
  char id[64];
  std::snprintf(id, sizeof id, "_%llx_%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return "/" + name + "_" + std::to_string(geteuid()) + id;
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
  const std::string object = ObjectName(name);
  lockFd_ = OpenLockFile(LockFilePath(name));
  try {
    // First when nobody holds the lock. Otherwise wait for a shared hold (a first process keeps the lock
    // exclusive while it initializes), then look again: the others may have ended meanwhile.
    first_ = LockFile(lockFd_, F_WRLCK, false);
    if (!first_) {
      LockFile(lockFd_, F_RDLCK, true);
      first_ = LockFile(lockFd_, F_WRLCK, false);
    }
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) FailShared("cannot open shared memory " + object);
    struct stat st{};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
      close(fd);
      throw SharedMemoryError("shared memory " + object + " does not belong to this user alone");
    }
    if (first_ ? ftruncate(fd, static_cast<off_t>(size)) != 0 : static_cast<size_t>(st.st_size) < size) {
      int err = errno;
      close(fd);
      if (first_) {
        errno = err;
        FailShared("cannot size shared memory " + object);
      }
      throw SharedMemoryError("shared memory " + object + " is smaller than " + std::to_string(size) + " bytes");
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int err = errno;
    close(fd);
    if (p == MAP_FAILED) {
      errno = err;
      FailShared("cannot map shared memory " + object);
    }
    data_ = p;
    object_ = object;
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
  // The last holder removes the object. Holding the lock exclusively, nobody can be opening it: a process that
  // starts now waits for our hold to end, finds itself first and creates the object anew.
  if (!object_.empty() && LockFile(lockFd_, F_WRLCK, false)) shm_unlink(object_.c_str());
  close(lockFd_);
}

}  // namespace platform
