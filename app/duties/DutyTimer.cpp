#include "app/duties/DutyTimer.h"

#include <algorithm>

namespace app {

TDutyTimer::TDutyTimer(std::function<void()> OnTick) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [OnTick = std::move(OnTick)] { OnTick(); });
}

void TDutyTimer::stop() {
  held_ = true;
  timer_.stop();
}

void TDutyTimer::start() {
  held_ = false;
  timer_.stop();
  Arm(kStepMs);
}

void TDutyTimer::Arm(uint32_t Ms) {
  if (held_) return;
  // A coarse timer runs up to 5 % either side of its time, to share the wake-up with other timers. Early, the
  // duty would not yet be due and the run would only arm the next step: a longer wait is armed 5 % late instead.
  if (Ms > kStepMs) Ms = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{Ms} + Ms / 20 + 1, 0x7FFFFFFF));
  const int remaining = timer_.remainingTime();
  if (timer_.isActive() && remaining >= 0 && static_cast<uint32_t>(remaining) <= Ms) return;
  timer_.start(static_cast<int>(std::min<uint32_t>(Ms, 0x7FFFFFFF)));
}

}  // namespace app
