#pragma once
// The timers a push button makes while it needs them (auto-repeat, delayed release). The button asks a factory for
// them, so a test can give it timers that run on a clock of its own instead of the event loop's.
#include <functional>
#include <memory>

namespace ui {

class ButtonTimer {
 public:
  virtual ~ButtonTimer() = default;
  // Starts (or restarts) ticking every `intervalMs`; intervals below 10 ms tick every 10 ms.
  virtual void Start(int intervalMs) = 0;
  // The next tick comes `intervalMs` from now, then every `intervalMs`.
  virtual void SetInterval(int intervalMs) = 0;
  // Runs on each tick. The timer may be freed from inside it.
  std::function<void()> OnTimer;

  static constexpr int kMinimumInterval = 10;
};

using ButtonTimerFactory = std::function<std::unique_ptr<ButtonTimer>()>;

// Timers of the event loop.
std::unique_ptr<ButtonTimer> MakeEventLoopTimer();

}  // namespace ui
