#include "callcontrol/perfmon/PerfMonMngr.h"

#include <chrono>
#include <exception>

#include "base/log/LogHook.h"
#include "callcontrol/perfmon/PerformanceData.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

TPerformanceFigures& PerformanceFigures() {
  static TPerformanceFigures figures;
  return figures;
}

tPerfMonMngr::tPerfMonMngr(TPerformanceFigures& Figures, std::string ProcRoot)
    : figures_(Figures), root_(std::move(ProcRoot)) {}

tPerfMonMngr::~tPerfMonMngr() { Stop(); }

void tPerfMonMngr::Start() {
  platform::Lock guard(lock_);
  if (thread_.joinable()) return;
  stop_ = false;
  running_ = true;
  thread_ = std::thread(&tPerfMonMngr::Execute, this);
}

void tPerfMonMngr::Stop() {
  {
    platform::Lock guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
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
    for (;;) {
      const uint32_t tick = platform::GetTickCount();
      figures_.LastSampleTick = tick;
      try {
        query.Collect();
        for (size_t i = 0; i < std::size(counters); ++i) values[i]->store(counters[i]->Value());
        ++figures_.Samples;
      } catch (const std::exception&) {
        // A failed sample is skipped; the next comes after the interval.
      }
      if (!WaitInterval(tick)) break;
    }
  } catch (const std::exception& e) {
    base::LogMessage(0, "PKR", std::string("tPerfMonMngr\tEXECUTE\tEXCEPTION\t") + e.what());
  }
  running_ = false;
}

}  // namespace callcontrol
