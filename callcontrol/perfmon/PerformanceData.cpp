#include "callcontrol/perfmon/PerformanceData.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>
#include <string_view>

#include "callcontrol/perfmon/PerformanceStatus.h"

namespace callcontrol {

namespace {

int32_t Saturated(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next whitespace-separated decimal number of Text (taken off its front); false when the next word is none.
bool NextNumber(std::string_view& Text, int64_t& Value) {
  size_t at = 0;
  while (at < Text.size() && IsBlank(Text[at])) ++at;
  const char* first = Text.data() + at;
  const auto [end, error] = std::from_chars(first, Text.data() + Text.size(), Value);
  if (error != std::errc() || (end < Text.data() + Text.size() && !IsBlank(*end))) return false;
  Text.remove_prefix(static_cast<size_t>(end - Text.data()));
  return true;
}

// Reads Path whole into Buffer and calls Line(first word, the rest) for each line until it returns false. A file
// that cannot be read has no lines.
template <class F>
void ForEachProcLine(const std::string& Path, std::string& Buffer, F&& Line) {
  Buffer.clear();
  const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char chunk[16384];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      Buffer.append(chunk, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fd);
  std::string_view text(Buffer);
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    size_t at = 0;
    while (at < line.size() && IsBlank(line[at])) ++at;
    size_t wordEnd = at;
    while (wordEnd < line.size() && !IsBlank(line[wordEnd])) ++wordEnd;
    if (!Line(line.substr(at, wordEnd - at), line.substr(wordEnd))) return;
  }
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
  // Each file in one read, its lines scanned in place: the monitor samples several times a second.
  ForEachProcLine(root_ + "/stat", buffer_, [&](std::string_view key, std::string_view rest) {
    if (key == "cpu") {
      int64_t v = 0, total = 0, idle = 0;
      for (int field = 0; field < 8 && NextNumber(rest, v); ++field) {  // guest time is counted in user time already
        total += v;
        if (field == 3 || field == 4) idle += v;
      }
      s.cpuTotal = total;
      s.cpuIdle = idle;
      any = true;
    } else if (key == "ctxt") {
      NextNumber(rest, s.contextSwitches);
      any = true;
    }
    return true;
  });
  ForEachProcLine(root_ + "/vmstat", buffer_, [&](std::string_view key, std::string_view rest) {
    int64_t value = 0;
    if (!NextNumber(rest, value)) return false;  // the file ends where its pairs end
    if (key == "pgpgin") s.pagedIn = value * 1024;
    else if (key == "pgpgout") s.pagedOut = value * 1024;
    else if (key == "pgmajfault") s.majorFaults = value;
    any = true;
    return true;
  });
  ForEachProcLine(root_ + "/self/status", buffer_, [&](std::string_view key, std::string_view rest) {
    int64_t value = 0;
    if (!NextNumber(rest, value)) return true;
    if (key == "Threads:") s.threads = value;
    else if (key == "VmSize:") s.virtualBytes = value * 1024;
    any = true;
    return true;
  });
  previous_ = current_;
  current_ = s;
  if (!any) CheckStatus(PDH_FILE_NOT_FOUND);
}

}  // namespace callcontrol
