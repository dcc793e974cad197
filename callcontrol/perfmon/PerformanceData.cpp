#include "callcontrol/perfmon/PerformanceData.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "callcontrol/perfmon/PerformanceStatus.h"

namespace callcontrol {

namespace {

int32_t Saturated(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

// Per second between two readings; -1 when either is missing or no time passed.
int64_t Rate(int64_t before, int64_t after, int64_t ms) {
  if (before < 0 || after < 0 || ms <= 0 || after < before) return -1;
  return (after - before) * 1000 / ms;
}

}  // namespace

// ---- counter

TPerformanceDataCounter::TPerformanceDataCounter(TPerformanceDataQuery& Query, const std::string& Instance,
                                                 const std::string& Counter, const std::string& Object)
    : query_(Query), object_(Object), counter_(Counter), instance_(Instance) {
  query_.Join(this);
}

TPerformanceDataCounter::~TPerformanceDataCounter() { query_.Leave(this); }

std::string TPerformanceDataCounter::Path() const {
  return instance_.empty() ? "\\" + object_ + "\\" + counter_ : "\\" + object_ + "(" + instance_ + ")\\" + counter_;
}

void TPerformanceDataCounter::Open() {
  if (kind_ != Kind::None) return;
  struct Known {
    const char* object;
    const char* counter;
    Kind kind;
  };
  static constexpr Known kKnown[] = {
      {"Processor", "% Processor Time", Kind::Processor},
      {"Process", "% Processor Time", Kind::ProcessProcessor},
      {"Process", "Thread Count", Kind::Threads},
      {"Process", "Virtual Bytes", Kind::VirtualBytes},
      {"System", "Context Switches/sec", Kind::ContextSwitches},
      {"System", "File Read Bytes/sec", Kind::FileRead},
      {"System", "File Write Bytes/sec", Kind::FileWrite},
      {"Memory", "Page Reads/sec", Kind::PageReads},
  };
  if (object_.empty() || counter_.empty()) CheckStatus(PDH_CSTATUS_BAD_COUNTERNAME);
  bool objectKnown = false;
  Kind kind = Kind::None;
  for (const auto& k : kKnown) {
    if (object_ != k.object) continue;
    objectKnown = true;
    if (counter_ == k.counter) kind = k.kind;
  }
  if (!objectKnown) CheckStatus(PDH_CSTATUS_NO_OBJECT);
  if (kind == Kind::None) CheckStatus(PDH_CSTATUS_NO_COUNTER);
  const bool instanceOk = object_ == "Processor" ? instance_ == "_Total"
                          : object_ == "Process" ? !instance_.empty()
                                                 : instance_.empty();
  if (!instanceOk) CheckStatus(PDH_CSTATUS_NO_INSTANCE);
  kind_ = kind;
}

int32_t TPerformanceDataCounter::Value() const {
  const auto& now = query_.Current();
  const auto& before = query_.Previous();
  const int64_t ms = now.timeMs - before.timeMs;
  switch (kind_) {
    case Kind::Processor: {
      if (now.cpuTotal < 0 || before.cpuTotal < 0 || now.cpuTotal <= before.cpuTotal) return 0;
      const int64_t total = now.cpuTotal - before.cpuTotal;
      const int64_t idle = std::clamp<int64_t>(now.cpuIdle - before.cpuIdle, 0, total);
      return Saturated((total - idle) * 100 / total);
    }
    case Kind::ProcessProcessor: {
      if (now.processCpuUs < 0 || before.processCpuUs < 0 || ms <= 0) return 0;
      return Saturated((now.processCpuUs - before.processCpuUs) / 10 / ms);
    }
    case Kind::Threads: return Saturated(now.threads);
    case Kind::VirtualBytes: return Saturated(now.virtualBytes);
    case Kind::ContextSwitches: return Saturated(Rate(before.contextSwitches, now.contextSwitches, ms));
    case Kind::FileRead: return Saturated(Rate(before.pagedIn, now.pagedIn, ms));
    case Kind::FileWrite: return Saturated(Rate(before.pagedOut, now.pagedOut, ms));
    case Kind::PageReads: return Saturated(Rate(before.majorFaults, now.majorFaults, ms));
    case Kind::None: break;
  }
  return 0;
}

// ---- query

TPerformanceDataQuery::TPerformanceDataQuery(std::string ProcRoot) : root_(std::move(ProcRoot)) {
  clock_ = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  processClock_ = [] {
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return int64_t{-1};
    return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
  };
}

TPerformanceDataQuery::~TPerformanceDataQuery() { RemoveAllCounters(); }

void TPerformanceDataQuery::SetActive(bool Active) {
  if (Active == active_) return;
  active_ = Active;
  if (!Active) current_ = previous_ = Snapshot{};
}

void TPerformanceDataQuery::Join(TPerformanceDataCounter* Counter) {
  joined_.push_back(Counter);
  SetActive(true);
}

void TPerformanceDataQuery::Leave(TPerformanceDataCounter* Counter) {
  joined_.erase(std::remove(joined_.begin(), joined_.end(), Counter), joined_.end());
  if (joined_.empty()) SetActive(false);
}

TPerformanceDataCounter* TPerformanceDataQuery::AddCounter(const std::string& Object, const std::string& Counter,
                                                           const std::string& Instance) {
  auto counter = std::make_unique<TPerformanceDataCounter>(*this, Instance, Counter, Object);
  counter->Open();
  counters_.push_back(std::move(counter));
  // The first reading; figures that cannot be read yet leave the counter at 0 until a later collect.
  try {
    Collect();
  } catch (const EPerformanceDataHelper&) {
  }
  return counters_.back().get();
}

void TPerformanceDataQuery::RemoveAllCounters() {
  while (!counters_.empty()) counters_.pop_back();
}

void TPerformanceDataQuery::Collect() {
  if (!active_) return;
  Snapshot s;
  s.timeMs = clock_();
  s.processCpuUs = processClock_();
  bool any = false;
  {
    std::ifstream stat(root_ + "/stat");
    std::string line;
    while (std::getline(stat, line)) {
      std::istringstream in(line);
      std::string key;
      in >> key;
      if (key == "cpu") {
        int64_t v = 0, total = 0, idle = 0;
        for (int field = 0; field < 10 && in >> v; ++field) {
          if (field == 8 || field == 9) break;  // guest time is counted in user time already
          total += v;
          if (field == 3 || field == 4) idle += v;
        }
        s.cpuTotal = total;
        s.cpuIdle = idle;
        any = true;
      } else if (key == "ctxt") {
        in >> s.contextSwitches;
        any = true;
      }
    }
  }
  {
    std::ifstream vmstat(root_ + "/vmstat");
    std::string key;
    int64_t value = 0;
    while (vmstat >> key >> value) {
      if (key == "pgpgin") s.pagedIn = value * 1024;
      else if (key == "pgpgout") s.pagedOut = value * 1024;
      else if (key == "pgmajfault") s.majorFaults = value;
      any = true;
    }
  }
  {
    std::ifstream status(root_ + "/self/status");
    std::string line;
    while (std::getline(status, line)) {
      std::istringstream in(line);
      std::string key;
      int64_t value = 0;
      if (!(in >> key >> value)) continue;
      if (key == "Threads:") s.threads = value;
      else if (key == "VmSize:") s.virtualBytes = value * 1024;
      any = true;
    }
  }
  previous_ = current_;
  current_ = s;
  if (!any) CheckStatus(PDH_FILE_NOT_FOUND);
}

}  // namespace callcontrol
