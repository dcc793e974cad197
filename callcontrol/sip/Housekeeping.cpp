#include "callcontrol/sip/Housekeeping.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/SysUtils.h"
#include "callcontrol/perfmon/PerfMonMngr.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/sip/SipChannel.h"
#include "platform/Clock.h"

namespace callcontrol {

TSIP_Housekeeping::TSIP_Housekeeping(TVKR_SIP_Channel& Channel)
    : channel_(Channel),
      now_(&base::Now),
      tick_(&platform::GetTickCount),
      processorUsage_([] { return PerformanceFigures().ProcessorTime.load(); }) {}

void TSIP_Housekeeping::SetClock(std::function<base::TDateTime()> Now, std::function<uint32_t()> Tick) {
  platform::Lock hold(lock_);
  if (Now) now_ = std::move(Now);
  if (Tick) tick_ = std::move(Tick);
}

void TSIP_Housekeeping::SetProcessorUsage(std::function<int32_t()> Usage) {
  platform::Lock hold(lock_);
  if (Usage) processorUsage_ = std::move(Usage);
}

uint32_t TSIP_Housekeeping::Ticks() const {
  std::function<uint32_t()> tickOf;
  {
    platform::Lock hold(lock_);
    tickOf = tick_;
  }
  return tickOf();
}

void TSIP_Housekeeping::Run() {
  ReleaseMarkedCall();
  WatchProcessorUsage();
  channel_.UPDATE_REGISTRATION_STATUS();
}

void TSIP_Housekeeping::ReleaseMarkedCall() {
  std::function<base::TDateTime()> clock;
  {
    platform::Lock hold(lock_);
    clock = now_;
  }
  base::TDateTime now = clock();
  TVKR_CallRef chosen = channel_.FindLastCall([&](const TVKR_Call& call) {
    auto* sip = dynamic_cast<const TVKR_SIP_Call*>(&call);
    if (sip == nullptr || !sip->MarkedForRelease.load()) return false;
    // Whole seconds, the fraction cut off (with a margin for the rounding of the day fraction).
    auto seconds = static_cast<int64_t>(std::floor((now - call.StateTime) * 86400.0 + 1e-6));
    return seconds > TVKR_SIP_Channel::kReleaseAfterSeconds;
  });
  // Hung up outside the list lock.
  if (chosen) channel_.DISCONNECT(chosen->CallID, 0);
}

uint32_t TSIP_Housekeeping::NextTickMs() {
  constexpr uint32_t step = TVKR_SIP_Channel::kTimerMs;
  const bool marked = channel_.FindLastCall([](const TVKR_Call& call) {
    auto* sip = dynamic_cast<const TVKR_SIP_Call*>(&call);
    return sip != nullptr && sip->MarkedForRelease.load();
  }) != nullptr;
  if (marked || usageHigh_ || ProcessorUsage() > TVKR_SIP_Channel::kHighProcessorUsage) return step;
  const int64_t status = channel_.RegistrationStatusDueIn();
  if (status < 0) return 0;
  if (status == 0) return step;
  // The status may go out at any step after its five seconds: it takes the process's beat, where the other
  // channel's status and the program's own unhurried looks come too, so that all of them share one wake-up.
  return platform::MsToBeat(Ticks(), static_cast<uint32_t>(std::min<int64_t>(status, UINT32_MAX / 2)));
}

int32_t TSIP_Housekeeping::ProcessorUsage() const {
  std::function<int32_t()> usageOf;
  {
    platform::Lock hold(lock_);
    usageOf = processorUsage_;
  }
  return usageOf();
}

void TSIP_Housekeeping::WatchProcessorUsage() {
  int32_t usage = ProcessorUsage();
  usageHigh_ = usage > TVKR_SIP_Channel::kHighProcessorUsage;
  if (!usageHigh_) {
    lastUsageWarning_ = 0;
    return;
  }
  // Tried once: without the right to raise priority the system refuses every time, and retrying each tick
  // would only fill the log.
  if (!priorityRaiseTried_) {
    priorityRaiseTried_ = true;
    bool raised = channel_.RAISE_PRIORITY_CLASS();
    channel_.LOG(1, "", {"MESSAGE_QUEUE_WINDOW_HANDLER", "WARNING", "PROCESSOR_USAGE", "SET_HIGH_PRIORITY_CLASS",
                         raised ? "OK" : "REFUSED"});
  }
  uint32_t tick = Ticks();
  if (lastUsageWarning_ == 0 || tick - lastUsageWarning_ > TVKR_SIP_Channel::kUsageWarningMs) {
    channel_.LOG(1, "", {"MESSAGE_QUEUE_WINDOW_HANDLER", "WARNING", "PROCESSOR_USAGE", usage});
    lastUsageWarning_ = tick;
  }
}

}  // namespace callcontrol
