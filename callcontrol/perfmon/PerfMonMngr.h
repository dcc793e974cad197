#pragma once
// The performance monitor: a thread that samples seven figures every sampling interval (1000 ms, 250 ms once a
// SIP channel exists) into process-wide values that any thread may read, while the process's own processor usage
// matters. Only a usage above kHighProcessorUsage is acted on (the SIP channel raises the priority): once a
// sampling interval shows it at or below that, the monitor sleeps until the process has used the processor time
// that an interval above it would need (kHighProcessorUsage per cent of the channel's 250 ms) and then samples
// again, so an idle process is not woken at all. Listeners hear of each sample above the limit.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include "platform/ThreadSafety.h"

namespace callcontrol {

// Per cent of one processor: a sample above it is high usage.
constexpr int32_t kHighProcessorUsage = 65;
// The sampling interval once a SIP channel exists.
constexpr uint32_t kChannelSamplingMs = 250;

// Functions called on the monitor's thread after each sample above kHighProcessorUsage.
class TUsageListeners {
 public:
  // The listener's key, for Remove.
  int Add(std::function<void()> Listener);
  // Once it returns, the listener is not running and is never called again.
  void Remove(int Key);
  void Notify();

 private:
  platform::Mutex lock_;
  std::map<int, std::function<void()>> listeners_ TS_GUARDED_BY(lock_);
  int next_ TS_GUARDED_BY(lock_) = 0;
};

struct TPerformanceFigures {
  std::atomic<int32_t> ProcessorTime{0};    // this process, per cent of one processor (as top shows it)
  std::atomic<int32_t> ThreadCount{0};      // of this process
  std::atomic<int32_t> ContextSwitches{0};  // per second
  std::atomic<int32_t> FileReadBytes{0};    // per second
  std::atomic<int32_t> FileWriteBytes{0};   // per second
  std::atomic<int32_t> PageReads{0};        // per second
  std::atomic<int32_t> VirtualBytes{0};     // of this process
  std::atomic<uint32_t> LastSampleTick{0};
  std::atomic<uint32_t> IntervalMs{1000};
  std::atomic<uint32_t> Samples{0};
  // True while the monitor sleeps until the process has used its processor-time budget (no sampling clock).
  std::atomic<bool> WaitingForLoad{false};
  TUsageListeners HighUsage;
};

// The process's figures.
TPerformanceFigures& PerformanceFigures();

class tPerfMonMngr {
 public:
  explicit tPerfMonMngr(TPerformanceFigures& Figures = PerformanceFigures(), std::string ProcRoot = "/proc");
  // Stops and joins the thread.
  ~tPerfMonMngr();
  tPerfMonMngr(const tPerfMonMngr&) = delete;
  tPerfMonMngr& operator=(const tPerfMonMngr&) = delete;

  void Start();
  // Wakes the thread from its wait and joins it.
  void Stop();
  // The processor time that wakes the sleeping monitor: kHighProcessorUsage per cent of the shorter of the
  // sampling interval and kChannelSamplingMs.
  static std::chrono::microseconds LoadBudget(uint32_t IntervalMs);
  bool Running() const { return running_; }

 private:
  void Execute();
  // Waits until the interval has passed since Since, or a stop; false on a stop.
  bool WaitInterval(uint32_t Since);

  TPerformanceFigures& figures_;
  std::string root_;
  platform::Mutex lock_;
  std::condition_variable wake_;
  bool stop_ TS_GUARDED_BY(lock_) = false;
  std::atomic<bool> running_{false};
  // Readable once Stop has been called: ends the wait on the processor time.
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace callcontrol
