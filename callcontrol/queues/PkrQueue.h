#pragma once
// A fixed-size ring buffer of bytes that one thread fills and another drains, with waiting variants that try in
// 100 ms steps until a caller's event is signalled, the time-out passes or the queue is closed.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/threads/BaseClasses.h"
#include "callcontrol/queues/Event.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

constexpr int32_t PKR_S_OK = 0;
constexpr int32_t PKR_E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t PKR_E_UNEXPECTED = static_cast<int32_t>(0x8000FFFFu);

class TPKR_Queue : public base::tCObject {
 public:
  // A time-out of -1 in the waiting variants stands for this many milliseconds.
  static constexpr int32_t kDefaultWaitMs = 60000;
  // The step of the waiting variants.
  static constexpr uint32_t kWaitStepMs = 100;

  explicit TPKR_Queue(int32_t Capacity);
  // Closes the queue, lets every caller still inside (a waiting reader or writer) leave, then frees the buffer.
  ~TPKR_Queue() override;

  int32_t Capacity() const { return capacity_; }
  // Capacity - count while there is room, else 0.
  virtual int32_t FreeSpace();
  // Bytes queued now.
  int32_t Count();
  virtual void Clear();

  // The whole block or nothing: PKR_S_OK, or PKR_E_FAIL (no data, Length < 1, not enough room).
  int32_t Write(const void* Data, int32_t Length);
  // Exactly Length bytes, or -1 (no buffer, Length < 1, fewer bytes queued; nothing is taken then).
  int32_t Read(void* Data, int32_t Length);
  // Write, retried every 100 ms (10 ms pause between tries) until it succeeds, Abort is signalled, the queue is
  // closed or TimeoutMs (-1: 60000) has passed; a time-out of 0 tries once. Abort may be null.
  int32_t WriteWait(const void* Data, int32_t Length, platform::HANDLE Abort, int32_t TimeoutMs);
  // Read, retried after every 100 ms wait until it yields data, Abort is signalled, the queue is closed or
  // TimeoutMs (-1: 60000) has passed; a time-out of 0 still waits one step.
  int32_t ReadWait(void* Data, int32_t Length, platform::HANDLE Abort, int32_t TimeoutMs);

  // Signals the release event: waits in progress end with their failure value and later ones fail at once.
  void Close();
  // Close, then wait until no caller is inside a waiting variant. The destructor does this; a descendant that
  // overrides TimedOut does it first in its own destructor.
  void Shutdown();
  platform::HANDLE ReleaseEvent() const { return release_.Handle(); }

 protected:
  // True when more than TimeoutMs whole milliseconds have passed since StartTick (a monotonic tick).
  virtual bool TimedOut(int32_t TimeoutMs, uint32_t StartTick);

 private:
  // Counts a caller of a waiting variant in and out, so that the destructor frees nothing while one is inside.
  bool Enter();
  void Leave();
  // Enter for a scope and Leave however it ends (a descendant's TimedOut may throw).
  class Caller;
  // One wait step on {Abort, release}: true when the step ran out (go on), false when it must stop.
  bool WaitStep(platform::HANDLE Abort);
  int32_t FreeSpaceLocked() const TS_REQUIRES(lock_) { return count_ < capacity_ ? capacity_ - count_ : 0; }

  const int32_t capacity_;
  platform::Mutex lock_;  // guards the positions, the count, the copies and the callers' count
  std::vector<uint8_t> buffer_ TS_GUARDED_BY(lock_);
  Event release_{true, false};
  int32_t readPos_ TS_GUARDED_BY(lock_) = 0;
  int32_t writePos_ TS_GUARDED_BY(lock_) = 0;
  int32_t count_ TS_GUARDED_BY(lock_) = 0;
  int32_t callers_ TS_GUARDED_BY(lock_) = 0;
  bool closed_ TS_GUARDED_BY(lock_) = false;
  std::condition_variable callersLeft_;
};

}  // namespace callcontrol
