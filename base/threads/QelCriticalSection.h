#pragma once
// A recursive lock with a name, whose entry can wait with a time-out.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "base/threads/BaseClasses.h"
#include "platform/ThreadSafety.h"

namespace base {

// A capability for the thread-safety analysis: members can be TS_GUARDED_BY one, held through tQelLockGuard.
class TS_CAPABILITY("mutex") tQelCriticalSection : public tCObject {
 public:
  tQelCriticalSection() = default;
  // CreateNamed: the name only identifies the lock, e.g. "<class name>.StrMsg".
  explicit tQelCriticalSection(std::string Name) : name_(std::move(Name)) {}

  const std::string& Name() const { return name_; }
  // Names the lock once its owner knows its own class (before others use it).
  void SetName(std::string Name) { name_ = std::move(Name); }

  // TimeoutMs 0 waits without limit and returns true. Otherwise waits at most TimeoutMs and tells whether
  // the lock is held now; after false the caller must not call Leave. Re-entry by the holder always succeeds.
  virtual bool Enter(uint32_t TimeoutMs = 0);
  // Leaves one level of entry. Refused (false) when the calling thread does not hold the lock.
  virtual bool Leave();

  bool HeldByCurrentThread() const { return owner_.load(std::memory_order_acquire) == std::this_thread::get_id(); }

 private:
  std::string name_;
  platform::Mutex state_;  // guards depth_ and changes of owner_
  std::condition_variable free_;
  std::atomic<std::thread::id> owner_{};
  int depth_ TS_GUARDED_BY(state_) = 0;
};

// Holds a lock for a scope (Enter without time-out). Enter and Leave carry no annotations (a timed Enter may fail,
// and callers pair them by hand), so the analysis takes the guard's word for it.
class TS_SCOPED_CAPABILITY tQelLockGuard {
 public:
  explicit tQelLockGuard(tQelCriticalSection& Lock) TS_ACQUIRE(Lock) TS_NO_ANALYSIS : lock_(Lock) { lock_.Enter(0); }
  ~tQelLockGuard() TS_RELEASE() TS_NO_ANALYSIS { lock_.Leave(); }
  tQelLockGuard(const tQelLockGuard&) = delete;
  tQelLockGuard& operator=(const tQelLockGuard&) = delete;

 private:
  tQelCriticalSection& lock_;
};

}  // namespace base
