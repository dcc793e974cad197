#pragma once
// The real-time lane of the cases that keep time and judge it: audio played and heard in real time, a clock's
// wake-ups, a card's periods (the "realtime" label; cmake/Quillet.cmake holds their programs in the lane from start
// to end, testsupport/RealTimeLaneEnvironment.cpp). The calling thread, every thread it starts while it is in the
// lane and every program those start inherit the real-time scheduling class, round robin at its lowest priority:
// above every thread of the normal class, so the other programs of a busy machine cannot hold back the threads
// that keep a call's time, as they hold back any thread of the normal class however little it asks for. The
// system may refuse the class (it needs the CAP_SYS_NICE capability or an RLIMIT_RTPRIO above 0): the threads then
// stay in the class they had, and Why() says so. Linux only; header-only.
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

class RealTimeLane {
 public:
  RealTimeLane() {
    policy_ = sched_getscheduler(0);
    if (sched_getparam(0, &param_) != 0) param_ = sched_param{};
    sched_param lane{};
    lane.sched_priority = sched_get_priority_min(SCHED_RR);
    held_ = sched_setscheduler(0, SCHED_RR, &lane) == 0;
    if (!held_) why_ = std::string("the real-time scheduling class was refused (") + std::strerror(errno) + ")";
  }
  // Back to the class the thread had; threads started meanwhile keep the lane until they end.
  ~RealTimeLane() {
    if (held_) sched_setscheduler(0, policy_, &param_);
  }
  RealTimeLane(const RealTimeLane&) = delete;
  RealTimeLane& operator=(const RealTimeLane&) = delete;

  bool Held() const { return held_; }
  // Why the lane is not held; empty when it is.
  const std::string& Why() const { return why_; }

 private:
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  bool held_ = false;
  std::string why_;
};

}  // namespace testsupport
