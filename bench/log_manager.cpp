// Cost of one LogMessage on the calling thread with the log manager's handler installed, beside formatting the
// same line into a buffer in the same run. The writing itself belongs to the writer thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/log/LogFormat.h"
#include "base/log/LogHook.h"
#include "base/log/LogManager.h"
#include "base/settings/RegSettings.h"
#include "base/sys/SysClock.h"
#include "platform/Process.h"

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Scratch scratch;  // shut down on this thread, which made the manager's timer
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
