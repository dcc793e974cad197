#pragma once
// A process-wide table of shared objects behind opaque, never-zero handles. A handle packs a slot index and the
// slot's generation; freeing a slot bumps its generation, so a stale handle finds nothing even after the slot is
// reused.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ThreadSafety.h"

namespace platform::messages {

template <typename T>
class HandleTable {
 public:
  uintptr_t add(std::shared_ptr<T> object) {
    platform::Lock lock(mutex_);
    uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      index = static_cast<uint32_t>(slots_.size());
      slots_.push_back(Slot{});
    }
    slots_[index].object = std::move(object);
    return encode(index, slots_[index].generation);
  }

  std::shared_ptr<T> find(uintptr_t handle) const {
    uint32_t index, generation;
    if (!decode(handle, index, generation)) return nullptr;
    platform::Lock lock(mutex_);
    if (index >= slots_.size() || slots_[index].generation != generation) return nullptr;
    return slots_[index].object;
  }

  // Removes the entry and returns it (null when the handle was stale).
  std::shared_ptr<T> remove(uintptr_t handle) {
    uint32_t index, generation;
    if (!decode(handle, index, generation)) return nullptr;
    platform::Lock lock(mutex_);
    if (index >= slots_.size() || slots_[index].generation != generation || !slots_[index].object) return nullptr;
    auto object = std::move(slots_[index].object);
    slots_[index].object.reset();
    if (++slots_[index].generation == 0) slots_[index].generation = 1;
    free_.push_back(index);
    return object;
  }

  // Removes every entry for which pred(object) holds and returns them; the caller lets them go outside the lock.
  template <typename Pred>
  std::vector<std::shared_ptr<T>> removeIf(Pred pred) {
    std::vector<std::shared_ptr<T>> removed;
    platform::Lock lock(mutex_);
    for (uint32_t index = 0; index < slots_.size(); ++index) {
      Slot& slot = slots_[index];
      if (!slot.object || !pred(*slot.object)) continue;
      removed.push_back(std::move(slot.object));
      slot.object.reset();
      if (++slot.generation == 0) slot.generation = 1;
      free_.push_back(index);
    }
    return removed;
  }

 private:
  struct Slot {
    uint32_t generation = 1;
    std::shared_ptr<T> object;
  };

  static uintptr_t encode(uint32_t index, uint32_t generation) {
    return (static_cast<uintptr_t>(generation) << 32) | (static_cast<uintptr_t>(index) + 1);
  }
  static bool decode(uintptr_t handle, uint32_t& index, uint32_t& generation) {
    uint32_t low = static_cast<uint32_t>(handle & 0xFFFFFFFFu);
    if (low == 0) return false;
    index = low - 1;
    generation = static_cast<uint32_t>(handle >> 32);
    return generation != 0;
  }

  mutable platform::Mutex mutex_;
  std::vector<Slot> slots_ TS_GUARDED_BY(mutex_);
  std::vector<uint32_t> free_ TS_GUARDED_BY(mutex_);
};

}  // namespace platform::messages
