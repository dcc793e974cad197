#pragma once
// A wait on the processor time of the whole process: it returns once all the process's threads together have used
// a given amount of it (the kernel's process CPU-time clock arms a timer whose expiry is a signal sent to the
// waiting thread alone, read through a signal descriptor), or when another thread wakes it. An idle process
// never wakes the waiting thread.
#include <chrono>

namespace callcontrol {

class TProcessorTimeWait {
 public:
  // On the thread that is to wait: blocks the expiry signal for it and makes the timer. Usable() is false when
  // the system refuses either; the waiter then has to fall back to a clock.
  TProcessorTimeWait();
  ~TProcessorTimeWait();
  TProcessorTimeWait(const TProcessorTimeWait&) = delete;
  TProcessorTimeWait& operator=(const TProcessorTimeWait&) = delete;

  bool Usable() const { return usable_; }
  enum class Result { Used, Woken, Failed };
  // On the thread that made it: waits until the process has used Budget more processor time (Used) or WakeFd (an
  // event descriptor) became readable (Woken; it is left readable). Failed at once when not usable, or when the
  // timer or the wait fails.
  Result Wait(std::chrono::microseconds Budget, int WakeFd);

 private:
  void Disarm();
  void* timer_ = nullptr;  // the first timer of a process may well be 0
  bool usable_ = false;
  int signalFd_ = -1;
};

}  // namespace callcontrol
