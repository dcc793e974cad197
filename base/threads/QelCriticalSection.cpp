#include "base/threads/QelCriticalSection.h"

#include <chrono>

namespace base {

bool tQelCriticalSection::Enter(uint32_t TimeoutMs) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(state_);
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return true;
  }
  auto isFree = [this] { return depth_ == 0; };
  if (TimeoutMs == 0) {
    free_.wait(hold, isFree);
  } else if (!free_.wait_for(hold, std::chrono::milliseconds(TimeoutMs), isFree)) {
    return false;
  }
  owner_.store(me, std::memory_order_release);
  depth_ = 1;
  return true;
}

bool tQelCriticalSection::Leave() {
  std::unique_lock<std::mutex> hold(state_);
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
