#pragma once
// The performance monitor: a thread that samples seven figures every sampling interval (1000 ms, 250 ms once a
// SIP channel exists) into process-wide values that any thread may read.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include "platform/ThreadSafety.h"

namespace callcontrol {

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
  std::thread thread_;
};

}  // namespace callcontrol
