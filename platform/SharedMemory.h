#pragma once
// Named shared memory for the processes of one user.
//
// The block is the file <runtime folder>/<name>.shm of mode 0600, mapped by every process that opens it. The runtime
// folder is one that only this user can create files in: $XDG_RUNTIME_DIR when it is this user's own and closed to
// others, else quillet-<uid> in the temporary folder ($TMPDIR, else /tmp; made with mode 0700), else <cache folder>/quillet/run in the user's home. A folder
// or file that another user made or can change is never used, so no other account can plant or read a block. Beside
// the block, every process that has it open holds a lock on <runtime folder>/<name>.lock. The kernel drops the locks
// of processes that end, however they end, so a block whose lock nobody holds was left by processes that are gone: it
// is stale, and the next process to open it starts it afresh. The last process to close the block removes it.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/Export.h"

namespace platform {

class PLATFORM_API SharedMemoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PLATFORM_API SharedMemory {
 public:
  // Opens the block, creating it when missing. When no live process holds it, this process is the first: the
  // block is filled with zeros and `initialize` runs on it before any other process can see it. Otherwise the
  // call waits until a first process has finished initializing.
  // Names are letters, digits, '_', '-' and '.' (not first). Throws SharedMemoryError, also when the block
  // exists with a smaller size, is no regular file, or does not belong to this user alone.
  SharedMemory(const std::string& name, size_t size,
               const std::function<void(void* data, size_t size)>& initialize = {});
  // Unmaps the block and releases this process's hold on it; the last holder removes the block.
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  void* Data() const { return data_; }
  size_t Size() const { return size_; }
  // True when this process found no live holder (a new or stale block).
  bool IsFirst() const { return first_; }

  // Whether a live process holds the block.
  static bool InUse(const std::string& name);
  // The block's file and the lock file's path. Throw SharedMemoryError when no private runtime folder can be had.
  static std::string BlockFilePath(const std::string& name);
  static std::string LockFilePath(const std::string& name);

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  int lockFd_ = -1;
  bool first_ = false;
  std::string file_;  // the block's file, once mapped
};

}  // namespace platform
