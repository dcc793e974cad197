#pragma once
// tCThreadList: a list of pointers guarded by its own lock. The list never frees what the pointers point to.
#include <algorithm>
#include <mutex>
#include <vector>

#include "base/threads/BaseClasses.h"
#include "platform/ThreadSafety.h"

namespace base {

template <class T>
class tCThreadList : public tCObject {
 public:
  // Takes the lock and returns the list; every LockList is paired with one UnlockList.
  std::vector<T*>& LockList() {
    mutex_.lock();
    return items_;
  }
  void UnlockList() { mutex_.unlock(); }

  void Add(T* Item) {
    platform::Lock hold(mutex_);
    items_.push_back(Item);
  }
  // Removes the first occurrence of Item.
  void Remove(T* Item) {
    platform::Lock hold(mutex_);
    auto it = std::find(items_.begin(), items_.end(), Item);
    if (it != items_.end()) items_.erase(it);
  }
  void Clear() {
    platform::Lock hold(mutex_);
    items_.clear();
  }

 private:
  platform::Mutex mutex_;
  std::vector<T*> items_ TS_GUARDED_BY(mutex_);
};

}  // namespace base
