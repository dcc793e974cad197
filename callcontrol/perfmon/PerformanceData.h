#pragma once
// A query of performance counters and its counters, read from the /proc file system:
//   "Processor" "% Processor Time" "_Total"   share of non-idle time of all processors since the last collect
//   "Process" "% Processor Time" <program>     this process's processor time since the last collect, in per cent
//                                              of one processor (as top shows it; above 100 on several processors)
//   "Process" "Thread Count" <program>         threads of this process
//   "Process" "Virtual Bytes" <program>        virtual size of this process (at most 2^31 - 1)
//   "System" "Context Switches/sec"            context switches per second since the last collect
//   "System" "File Read Bytes/sec"             bytes paged in per second
//   "System" "File Write Bytes/sec"            bytes paged out per second
//   "Memory" "Page Reads/sec"                  major page faults per second
// The process counters always read this process, whatever program name their instance gives. Rates need two
// collects; until then a counter's value is 0.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace callcontrol {

class TPerformanceDataQuery;

class TPerformanceDataCounter {
 public:
  // Joins the query (which becomes active).
  TPerformanceDataCounter(TPerformanceDataQuery& Query, const std::string& Instance, const std::string& Counter,
                          const std::string& Object);
  // Leaves the query, which closes when it has no counter left.
  ~TPerformanceDataCounter();
  TPerformanceDataCounter(const TPerformanceDataCounter&) = delete;
  TPerformanceDataCounter& operator=(const TPerformanceDataCounter&) = delete;

  // "\object(instance)\counter", or "\object\counter" without an instance.
  std::string Path() const;
  // Checks the names; raises EPerformanceDataHelper for an unknown object, counter or instance.
  void Open();
  // The last collected value; 0 when there is none.
  int32_t Value() const;

  enum class Kind {
    None, Processor, ProcessProcessor, Threads, VirtualBytes, ContextSwitches, FileRead, FileWrite, PageReads
  };

 private:
  TPerformanceDataQuery& query_;
  std::string object_, counter_, instance_;
  Kind kind_ = Kind::None;
};

class TPerformanceDataQuery {
 public:
  // ProcRoot: the folder in place of /proc (tests give one of their own).
  explicit TPerformanceDataQuery(std::string ProcRoot = "/proc");
  ~TPerformanceDataQuery();
  TPerformanceDataQuery(const TPerformanceDataQuery&) = delete;
  TPerformanceDataQuery& operator=(const TPerformanceDataQuery&) = delete;

  void SetActive(bool Active);
  bool Active() const { return active_; }
  // When active: reads the figures; raises EPerformanceDataHelper when a file cannot be read.
  void Collect();
  // Creates a counter, opens it (raising for unknown names) and collects once. The query owns it.
  TPerformanceDataCounter* AddCounter(const std::string& Object, const std::string& Counter,
                                      const std::string& Instance);
  int32_t CounterCount() const { return static_cast<int32_t>(counters_.size()); }
  void RemoveAllCounters();
  // Milliseconds of a monotonic clock; tests set their own.
  void SetClock(std::function<int64_t()> NowMs) { clock_ = std::move(NowMs); }
  // Microseconds of processor time this process has used (the kernel's CPU-time clock of the process); tests set
  // their own.
  void SetProcessClock(std::function<int64_t()> CpuUs) { processClock_ = std::move(CpuUs); }

  // One reading of the figures; a field is -1 when its file did not give it.
  struct Snapshot {
    int64_t timeMs = 0;
    int64_t cpuTotal = -1, cpuIdle = -1, contextSwitches = -1, pagedIn = -1, pagedOut = -1, majorFaults = -1;
    int64_t threads = -1, virtualBytes = -1;
    int64_t processCpuUs = -1;
  };
  const Snapshot& Current() const { return current_; }
  const Snapshot& Previous() const { return previous_; }

 private:
  friend class TPerformanceDataCounter;
  void Join(TPerformanceDataCounter* Counter);
  void Leave(TPerformanceDataCounter* Counter);

  std::string root_;
  std::string buffer_;  // the file being read, kept between samples
  bool active_ = false;
  std::vector<TPerformanceDataCounter*> joined_;
  std::vector<std::unique_ptr<TPerformanceDataCounter>> counters_;
  std::function<int64_t()> clock_;
  std::function<int64_t()> processClock_;
  Snapshot current_, previous_;
};

}  // namespace callcontrol
