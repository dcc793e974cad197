#pragma once
// The timer of the periodic duties: single shot, armed for the next duty that is due (100 ms while a duty has work
// on every tick), and re-armed after each run. stop() holds it until start(): nothing arms it meanwhile (tests
// run the ticks themselves).
#include <QTimer>

#include <cstdint>
#include <functional>

namespace app {

class TDutyTimer {
 public:
  explicit TDutyTimer(std::function<void()> OnTick);

  // Holds the timer off; Arm does nothing until start().
  void stop();
  // Ends the hold and arms the timer for one step (100 ms).
  void start();
  bool isActive() const { return timer_.isActive(); }
  bool Held() const { return held_; }
  // Arms the timer to run in Ms (no sooner: a longer wait may run up to a tenth late) unless it runs sooner
  // already.
  void Arm(uint32_t Ms);
  // Disarms it (nothing is due); the hold stays as it is.
  void Disarm() { timer_.stop(); }
  // Milliseconds until it runs; -1 while not armed.
  int RemainingMs() const { return timer_.remainingTime(); }

  static constexpr uint32_t kStepMs = 100;

 private:
  QTimer timer_;
  bool held_ = false;
};

}  // namespace app
