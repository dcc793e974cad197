// Cost of one LogMessage on the calling thread with the log manager's handler installed, beside formatting the
// same line into a buffer in the same run. The writing itself belongs to the writer thread. And the worst calls
// while the manager re-reads its twenty module levels every 5 s: p99.9 and the maximum, in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/Smoke.h"
#include "base/log/LogFormat.h"
#include "base/log/LogHook.h"
#include "base/log/LogManager.h"
#include "base/settings/RegSettings.h"
#include "base/sys/SysClock.h"
#include "platform/Process.h"
#include "platform/registry/RegIniFile.h"

namespace {

const char kModule[] = "Bench";
const char kText[] = "SIP channel 3: INVITE sent to sip:alice@127.0.0.1:5060 (call 0x1234)";

// A private folder for the log files and settings of this run, removed at the end.
struct Scratch {
  std::string root;
  Scratch() {
    char pattern[] = "/tmp/quillet-bench-log-XXXXXX";
    root = mkdtemp(pattern);
    setenv("QUILLET_REGISTRY_DIR", root.c_str(), 1);
    base::SetRegistryBasePath("\\Software\\QuilletBench");
    base::SetDefaultLogFilePath(root + "/log/bench.log");
    // Twenty module levels, as a configured installation has.
    platform::RegIniFile machine(platform::RegRoot::LocalMachine, "Software\\QuilletBench");
    for (int i = 0; i < 20; ++i) machine.WriteString("Logging", "Module" + std::to_string(i), "5");
    base::LogHook.store(&base::LogHandler);
  }
  ~Scratch() {
    base::LogManagerShutdown();
    std::filesystem::remove_all(root);
  }
};

void BM_FormatLineOnly(benchmark::State& state) {
  base::TLogColumns columns;
  const std::string pid = std::to_string(platform::ProcessId());
  std::string buffer;
  for (auto _ : state) {
    buffer.clear();
    buffer += base::FormatLogLine(columns, base::CachedNow(), platform::CurrentThreadId(), 5, pid,
                                  std::string(kModule) + "\t" + kText);
    buffer += "\r\n";
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_FormatLineOnly);

void BM_LogMessage(benchmark::State& state) {
  base::LogMessage(5, kModule, kText);  // makes the manager and the module's level
  for (auto _ : state) base::LogMessage(5, kModule, kText);
}
BENCHMARK(BM_LogMessage);

// One call every 100 us for 11 s, so that the levels are re-read twice while the calls are timed (a smoke run
// calls for one second). Beside each call, formatting the same line (no lock, no I/O) is timed too: its worst cases
// are what the machine itself adds (a busy machine preempts the thread), the baseline for the log call's.
void BM_LogCallWhileModuleLevelsRefresh(benchmark::State& state) {
  base::LogMessage(5, kModule, kText);
  base::TLogColumns columns;
  const std::string pid = std::to_string(platform::ProcessId());
  std::vector<double> us, baseline;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    us.clear();
    baseline.clear();
    auto end = Clock::now() + bench::SmokeOr(std::chrono::seconds(1), std::chrono::seconds(11));
    while (Clock::now() < end) {
      auto start = Clock::now();
      base::LogMessage(5, kModule, kText);
      auto logged = Clock::now();
      benchmark::DoNotOptimize(base::FormatLogLine(columns, base::CachedNow(), platform::CurrentThreadId(), 5, pid,
                                                   std::string(kModule) + "\t" + kText));
      auto formatted = Clock::now();
      us.push_back(std::chrono::duration<double, std::micro>(logged - start).count());
      baseline.push_back(std::chrono::duration<double, std::micro>(formatted - logged).count());
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  std::sort(us.begin(), us.end());
  std::sort(baseline.begin(), baseline.end());
  state.counters["calls"] = static_cast<double>(us.size());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99.9_us"] = us[us.size() * 999 / 1000];
  state.counters["max_us"] = us.back();
  state.counters["format_p99.9_us"] = baseline[baseline.size() * 999 / 1000];
  state.counters["format_max_us"] = baseline.back();
}
BENCHMARK(BM_LogCallWhileModuleLevelsRefresh)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  Scratch scratch;  // shut down on this thread, which made the manager's timer
  return bench::RunBenchmarks(argc, argv);
}
