#include "callcontrol/perfmon/ProcessorTimeWait.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

// Older C libraries name the thread of a SIGEV_THREAD_ID notice only by the kernel's field.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace callcontrol {

namespace {

// Sent to the waiting thread only (never to the process), and blocked there: no handler is ever involved.
int BudgetSignal() { return SIGRTMIN + 5; }

}  // namespace

TProcessorTimeWait::TProcessorTimeWait() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, BudgetSignal());
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  signalFd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd_ < 0) return;
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = BudgetSignal();
  event.sigev_notify_thread_id = gettid();
  timer_t timer{};
  if (timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer) != 0) {
    close(signalFd_);
    signalFd_ = -1;
    return;
  }
  timer_ = timer;
  usable_ = true;
}

TProcessorTimeWait::~TProcessorTimeWait() {
  if (usable_) timer_delete(static_cast<timer_t>(timer_));
  if (signalFd_ >= 0) close(signalFd_);
}

void TProcessorTimeWait::Disarm() {
  itimerspec none{};
  timer_settime(static_cast<timer_t>(timer_), 0, &none, nullptr);
  // An expiry that came meanwhile is read away, so the next wait starts clean.
  signalfd_siginfo info;
  while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
}

TProcessorTimeWait::Result TProcessorTimeWait::Wait(std::chrono::microseconds Budget, int WakeFd) {
  if (!Usable()) return Result::Failed;
  Disarm();
  const auto micros = std::max<int64_t>(1, Budget.count());
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(micros / 1000000);
  spec.it_value.tv_nsec = static_cast<long>(micros % 1000000 * 1000);
  if (timer_settime(static_cast<timer_t>(timer_), 0, &spec, nullptr) != 0) return Result::Failed;
  for (;;) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {WakeFd, POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    Result result = Result::Failed;
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) result = Result::Woken;
    else if (ready > 0 && (fds[0].revents & POLLIN) != 0) result = Result::Used;
    else if (ready > 0 && (fds[0].revents | fds[1].revents) == 0) continue;
    Disarm();
    return result;
  }
}

}  // namespace callcontrol
