/*
 * Moves bytes through a ring guarded by one mutex, as whole blocks or not at all. The waiting
 * variants try again after timed steps on the release event, since nothing signals new data or
 * freed room. While they wait they are counted in callers_, and Shutdown uses that count to hold
 * back destruction until they have left.
 */
#include "callcontrol/queues/PkrQueue.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

// A negative capacity becomes 0, and such a queue refuses every block. Positions wrap at
// capacity_, so the extra byte never holds data.
TPKR_Queue::TPKR_Queue(int32_t Capacity)
    : capacity_(std::max<int32_t>(Capacity, 0)), buffer_(static_cast<size_t>(capacity_) + 1) {}

TPKR_Queue::~TPKR_Queue() {
  Shutdown();
  platform::Lock guard(lock_);
  buffer_.clear();
  buffer_.shrink_to_fit();
}

void TPKR_Queue::Shutdown() {
  Close();
  platform::UniqueLock guard(lock_);
  // Close has already made Enter refuse newcomers, so the count can only fall from here. The wait
  // gives up lock_, which Leave needs to count down.
  guard.wait(callersLeft_, [this]() TS_REQUIRES(lock_) { return callers_ == 0; });
}

int32_t TPKR_Queue::FreeSpace() {
  platform::Lock guard(lock_);
  return FreeSpaceLocked();
}

int32_t TPKR_Queue::Count() {
  platform::Lock guard(lock_);
  return count_;
}

void TPKR_Queue::Clear() {
  platform::Lock guard(lock_);
  readPos_ = writePos_ = count_ = 0;
}

int32_t TPKR_Queue::Write(const void* Data, int32_t Length) {
  if (!Data || Length < 1) return PKR_E_FAIL;
  platform::Lock guard(lock_);
  if (capacity_ == 0 || FreeSpaceLocked() < Length) return PKR_E_FAIL;
  const auto* in = static_cast<const uint8_t*>(Data);
  // A block that crosses the end is copied in two parts. With capacity 10, writePos_ 8 and Length
  // 5, two bytes go to 8 and 9, three to 0 to 2, and writePos_ becomes 13 % 10 = 3.
  int32_t first = std::min(Length, capacity_ - writePos_);
  std::memcpy(buffer_.data() + writePos_, in, static_cast<size_t>(first));
  if (first < Length) std::memcpy(buffer_.data(), in + first, static_cast<size_t>(Length - first));
  writePos_ = (writePos_ + Length) % capacity_;
  count_ += Length;
  return PKR_S_OK;
}

int32_t TPKR_Queue::Read(void* Data, int32_t Length) {
  if (!Data || Length < 1) return -1;
  platform::Lock guard(lock_);
  if (capacity_ == 0 || count_ < Length) return -1;
  auto* out = static_cast<uint8_t*>(Data);
  int32_t first = std::min(Length, capacity_ - readPos_);
  std::memcpy(out, buffer_.data() + readPos_, static_cast<size_t>(first));
  if (first < Length) std::memcpy(out + first, buffer_.data(), static_cast<size_t>(Length - first));
  readPos_ = (readPos_ + Length) % capacity_;
  count_ -= Length;
  return Length;
}

void TPKR_Queue::Close() {
  {
    platform::Lock guard(lock_);
    closed_ = true;
  }
  release_.Set();
}

bool TPKR_Queue::TimedOut(int32_t TimeoutMs, uint32_t StartTick) {
  return static_cast<int64_t>(platform::TickDiff(platform::GetTickCount(), StartTick)) > TimeoutMs;
}

bool TPKR_Queue::Enter() {
  platform::Lock guard(lock_);
  if (closed_) return false;
  ++callers_;
  return true;
}

void TPKR_Queue::Leave() {
  platform::Lock guard(lock_);
  --callers_;
  // Notifying under the lock keeps Shutdown from returning, and the condition variable from being
  // destroyed, before this call is done.
  callersLeft_.notify_all();
}

class TPKR_Queue::Caller {
 public:
  explicit Caller(TPKR_Queue& Queue) : queue_(Queue), inside_(Queue.Enter()) {}
  ~Caller() {
    // A caller that Enter refused was not counted, so it must not be counted out.
    if (inside_) queue_.Leave();
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  explicit operator bool() const { return inside_; }

 private:
  TPKR_Queue& queue_;
  const bool inside_;
};

bool TPKR_Queue::WaitStep(platform::HANDLE Abort) {
  int result = Abort ? Event::WaitAny({Abort, release_.Handle()}, kWaitStepMs)
                     : Event::WaitAny({release_.Handle()}, kWaitStepMs);
  return result == Event::kTimeout;
}

int32_t TPKR_Queue::WriteWait(const void* Data, int32_t Length, platform::HANDLE Abort, int32_t TimeoutMs) {
  if (!Data || Length < 1) return PKR_E_FAIL;
  if (TimeoutMs == -1) TimeoutMs = kDefaultWaitMs;
  int32_t result = Write(Data, Length);
  if (result == PKR_S_OK || TimeoutMs == 0) return result;
  const Caller caller(*this);
  if (!caller) return PKR_E_FAIL;
  uint32_t start = platform::GetTickCount();
  // The try comes before the time check, so a wait can overrun its limit by about a step. With 250
  // ms, tries fall near 100, 210 and 320 ms, and the last one ends the wait.
  for (;;) {
    if (!WaitStep(Abort)) break;
    if (Write(Data, Length) == PKR_S_OK) return PKR_S_OK;
    if (TimedOut(TimeoutMs, start)) break;
    platform::Sleep(10);
  }
  return PKR_E_FAIL;
}

int32_t TPKR_Queue::ReadWait(void* Data, int32_t Length, platform::HANDLE Abort, int32_t TimeoutMs) {
  if (!Data || Length < 1) return -1;
  int32_t result = Read(Data, Length);
  if (result > 0) return result;
  if (TimeoutMs == -1) TimeoutMs = kDefaultWaitMs;
  const Caller caller(*this);
  if (!caller) return -1;
  uint32_t start = platform::GetTickCount();
  for (;;) {
    if (!WaitStep(Abort)) break;
    int32_t got = Read(Data, Length);
    if (got > 0) return got;
    if (TimedOut(TimeoutMs, start)) break;
  }
  return -1;
}

}  // namespace callcontrol
