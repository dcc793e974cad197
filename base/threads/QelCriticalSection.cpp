#include "base/threads/QelCriticalSection.h"

#include <chrono>

namespace base {

bool tQelCriticalSection::Enter(uint32_t TimeoutMs) {
  if (TimeoutMs == 0) {
    mutex_.lock();
  } else if (!mutex_.try_lock_for(std::chrono::milliseconds(TimeoutMs))) {
    return false;
  }
  owner_.store(std::this_thread::get_id(), std::memory_order_release);
  ++depth_;
  return true;
}

bool tQelCriticalSection::Leave() {
  if (!HeldByCurrentThread()) return false;
  if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_release);
  mutex_.unlock();
  return true;
}

}  // namespace base
