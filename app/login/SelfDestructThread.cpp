/*
 * Ends the process with exit code 1 unless the thread is stopped before its period has passed.
 * Construction starts the countdown, which Execute checks in waits of at most 100 ms, and
 * Terminate cuts such a wait short. Once the period has run out, a stop only shortens the grace
 * wait; the exit still follows.
 */
#include "app/login/SelfDestructThread.h"

#include <unistd.h>

#include <chrono>
#include <exception>

#include "app/desktop/DesktopTexts.h"
#include "platform/Clock.h"

namespace app {

tSelfDestructThread::tSelfDestructThread(uint32_t PeriodMs, uint32_t GraceMs, std::function<void()> FlushLog,
                                         std::function<void(int)> Exit)
    : base::TCThread(true), periodMs_(PeriodMs), graceMs_(GraceMs), flushLog_(std::move(FlushLog)),
      exit_(std::move(Exit)) {
  AfterConstruction();
  Resume();
}

tSelfDestructThread::~tSelfDestructThread() { Stop(); }

void tSelfDestructThread::Terminate() {
  {
    // Set under the lock so that a waiter between its test and its sleep cannot miss the wake-up.
    platform::Lock guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  base::TCThread::Terminate();
}

bool tSelfDestructThread::WaitStop(uint32_t Ms) {
  platform::UniqueLock guard(lock_);
  return guard.wait_for(wake_, std::chrono::milliseconds(Ms), [this]() TS_REQUIRES(lock_) { return stop_; });
}

void tSelfDestructThread::Execute() {
  Log(7, "", {"SelfDestructTimer", "started", "set for " + std::to_string(periodMs_ / 1000) + " seconds"});
  const uint32_t start = platform::GetTickCount();
  while (!Terminated()) {
    // Unsigned subtraction survives the wrap of the tick count: from 4294967290 to 10 is 16 ms.
    const uint32_t passed = platform::GetTickCount() - start;
    if (passed >= periodMs_) {
      Log(1, "", {"SelfDestructTimer", "activated", "Operation taking too long, killing the process"});
      try {
        if (flushLog_) flushLog_();
      } catch (...) {
        // Ending the process matters more than the last lines.
      }
      WaitStop(graceMs_);
      if (exit_)
        exit_(1);
      else
        ::_exit(1);
      return;
    }
    if (WaitStop(std::min<uint32_t>(100, periodMs_ - passed))) break;
  }
  Log(7, "", {"SelfDestructTimer", "aborted"});
}

}  // namespace app
