#include "base/threads/QelCriticalSection.h"
#include "platform/ThreadSafety.h"

#include <chrono>

namespace base {

bool tQelCriticalSection::Enter(uint32_t TimeoutMs) {
  const std::thread::id me = std::this_thread::get_id();
  platform::UniqueLock hold(state_);
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return true;
  }
  auto isFree = [this]() TS_REQUIRES(state_) { return depth_ == 0; };
  if (TimeoutMs == 0) {
    hold.wait(free_, isFree);
  } else if (!hold.wait_for(free_, std::chrono::milliseconds(TimeoutMs), isFree)) {
    return false;
  }
  owner_.store(me, std::memory_order_release);
  depth_ = 1;
  return true;
}

bool tQelCriticalSection::Leave() {
  platform::UniqueLock hold(state_);
  if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
  if (--depth_ == 0) {
    owner_.store(std::thread::id(), std::memory_order_release);
    // Notified under the lock: a waiter that takes the section next may destroy it (an owner passing through its
    // own lock before it is freed) as soon as it gets in.
    free_.notify_one();
  }
  return true;
}

}  // namespace base
