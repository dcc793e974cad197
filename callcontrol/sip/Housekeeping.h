#pragma once
// TSIP_Housekeeping: what the SIP channel's 250 ms timer does, on the channel's window thread: a call marked for
// release and older than five seconds is hung up, a high processor usage raises the process's priority (tried
// once) and is warned of at most once a second, and the account status is brought up to date. Its clock and its
// usage figure can be replaced by tests.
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

 private:
  void ReleaseMarkedCall();
  void WatchProcessorUsage();

  TVKR_SIP_Channel& channel_;
  // The clock and the usage figure are called outside the lock.
  mutable platform::Mutex lock_;
  std::function<base::TDateTime()> now_ TS_GUARDED_BY(lock_);
  std::function<uint32_t()> tick_ TS_GUARDED_BY(lock_);
  std::function<int32_t()> processorUsage_ TS_GUARDED_BY(lock_);
  uint32_t lastUsageWarning_ = 0;    // window thread only
  bool priorityRaiseTried_ = false;  // window thread only
};

}  // namespace callcontrol
