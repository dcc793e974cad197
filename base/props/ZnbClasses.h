#pragma once
// The framework's base classes: reference-counted objects and a list guarded by a named lock that can be
// taken with a time-out.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/StringList.h"
#include "base/threads/BaseClasses.h"
#include "base/threads/QelCriticalSection.h"
#include "base/threads/QelThread.h"

namespace base {

// Intrusive reference counting. A new instance has the count 0 and is freed by its owner unless someone takes
// a reference; once referenced, the Release that brings the count to 0 destroys it, on that thread.
class TZNB_RefCounted {
 public:
  virtual ~TZNB_RefCounted() = default;
  // Returns the new count.
  virtual int32_t AddRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Returns the new count; destroys the object when it reaches 0.
  virtual int32_t Release() {
    int32_t count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
  }
  int32_t RefCount() const { return refCount_.load(std::memory_order_acquire); }

 private:
  std::atomic<int32_t> refCount_{0};
};

class TZNB_Object : public tCObject, public TZNB_RefCounted {};

// A reference-counted thread; it adds nothing else to TCThread.
class TZNB_Thread : public TCThread, public TZNB_RefCounted {
 public:
  explicit TZNB_Thread(bool CreateSuspended) : TCThread(CreateSuspended) {}
};

using TZNB_StringList = TStringList;

// Log lines of TZNB_ThreadList (kept out of the template).
void LogThreadListLockTimeout(const void* list, uint32_t timeoutMs);
void LogThreadListUnlockRefused(const void* list);

// A list of pointers with a named lock. The pointers are not freed by the list.
template <class T>
class TZNB_ThreadList : public tCObject {
 public:
  explicit TZNB_ThreadList(std::string LockName = {}) : lock_(std::move(LockName)) {}
  ~TZNB_ThreadList() override {
    // Lets a current holder finish first.
    tQelLockGuard hold(lock_);
    list_.clear();
  }

  // Takes the lock (TimeoutMs 0 waits without limit) and returns the list; nullptr, with a warning logged,
  // when the lock was not taken in time. Pair every list returned with one UnlockList.
  std::vector<T*>* LockList(uint32_t TimeoutMs = 0) {
    if (!lock_.Enter(TimeoutMs)) {
      LogThreadListLockTimeout(this, TimeoutMs);
      return nullptr;
    }
    return &list_;
  }
  // Leaves the lock; refused and logged when this thread does not hold it.
  void UnlockList() {
    if (!lock_.Leave()) LogThreadListUnlockRefused(this);
  }

  // The list under its lock for a scope (LockList), left (UnlockList) however the scope ends, an exception
  // included. False, and no list, when the lock was not taken in time.
  class Held {
   public:
    explicit Held(TZNB_ThreadList& List, uint32_t TimeoutMs = 0) : list_(List), items_(List.LockList(TimeoutMs)) {}
    ~Held() {
      if (items_ != nullptr) list_.UnlockList();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    explicit operator bool() const { return items_ != nullptr; }
    std::vector<T*>& operator*() const { return *items_; }
    std::vector<T*>* operator->() const { return items_; }

   private:
    TZNB_ThreadList& list_;
    std::vector<T*>* items_;
  };

  const tQelCriticalSection& Lock() const { return lock_; }

 private:
  std::vector<T*> list_ TS_GUARDED_BY(lock_);
  tQelCriticalSection lock_;
};

}  // namespace base
