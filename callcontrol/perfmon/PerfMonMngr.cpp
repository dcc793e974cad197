#include "callcontrol/perfmon/PerfMonMngr.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "base/log/LogHook.h"
#include "callcontrol/perfmon/PerformanceData.h"
#include "callcontrol/perfmon/ProcessorTimeWait.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

TPerformanceFigures& PerformanceFigures() {
  static TPerformanceFigures figures;
  return figures;
}

int TUsageListeners::Add(std::function<void()> Listener) {
  platform::Lock guard(lock_);
  const int key = ++next_;
  listeners_.emplace(key, std::move(Listener));
  return key;
}

void TUsageListeners::Remove(int Key) {
  platform::Lock guard(lock_);
  listeners_.erase(Key);
}

void TUsageListeners::Notify() {
  // Held while the listeners run: Remove waits for a call under way. A listener only posts a message.
  platform::Lock guard(lock_);
  for (auto& [key, listener] : listeners_) {
    try {
      listener();
    } catch (...) {
      // One listener's failure does not keep the others from hearing.
    }
  }
}

tPerfMonMngr::tPerfMonMngr(TPerformanceFigures& Figures, std::string ProcRoot)
    : figures_(Figures), root_(std::move(ProcRoot)), stopFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

tPerfMonMngr::~tPerfMonMngr() {
  Stop();
  if (stopFd_ >= 0) close(stopFd_);
}

std::chrono::microseconds tPerfMonMngr::LoadBudget(uint32_t IntervalMs) {
  const uint32_t window = std::min(IntervalMs, kChannelSamplingMs);
  return std::chrono::microseconds(int64_t{window} * 1000 * kHighProcessorUsage / 100);
}

void tPerfMonMngr::Start() {
  platform::Lock guard(lock_);
  if (thread_.joinable()) return;
  stop_ = false;
  uint64_t pending = 0;
  if (stopFd_ >= 0) (void)!read(stopFd_, &pending, sizeof pending);  // a stop before is over
  running_ = true;
  thread_ = std::thread(&tPerfMonMngr::Execute, this);
}

void tPerfMonMngr::Stop() {
  {
    platform::Lock guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  const uint64_t one = 1;
  if (stopFd_ >= 0) (void)!write(stopFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread();
}

bool tPerfMonMngr::WaitInterval(uint32_t Since) {
  platform::UniqueLock guard(lock_);
  while (!stop_) {
    const uint32_t interval = figures_.IntervalMs;
    const uint32_t passed = platform::TickDiff(platform::GetTickCount(), Since);
    if (passed >= interval) return true;
    // Asleep until the sample is due; a stop wakes it. An interval shortened meanwhile counts from the next one.
    guard.wait_for(wake_, std::chrono::milliseconds(interval - passed), [&]() TS_REQUIRES(lock_) { return stop_; });
  }
  return false;
}

void tPerfMonMngr::Execute() {
  std::string program = platform::ProgramPath();
  program = program.substr(program.find_last_of('/') + 1);
  if (const size_t dot = program.find_last_of('.'); dot != std::string::npos && dot > 0) program.erase(dot);
  try {
    TPerformanceDataQuery query(root_);
    TPerformanceDataCounter* counters[] = {
        // This process's share of a processor, as top shows it: the load the channel answers by raising its
        // priority is its own, not that of whatever else runs on the machine.
        query.AddCounter("Process", "% Processor Time", program),
        query.AddCounter("Process", "Thread Count", program),
        query.AddCounter("System", "Context Switches/sec", ""),
        query.AddCounter("System", "File Read Bytes/sec", ""),
        query.AddCounter("System", "File Write Bytes/sec", ""),
        query.AddCounter("Memory", "Page Reads/sec", ""),
        query.AddCounter("Process", "Virtual Bytes", program),
    };
    std::atomic<int32_t>* values[] = {&figures_.ProcessorTime,  &figures_.ThreadCount,    &figures_.ContextSwitches,
                                      &figures_.FileReadBytes,  &figures_.FileWriteBytes, &figures_.PageReads,
                                      &figures_.VirtualBytes};
    // Made on this thread: the expiry of the processor-time budget is sent to it alone.
    TProcessorTimeWait loadWait;
    bool canSleep = loadWait.Usable() && stopFd_ >= 0;
    // A sample's window is one whole interval only when the one before was taken on the clock: the first after
    // a sleep spans the sleep.
    bool wholeInterval = false;
    for (;;) {
      const uint32_t tick = platform::GetTickCount();
      figures_.LastSampleTick = tick;
      bool sampled = false;
      try {
        query.Collect();
        for (size_t i = 0; i < std::size(counters); ++i) values[i]->store(counters[i]->Value());
        ++figures_.Samples;
        sampled = true;
      } catch (const std::exception&) {
        // A failed sample is skipped; the next comes after the interval.
      }
      const bool high = sampled && figures_.ProcessorTime.load() > kHighProcessorUsage;
      if (high) figures_.HighUsage.Notify();
      if (canSleep && sampled && wholeInterval && !high) {
        figures_.WaitingForLoad = true;
        const auto result = loadWait.Wait(LoadBudget(figures_.IntervalMs), stopFd_);
        figures_.WaitingForLoad = false;
        if (result == TProcessorTimeWait::Result::Woken) break;
        // Without a working timer the monitor stays on the clock.
        if (result == TProcessorTimeWait::Result::Failed) canSleep = false;
        wholeInterval = false;
        continue;
      }
      wholeInterval = true;
      if (!WaitInterval(tick)) break;
    }
  } catch (const std::exception& e) {
    base::LogMessage(0, "PKR", std::string("tPerfMonMngr\tEXECUTE\tEXCEPTION\t") + e.what());
  }
  running_ = false;
}

}  // namespace callcontrol
