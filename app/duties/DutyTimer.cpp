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
  const int remaining = timer_.remainingTime();
  if (timer_.isActive() && remaining >= 0 && static_cast<uint32_t>(remaining) <= Ms) return;
  timer_.start(static_cast<int>(std::min<uint32_t>(Ms, 0x7FFFFFFF)));
}

}  // namespace app
