// When the call-time display has its next change: the shown times are whole seconds, so the display's timer
// sleeps until the next of them turns over (at most a second) while calls are on the tabs, and stops without
// any; a new call tab starts it again.
#include <algorithm>
#include <cmath>

#include "app/calls/DesktopCalls.h"
#include "base/core/SysClock.h"

namespace app {
namespace {

// The shown times round to the nearest second: a time of D days turns over at the next half second; CachedNow
// may lag 31 ms behind, hence the margin.
uint32_t MsToNextTurn(base::TDateTime Days) {
  const double seconds = Days * 86400.0;
  const double toTurn = std::floor(seconds + 0.5) + 0.5 - seconds;
  return static_cast<uint32_t>(std::lround(toTurn * 1000.0)) + 40;
}

}  // namespace

uint32_t TDesktopCalls::CallTimeNextMs() const {
  constexpr uint32_t kLongestWaitMs = 1000;
  uint32_t next = 0;
  auto consider = [&](base::TDateTime Days) {
    const uint32_t ms = std::min(MsToNextTurn(Days), kLongestWaitMs);
    next = next == 0 ? ms : std::min(next, ms);
  };
  const int count = Pages() ? Pages()->PageCount() : 0;
  const base::TDateTime now = base::CachedNow();
  for (int i = 0; i < count; ++i) {
    const TQVO_Call* call = CallOfTab(i);
    if (call == nullptr) continue;
    consider(call->Duration());
    if (call->Kind() != CALL_KIND_CONFERENCE) continue;
    consider(now - call->Created);
    for (const auto& member : call->Members()) consider(member->Duration());
  }
  return next;
}

void TDesktopCalls::ScheduleCallTime(uint32_t Ms) {
  if (Ms == 0)
    Timer_UpdateCallTime.stop();
  else
    Timer_UpdateCallTime.start(static_cast<int>(Ms));
}

}  // namespace app
