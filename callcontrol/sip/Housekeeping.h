#pragma once
// TSIP_Housekeeping: what the SIP channel's timer does, on the channel's window thread: a call marked for release
// and older than five seconds is hung up, a high processor usage raises the process's priority (tried once) and is
// warned of at most once a second, and the account status is brought up to date. The timer ticks in 250 ms steps
// only while there is something to do: NextTickMs says when. Its clock and its usage figure can be replaced by
// tests.
#include <cstdint>
#include <functional>

#include "base/DateTime.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

class TVKR_SIP_Channel;

class TSIP_Housekeeping {
 public:
  explicit TSIP_Housekeeping(TVKR_SIP_Channel& Channel);

  // An empty function keeps the one set before.
  void SetClock(std::function<base::TDateTime()> Now, std::function<uint32_t()> Tick);
  void SetProcessorUsage(std::function<int32_t()> Usage);

  // The millisecond ticks of the housekeeping's clock.
  uint32_t Ticks() const;
  // One timer tick, on the channel's window thread.
  void Run();
  // Milliseconds until the next tick is due, in whole steps of the timer: one step while a marked call waits for
  // its release or the processor usage is high (the rule looks at every tick until it is back to normal), else
  // the steps until the account status is due; 0 when nothing is due. On the channel's window thread.
  uint32_t NextTickMs();

 private:
  void ReleaseMarkedCall();
  void WatchProcessorUsage();
  int32_t ProcessorUsage() const;

  TVKR_SIP_Channel& channel_;
  // The clock and the usage figure are called outside the lock.
  mutable platform::Mutex lock_;
  std::function<base::TDateTime()> now_ TS_GUARDED_BY(lock_);
  std::function<uint32_t()> tick_ TS_GUARDED_BY(lock_);
  std::function<int32_t()> processorUsage_ TS_GUARDED_BY(lock_);
  uint32_t lastUsageWarning_ = 0;    // window thread only
  bool priorityRaiseTried_ = false;  // window thread only
  bool usageHigh_ = false;           // window thread only: the last tick saw a high usage
};

}  // namespace callcontrol
