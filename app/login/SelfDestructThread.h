#pragma once
// tSelfDestructThread: the log-off watchdog. It lives as long as one log-off; when the log-off takes PeriodMs or
// more, it logs that, has the log written out, waits GraceMs and ends the process at once with exit code 1.
// Freed in time (its stop flag set and waited for), it logs "aborted".
#include <cstdint>
#include <condition_variable>
#include <functional>

#include "base/threads/QelThread.h"
#include "platform/ThreadSafety.h"

namespace app {

class tSelfDestructThread : public base::TCThread {
 public:
  // FlushLog runs on the watchdog's thread; Exit ends the process (_exit unless a test gives its own).
  tSelfDestructThread(uint32_t PeriodMs, uint32_t GraceMs, std::function<void()> FlushLog,
                      std::function<void(int)> Exit = {});
  ~tSelfDestructThread() override;

  void Terminate() override;

 protected:
  void Execute() override;

 private:
  // Waits up to Ms for the stop flag; true when it is set.
  bool WaitStop(uint32_t Ms);

  const uint32_t periodMs_, graceMs_;
  const std::function<void()> flushLog_;
  const std::function<void(int)> exit_;
  platform::Mutex lock_;
  std::condition_variable wake_;
  bool stop_ TS_GUARDED_BY(lock_) = false;
};

}  // namespace app
