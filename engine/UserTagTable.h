#pragma once
// Process-wide table that gives an object a small non-zero 32-bit tag, for records that carry a 32-bit user
// value (the engine's user tag) where a pointer does not fit. The client registers its object, hands the tag to
// the engine, and resolves the tag found in an event back to the object.
//
// Tags are not reused while the table lives (until the 31-bit counter wraps), so a tag from a late event never
// finds a newer object. visit() runs under a shared lock: remove() waits until running visits are over, so an
// object may be destroyed right after its remove(). Do not call add() or remove() from inside visit().
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include "platform/ThreadSafety.h"

namespace engine {

template <typename T>
class UserTagTable {
 public:
  // Returns the object's new tag (> 0).
  int32_t add(T* object) {
    platform::Lock lock(mutex_);
    for (;;) {
      int32_t tag = next_;
      next_ = next_ == INT32_MAX ? 1 : next_ + 1;
      if (entries_.emplace(tag, object).second) return tag;
    }
  }

  // Forgets the tag; returns false when it was not known.
  bool remove(int32_t tag) {
    platform::Lock lock(mutex_);
    return entries_.erase(tag) > 0;
  }

  // Calls fn(T&) for the object of the tag. Returns false (without calling) for an unknown tag.
  template <typename Fn>
  bool visit(int32_t tag, Fn&& fn) const {
    platform::SharedLock lock(mutex_);
    auto it = entries_.find(tag);
    if (it == entries_.end() || it->second == nullptr) return false;
    fn(*it->second);
    return true;
  }

 private:
  mutable platform::SharedMutex mutex_;
  std::unordered_map<int32_t, T*> entries_ TS_GUARDED_BY(mutex_);
  int32_t next_ TS_GUARDED_BY(mutex_) = 1;
};

}  // namespace engine
